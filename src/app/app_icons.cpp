/*
 * Draws the application and contact-status icons with QPainter instead of loading image files.
 * Every picture is laid out on a 64-unit square, and the painter is scaled to the requested pixel
 * size. draw_handset supplies the shared handset shape. Icons are built by rendering one pixmap
 * per listed size.
 */
#include "app/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace olm {

// A handset on a 64-unit canvas, tilted like the one in the SVG.
void draw_handset(QPainter& p, const QColor& colour) {
  // The path is in 64-unit coordinates, and the caller's painter scaling sets its real size.
  QPainterPath path;
  path.moveTo(18, 14);
  path.cubicTo(22, 12, 26, 14, 27, 18);
  path.lineTo(29, 25);
  path.cubicTo(30, 28, 28, 30, 26, 31);
  path.cubicTo(28, 37, 31, 41, 35, 44);
  path.cubicTo(37, 42, 40, 41, 42, 42);
  path.lineTo(49, 45);
  path.cubicTo(52, 47, 52, 51, 50, 53);
  path.cubicTo(47, 56, 42, 57, 37, 55);
  path.cubicTo(26, 50, 16, 39, 12, 27);
  path.cubicTo(11, 21, 13, 16, 18, 14);
  path.closeSubpath();
  // Filled only, with no outline.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(path);
}

namespace {

QPixmap icon_pixmap(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // For size 16 the scale is 0.25, so the 64-unit drawing fills the pixmap.
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, QColor(0x3b, 0x82, 0xd6));
  g.setColorAt(1, QColor(0x1d, 0x4e, 0x96));
  p.setPen(QPen(QColor(0x15, 0x3a, 0x70), 2));
  p.setBrush(g);
  // Inset by 2 so the 2-unit pen stays inside the canvas.
  p.drawEllipse(QRectF(2, 2, 60, 60));
  draw_handset(p, Qt::white);
  return pm;
}

// The index must be 0 to 3, because it indexes fill directly; contact_icon keeps it in range.
QPixmap status_pixmap(int size, int index) {
  static const QColor fill[4] = {QColor(0x2e, 0xa0, 0x43), QColor(0x9a, 0xa0, 0xa6), QColor(0xc6, 0x3b, 0x2f),
                                 QColor(0xe0, 0xa1, 0x1b)};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(QPen(fill[index].darker(140), 3));
  p.setBrush(fill[index]);
  p.drawEllipse(QRectF(4, 4, 56, 56));
  if (index == 2) {  // not authorised: a bar across
    p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 32), QPointF(46, 32));
  } else if (index == 3) {  // away: clock hands
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 32), QPointF(32, 16));
    p.drawLine(QPointF(32, 32), QPointF(44, 38));
  } else {
    // The handset shrinks to 0.8, and the translate of 8 scaled units (6.4) then centres it: 6.4 +
    // 0.8 × 64 = 57.6.
    p.scale(0.8, 0.8);
    p.translate(8, 8);
    draw_handset(p, Qt::white);
  }
  return pm;
}

}  // namespace

QPixmap app_picture(int size) { return icon_pixmap(size); }

QIcon app_icon() {
  QIcon icon;
  // Several sizes let QIcon pick a sharp pixmap for each use.
  for (int s : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(icon_pixmap(s));
  return icon;
}

QIcon contact_icon(int index) {
  // Any index outside 0 to 3 falls back to 1.
  if (index < 0 || index > 3) index = 1;
  QIcon icon;
  for (int s : {16, 24, 32}) icon.addPixmap(status_pixmap(s, index));
  return icon;
}

}  // namespace olm
