#pragma once
// A status bar of fixed panels side by side, each with a width and a text; the last
// panel reaches to the right edge. Owner-drawn panels paint nothing themselves: whenever
// their rectangle may have changed the bar emits DrawPanel, and the owner lays its own
// widget (the progress bar) over it.
#include <QStatusBar>
#include <QVector>

class TStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);

  int AddPanel(int width, bool ownerDrawn);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  int PanelWidth(int panel) const;
  void SetPanelWidth(int panel, int width);
  QString PanelText(int panel) const;
  void SetPanelText(int panel, const QString& text);
  // The panel's inner rectangle in the bar's coordinates.
  QRect PanelRect(int panel) const;

 signals:
  void DrawPanel(TStatusBar* statusBar, int panel, const QRect& rect);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Panel {
    int width = 0;
    QString text;
    bool ownerDrawn = false;
  };
  void DrawOwnerDrawnPanels();

  QVector<Panel> panels_;
};
