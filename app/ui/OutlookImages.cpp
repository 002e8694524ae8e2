/*
 * Draws the eight item-kind icons with QPainter on a 16-unit grid. OutlookImage makes a
 * transparent pixmap, scales the painter so the grid fills the requested size, and PaintImage
 * picks the drawing by index. MakeOutlookImages puts each picture at base and double size into one
 * QIcon, so Qt can choose by the screen's pixel density. Some indices share a drawing: mail and
 * post show a folder, contact and distribution list a card.
 */
#include "OutlookImages.h"

#include <QPainter>
#include <QPainterPath>

// Every picture is drawn on a 16 by 16 grid; larger sizes scale the painter.
namespace {

const QColor kOutline(70, 70, 70);

// Mitered joins keep the outlines' corners square.
QPen Outline(const QColor& color = kOutline) {
  QPen pen(color, 1.0);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// The back with its tab is drawn first, then the front flap over it; the flap's top edge reaches
// 15.5, one unit past the back, so it leans forward.
void PaintFolder(QPainter& p) {
  const QColor back(214, 160, 40), front(250, 204, 84);
  QPainterPath tab;
  tab.moveTo(1.5, 3.5);
  tab.lineTo(6.0, 3.5);
  tab.lineTo(7.5, 5.0);
  tab.lineTo(14.5, 5.0);
  tab.lineTo(14.5, 13.5);
  tab.lineTo(1.5, 13.5);
  tab.closeSubpath();
  p.setPen(Outline(QColor(150, 105, 20)));
  p.setBrush(back);
  p.drawPath(tab);
  QPainterPath flap;
  flap.moveTo(1.5, 13.5);
  flap.lineTo(3.0, 7.0);
  flap.lineTo(15.5, 7.0);
  flap.lineTo(14.5, 13.5);
  flap.closeSubpath();
  p.setBrush(front);
  p.drawPath(flap);
}

// A white page with a red header band, two binding rings, and a 4 by 3 grid of days.
void PaintCalendar(QPainter& p) {
  p.setPen(Outline());
  p.setBrush(Qt::white);
  p.drawRect(QRectF(1.5, 2.5, 13, 12));
  // No pen, so the band fills without an outline, inset half a unit inside the page border.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 40, 40));
  p.drawRect(QRectF(2, 3, 12, 3));
  p.setPen(Outline());
  p.drawLine(QPointF(5, 1), QPointF(5, 4));
  p.drawLine(QPointF(11, 1), QPointF(11, 4));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 120, 120));
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) p.drawRect(QRectF(3 + col * 3, 7.5 + row * 2.2, 1.6, 1.4));
  p.setBrush(QColor(200, 40, 40));
  // The red day is column 2, row 1 of the grid: 3 + 2 * 3 = 9 and 7.5 + 2.2 = 9.7.
  p.drawRect(QRectF(9, 9.7, 1.6, 1.4));
}

// A card with a head circle and a closed cubic for the shoulders on the left, and three text lines
// on the right, the last one shorter.
void PaintContactCard(QPainter& p) {
  p.setPen(Outline(QColor(60, 90, 140)));
  p.setBrush(QColor(225, 236, 250));
  p.drawRoundedRect(QRectF(0.5, 2.5, 15, 11), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 110, 180));
  p.drawEllipse(QRectF(2.5, 4.5, 4, 4));
  QPainterPath shoulders;
  shoulders.moveTo(1.8, 12.5);
  shoulders.cubicTo(1.8, 8.5, 7.2, 8.5, 7.2, 12.5);
  shoulders.closeSubpath();
  p.drawPath(shoulders);
  p.setPen(Outline(QColor(110, 130, 160)));
  p.drawLine(QPointF(9, 5.5), QPointF(14, 5.5));
  p.drawLine(QPointF(9, 8.0), QPointF(14, 8.0));
  p.drawLine(QPointF(9, 10.5), QPointF(12.5, 10.5));
}

