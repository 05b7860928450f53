/*
 * Paints two nested outlines just inside the dialog's edge, over the base class's painting.
 */
#include "shell/framed_dialog.h"

#include <QPainter>

framed_dialog::framed_dialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {}

void framed_dialog::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    QPainter p(this);
    // A one-pixel outline extends one pixel past the rectangle's right and bottom, which would be
    // clipped.
    QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(r);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(2, 2, -2, -2));
}
