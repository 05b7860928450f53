// "AboutBox": the program's name, icon, credits and version. It closes
// through its button (or Enter); Escape leaves it open.
#pragma once

#include "shell/framed_dialog.h"

class QPushButton;

class about_box : public framed_dialog {
    Q_OBJECT

public:
    explicit about_box(QWidget* owner);
    QPushButton* ok_button() const { return ok_; }

protected:
    // Escape (Cancel) does nothing: only the button ends the box.
    void reject() override {}

private:
    QPushButton* ok_;
};
