/*
 * Paints the call window's button icons onto 48-pixel transparent pixmaps. The call button gets a
 * filled disc with a darker 2-pixel rim and the program's handset in white on top, and the mute
 * button gets a microphone in dark ink.
 */
#include "app/call_icons.h"

#include "app/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace olm {

namespace {

constexpr int kSize = 48;

QPixmap disc(const QColor& colour) {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(140), 2));
  p.setBrush(colour);
  p.drawEllipse(QRectF(2, 2, kSize - 4, kSize - 4));
  return pm;
}

// The program's handset on the disc, upright or laid down (turned a quarter).
void put_handset(QPixmap& pm, bool laid_down) {
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the 64-unit handset onto the disc: move the origin to the centre, turn 135 degrees when
  // laid down, scale by 48/80 = 0.6, then shift by (-32, -34) so that handset point sits on the
  // centre.
  p.translate(kSize / 2.0, kSize / 2.0);
  if (laid_down) p.rotate(135);
  p.scale(kSize / 80.0, kSize / 80.0);
  p.translate(-32, -34);
  draw_handset(p, Qt::white);
}

}  // namespace

QIcon call_button_icon(bool in_call) {
  // Red while in a call, green otherwise.
  QPixmap pm = disc(in_call ? QColor(0xd0, 0x30, 0x30) : QColor(0x2e, 0xa0, 0x44));
  put_handset(pm, in_call);
  return QIcon(pm);
}

QIcon mute_button_icon() {
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x30, 0x30, 0x38);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawRoundedRect(QRectF(18, 6, 12, 22), 6, 6);
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree: a start of 180 degrees and a sweep of 180 draw the lower
  // half, the holder under the microphone.
  p.drawArc(QRectF(12, 12, 24, 22), 180 * 16, 180 * 16);
  p.drawLine(QPointF(24, 34), QPointF(24, 41));
  p.drawLine(QPointF(17, 42), QPointF(31, 42));
  return QIcon(pm);
}

}  // namespace olm
