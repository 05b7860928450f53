/*
 * Paints the program's icon in code, with each measure a fraction of the requested size, so one
 * drawing serves both the multi-size icon and a single picture.
 */
#include "shell/app_icon.h"

#include <QFont>
#include <QPainter>

QPixmap qz_icon_pixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 128));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 8.0, size / 8.0);
    // Two leaves joined by a node: a small tree over the letters.
    p.setPen(QPen(QColor(255, 255, 0), size / 16.0 + 1));
    // The pen grows with the icon but keeps at least one pixel: 2 wide at size 16, 4 at 48.
    p.drawLine(QPointF(size * 0.5, size * 0.12), QPointF(size * 0.25, size * 0.4));
    p.drawLine(QPointF(size * 0.5, size * 0.12), QPointF(size * 0.75, size * 0.4));
    QFont f;
    f.setBold(true);
    f.setPixelSize(size / 2);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, size * 0.35, size, size * 0.65), Qt::AlignCenter, "qz");
    return pixmap;
}

QIcon qz_icon() {
    QIcon icon;
    // Each size is painted afresh rather than scaled, which keeps small icons sharp.
    for (int s : {16, 32, 48}) icon.addPixmap(qz_icon_pixmap(s));
    return icon;
}
