// A one-line label that shows a text too long for it with its middle left
// out ("/home/.../scripts"), so that both ends of a path stay in sight; the
// whole text is its tool tip and what text() gives.
#pragma once

#include <QLabel>

class elided_label : public QLabel {
    Q_OBJECT

public:
    explicit elided_label(QWidget* parent = nullptr);

    // What the label shows in its present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};
