// The "Results" window: after a completed Run, for every codomain column the
// summary line and a scatter plot of computed value against test value with
// the diagonal where they agree, and a Save Image button. It is a window of
// its own and not modal: the editor and the next Run go on while it is open.
// The plots stand in rows as many as the window's width holds, in a scroll
// area when they do not all fit; Escape and Ctrl+W close the window.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "interp/test/results.h"

class QChartView;

class results_window : public QWidget {
    Q_OBJECT

public:
    // Shows the columns of `r` (copied: the window keeps no reference).
    // `owner` owns the window, which stays a window of its own.
    explicit results_window(const run_results& r, QWidget* owner = nullptr);

    // The summary line shown above each column's plot, in column order.
    const QStringList& summary_lines() const { return lines_; }
    // The plot of each codomain column, in column order.
    const QList<QChartView*>& plots() const { return plots_; }

    // Saves the picture of the plots and their summary lines (all of them,
    // scrolled out of sight or not; not the button) as a PNG at `path`, whole
    // or not at all; false when it could not be written.
    bool save_image(const QString& path);
    // Puts the plots in rows of as many as `width` pixels hold.
    void arrange_for_width(int width);
    // Plots in a row now.
    int plots_per_row() const { return per_row_; }
    // The smallest size of the window that shows one plot whole, with its
    // summary line (the longest line, wrapped) and the Save Image button.
    QSize whole_plot_size() const;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Save Image: asks for the file, then saves.
    void ask_and_save();

    QStringList lines_;
    QList<class QLabel*> labels_;
    QList<QChartView*> plots_;
    QList<QWidget*> columns_;  // a column's summary line over its plot
    QWidget* sheet_ = nullptr;  // what the scroll area shows and Save Image saves
    class QGridLayout* grid_ = nullptr;
    class QPushButton* save_ = nullptr;
    int per_row_ = 0;
    // When the window manager activates the window as it comes up, the
    // keyboard goes back to the window that had it.
    QPointer<QWidget> typed_in_;
    QElapsedTimer shown_;
};

// Opens the Results window of `owner` for the last run, in place of the one
// that is open from an earlier run: beside the owner, in the largest part of
// the screen that the owner leaves free, sized to fit there but never
// smaller than one whole plot (over part of the owner where the free part is
// smaller), and without taking the keyboard from the owner.
results_window* open_results_window(QWidget* owner);

// Where the window goes beside `owner_frame` on `screen`, for a window that
// would like `wanted` and needs at least `minimum` (frames, with the window
// manager's borders): the free part right, left, below or above the owner
// that holds the most of it, preferring one that holds `minimum`; the
// window no larger than that part unless `minimum` needs it, and then
// against the owner as far as the screen allows (over its edge).
QRect place_beside(const QRect& owner_frame, const QRect& screen, const QSize& wanted, const QSize& minimum = {});
