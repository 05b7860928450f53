// The "Results" window: after a completed Run, for every codomain column the
// summary line and a scatter plot of computed value against test value with
// the diagonal where they agree, and a Save Image button. It is a window of
// its own and not modal: the editor and the next Run go on while it is open.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "interp/results.h"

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

    // Saves the window's picture as a PNG at `path`, whole or not at all;
    // false when it could not be written.
    bool save_image(const QString& path);

private:
    // Save Image: asks for the file, then saves.
    void ask_and_save();

    QStringList lines_;
    QList<QChartView*> plots_;
};

// Opens the Results window of `owner` for the last run, in place of the one
// that is open from an earlier run.
results_window* open_results_window(QWidget* owner);