// The clip is drawn after the white paper so that it overlaps its top edge.
void PaintTaskClipboard(QPainter& p) {
  p.setPen(Outline(QColor(110, 70, 30)));
  p.setBrush(QColor(176, 122, 62));
  p.drawRoundedRect(QRectF(2.5, 1.5, 11, 14), 1, 1);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4, 3.5, 8, 11));
  p.setPen(Outline());
  p.setBrush(QColor(190, 190, 190));
  p.drawRect(QRectF(5.5, 0.5, 5, 3));
  QPen tick(QColor(30, 150, 50), 2.0);
  tick.setCapStyle(Qt::RoundCap);
  tick.setJoinStyle(Qt::RoundJoin);
  p.setPen(tick);
  // No brush: the open tick path would otherwise be filled as a triangle.
  p.setBrush(Qt::NoBrush);
  QPainterPath mark;
  mark.moveTo(5.2, 8.8);
  mark.lineTo(7.3, 11.2);
  mark.lineTo(11.0, 6.0);
  p.drawPath(mark);
}

void PaintJournal(QPainter& p) {
  p.setPen(Outline(QColor(40, 60, 110)));
  p.setBrush(QColor(70, 110, 190));
  p.drawRect(QRectF(2.5, 0.5, 10, 14));
  p.setPen(Outline(QColor(230, 230, 230)));
  // Four ring marks across the left edge, at 2.5, 5.8, 9.1 and 12.4.
  for (int ring = 0; ring < 4; ++ring)
    p.drawLine(QPointF(1.5, 2.5 + ring * 3.3), QPointF(4, 2.5 + ring * 3.3));
  p.setPen(Outline(QColor(90, 90, 90)));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(8.0, 8.0, 7.5, 7.5));
  p.setPen(Outline(QColor(20, 20, 20)));
  // Both clock hands start at the dial's centre, 8 + 7.5 / 2 = 11.75.
  p.drawLine(QPointF(11.75, 11.75), QPointF(11.75, 9.2));
  p.drawLine(QPointF(11.75, 11.75), QPointF(13.6, 11.75));
}

void PaintStickyNote(QPainter& p) {
  QPainterPath note;
  note.moveTo(1.5, 1.5);
  note.lineTo(14.5, 1.5);
  note.lineTo(14.5, 10.5);
  note.lineTo(10.5, 14.5);
  note.lineTo(1.5, 14.5);
  note.closeSubpath();
  p.setPen(Outline(QColor(170, 150, 30)));
  p.setBrush(QColor(255, 236, 110));
  p.drawPath(note);
  // The folded corner is drawn darker over the cut corner of the note.
  QPainterPath fold;
  fold.moveTo(14.5, 10.5);
  fold.lineTo(10.5, 10.5);
  fold.lineTo(10.5, 14.5);
  fold.closeSubpath();
  p.setBrush(QColor(222, 196, 60));
  p.drawPath(fold);
  p.setPen(Outline(QColor(190, 160, 40)));
  // Ruled lines at 4.5, 7 and 9.5.
  for (int line = 0; line < 3; ++line)
    p.drawLine(QPointF(3.5, 4.5 + line * 2.5), QPointF(12.5, 4.5 + line * 2.5));
}

void PaintImage(QPainter& p, int index) {
  switch (index) {
    case 0:  // mail
    case 6:  // post
      return PaintFolder(p);
    case 1:
      return PaintCalendar(p);
    case 2:  // contact
    case 7:  // distribution list
      return PaintContactCard(p);
    case 3:
      return PaintTaskClipboard(p);
    case 4:
      return PaintJournal(p);
    case 5:
      return PaintStickyNote(p);
    // Any other index draws nothing, leaving the pixmap transparent.
    default:
      return;
  }
}

}  // namespace

QPixmap OutlookImage(int index, int size) {
  if (index < 0 || index > 7) return {};
  QPixmap pixmap(size, size);
  // A new QPixmap's contents are undefined until filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // At the base size the half-unit coordinates fall on pixel centres, so one-pixel lines stay
  // crisp without antialiasing; larger sizes scale and need it.
  painter.setRenderHint(QPainter::Antialiasing, size > OutlookImageSize);
  // For size 32 the scale is 2, so the point (14.5, 5) lands on (29, 10).
  painter.scale(qreal(size) / OutlookImageSize, qreal(size) / OutlookImageSize);
  PaintImage(painter, index);
  return pixmap;
}

QList<QIcon> MakeOutlookImages() {
  QList<QIcon> images;
  for (int index = 0; index < 8; ++index) {
    QIcon icon;
    icon.addPixmap(OutlookImage(index, OutlookImageSize));
    icon.addPixmap(OutlookImage(index, 2 * OutlookImageSize));
    images.append(icon);
  }
  return images;
}
