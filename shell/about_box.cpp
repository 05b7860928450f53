/*
 * Builds the About dialog with a fixed layout measured in dialog units, so it scales with the
 * dialog's font. Both the texts and the picture are labels, the picture drawn on the spot to fit
 * its place. The OK button ends the dialog with the same result, 0, as the reject override.
 */
#include "shell/about_box.h"

#include <algorithm>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "shell/app_icon.h"
#include "shell/dialog_units.h"

about_box::about_box(QWidget* owner) : framed_dialog(owner) {
    setObjectName("AboutBox");
    dialog_units du(*this);
    setFixedSize(du.x(169), du.y(147));
    // Offsets are taken from the owner's top left corner and turned into screen coordinates.
    if (owner) move(owner->mapToGlobal(QPoint(du.x(23), du.y(28))));

    // A centred text keeps its centre; one line wider than its place grows
    // to both sides rather than being cut.
    auto centred = [&](QWidget* parent, const QString& text, int x, int y, int w, int h) {
        auto* label = new QLabel(text, parent);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        QRect r = du.rect(x, y, w, h);
        int needed = label->fontMetrics().horizontalAdvance(text) + 4;
        if (!text.contains('\n') && needed > r.width()) {
            int extra = needed - r.width();
            // An odd excess is split without losing a pixel: with 5 too many, the left edge moves
            // out by 2 and the right by 3.
            r.adjust(-extra / 2, 0, extra - extra / 2, 0);
        }
        label->setGeometry(r);
        return label;
    };
    centred(this, "QZ", 66, 10, 37, 8);
    auto* icon = new QLabel(this);
    du.place(icon, 76, 25, 17, 17);
    icon->setPixmap(qz_icon_pixmap(std::min(icon->width(), icon->height())));
    icon->setAlignment(Qt::AlignCenter);
    centred(this, "Adaptive Logic Network Interpreter", 24, 48, 121, 9);
    auto* group = new QGroupBox(this);
    du.place(group, 38, 60, 93, 45);
    // The credits sit inside the group box; their places are the dialog's.
    auto* first = centred(this, "zeRada " QZ_VERSION "\nscript editor", 47, 67, 74, 17);
    auto* second = centred(this, "kelva\nlogic trees", 52, 86, 64, 19);
    // The credits are siblings of the group box and overlap it, so they must be stacked above it.
    first->raise();
    second->raise();

    ok_ = new QPushButton("OK", this);
    du.place(ok_, 10, 117, 148, 19);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, [this] { done(0); });
}
