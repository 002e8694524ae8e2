/*
 * Lays out fixed-width panels left to right with a gap between them; PanelRect computes every
 * rectangle from the widths, and paintEvent draws each border and, for ordinary panels, the text
 * cut to fit. For owner-drawn panels the bar emits DrawPanel whenever a rectangle may have moved:
 * on add, on width change, on resize and on show.
 */
#include "ui/StatusBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace {
constexpr int kPanelGap = 2;  // between two panels' bevels
constexpr int kTextMargin = 3;
constexpr int kPanelTop = 2;
}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(true);
}

int TStatusBar::AddPanel(int width, bool ownerDrawn) {
  panels_.append(Panel{width, QString(), ownerDrawn});
  DrawOwnerDrawnPanels();
  // The new panel's index.
  return PanelCount() - 1;
}

int TStatusBar::PanelWidth(int panel) const {
  return panel >= 0 && panel < PanelCount() ? panels_[panel].width : 0;
}

void TStatusBar::SetPanelWidth(int panel, int width) {
  if (panel < 0 || panel >= PanelCount() || panels_[panel].width == width) return;
  // The equality test runs before clamping, so a negative width is stored as 0.
  panels_[panel].width = qMax(0, width);
  DrawOwnerDrawnPanels();
  update();
}

QString TStatusBar::PanelText(int panel) const {
  return panel >= 0 && panel < PanelCount() ? panels_[panel].text : QString();
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
  if (panel < 0 || panel >= PanelCount()) return;
  panels_[panel].text = text;
  update();
}

QRect TStatusBar::PanelRect(int panel) const {
  if (panel < 0 || panel >= PanelCount()) return {};
  int left = 0;
  // With widths 100 and 50, panel 2 starts at 100 + 2 + 50 + 2 = 154.
  for (int i = 0; i < panel; ++i) left += panels_[i].width + kPanelGap;
  const bool last = panel == PanelCount() - 1;
  // The last panel stretches to the right edge, less a square of the bar's height for the size
  // grip; with the bar 600 by 20 and left at 154, right is 580.
  const int right = last ? qMax(left, width() - (isSizeGripEnabled() ? height() : 0))
                         : left + panels_[panel].width;
  return QRect(left, kPanelTop, qMax(0, right - left), qMax(0, height() - kPanelTop - 1));
}

void TStatusBar::paintEvent(QPaintEvent* event) {
  QStatusBar::paintEvent(event);
  QPainter painter(this);
  for (int i = 0; i < PanelCount(); ++i) {
    const QRect rect = PanelRect(i);
    // A panel squeezed to nothing draws neither border nor text.
    if (rect.width() <= 0) continue;
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel pen draws a rectangle one pixel wider and taller than the rectangle itself,
    // hence the shrink by 1.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    if (panels_[i].ownerDrawn) continue;
    const QRect textRect = rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(panels_[i].text, Qt::ElideRight, textRect.width()));
  }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  DrawOwnerDrawnPanels();
}

void TStatusBar::showEvent(QShowEvent* event) {
  QStatusBar::showEvent(event);
  DrawOwnerDrawnPanels();
}

void TStatusBar::DrawOwnerDrawnPanels() {
  for (int i = 0; i < PanelCount(); ++i)
    if (panels_[i].ownerDrawn) emit DrawPanel(this, i, PanelRect(i));
}
