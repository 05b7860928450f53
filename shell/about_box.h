// "AboutBox": the program's name, icon, credits and version. It closes
// through its button, Enter or Escape.
#pragma once

#include "shell/framed_dialog.h"

class QPushButton;

class about_box : public framed_dialog {
    Q_OBJECT

public:
    explicit about_box(QWidget* owner);
    QPushButton* ok_button() const { return ok_; }

protected:
    // Escape ends it as its button does.
    void reject() override { done(0); }

private:
    QPushButton* ok_;
};
