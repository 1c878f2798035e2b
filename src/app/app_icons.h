// The program's pictures, drawn in code so they need no image plug-in: the application icon (a
// handset in a blue disc, the same drawing as olm-telephone.svg) and the four contact icons.
#pragma once

#include <QIcon>

class QPainter;

namespace olm {

QIcon app_icon();
QPixmap app_picture(int size);

// The contact list's icons by image index: 0 authorised and online, 1 authorised and offline,
// 2 not authorised, 3 authorised and away.
QIcon contact_icon(int index);

// The handset of these pictures, drawn on a 64-unit canvas.
void draw_handset(QPainter& p, const QColor& colour);

}  // namespace olm
