// The program's icon "qzico": the window icon and the About box's picture.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap qz_icon_pixmap(int size);
QIcon qz_icon();
