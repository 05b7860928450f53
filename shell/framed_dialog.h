// A dialog with a dialog frame and no caption, as the editor's dialogs are:
// the window system adds no title bar, and the dialog draws its own frame.
#pragma once

#include <QDialog>

class framed_dialog : public QDialog {
    Q_OBJECT

public:
    explicit framed_dialog(QWidget* owner);

protected:
    void paintEvent(QPaintEvent* e) override;
};
