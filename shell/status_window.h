// The library's status window "kelva Status": a picture of 300 x 180, no
// close, shown while training runs. It paints the three status lines five
// average character widths from the left and six, seven and eight line
// heights from the top; at each epoch what it shows moves up by three lines
// first, so the rows above keep the earlier epochs; each show (a tree's
// training begins) starts from a blank picture. Below the picture, the
// tree in training ("Tree 37 of 288", run_progress.h) and a Stop button
// (and Escape or Ctrl+Break, should the window get the keyboard) that
// stops the run in progress (run_stop.h). It is shown without being
// activated and never takes the keyboard focus.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class status_window : public QWidget {
    Q_OBJECT

public:
    status_window();

    int char_width() const { return char_width_; }
    int line_height() const { return line_height_; }
    // What the window shows above its Stop button, pixel for pixel in the
    // screen's pixels (its device pixel ratio is the window's).
    const QImage& canvas() const { return canvas_; }
    class QPushButton* stop_button() const { return stop_; }
    // The tree in training, as the window shows it below its picture.
    QString tree_text() const;

    // Shows the window, blank when it was hidden, and paints the lines at once.
    void show_lines(const char (*lines)[60]);
    // Moves the whole picture up by three lines, then paints the lines at once.
    void scroll_and_paint(const char (*lines)[60]);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int bar_height() const;
    void place_stop();
    void paint_lines(const char (*lines)[60]);

    QImage canvas_;
    // The window that was active when training showed this one: should a
    // window manager activate this one all the same, it gets the keyboard back.
    QPointer<QWidget> typed_in_;
    int char_width_ = 0;
    int line_height_ = 0;
    int ascent_ = 0;
    class QPushButton* stop_ = nullptr;
    class QLabel* tree_ = nullptr;
};
