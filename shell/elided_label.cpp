#include "shell/elided_label.h"

#include <QPainter>
#include <QStyle>

elided_label::elided_label(QWidget* parent) : QLabel(parent) {}

QString elided_label::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void elided_label::paintEvent(QPaintEvent*) {
    // The whole text, where the label has no room for it.
    if (toolTip() != text()) setToolTip(text());
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}
