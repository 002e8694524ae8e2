#pragma once
// A list of check boxes laid out in three columns: entries run top to bottom and wrap
// into the next column; the columns share the list's width. An entry's position,
// counted from 0, is its identity.
#include <QListWidget>

class TCheckListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TCheckListBox(QWidget* parent = nullptr);

  static constexpr int Columns = 3;

  void AddEntry(const QString& caption, bool checked);
  int Count() const { return count(); }
  QString Caption(int index) const;
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateGrid();
};
