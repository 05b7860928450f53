// A run's progress as the main window's status bar shows it: given as the
// run's progress sink (attach), it notes on the run's thread which tree of
// how many trains; the GUI thread reads the text. One at a time.
#pragma once

#include <QString>
#include <mutex>
#include <string>

#include "interp/run_options.h"

struct training_progress;

class run_progress {
public:
    explicit run_progress(std::string script);
    ~run_progress();
    run_progress(const run_progress&) = delete;
    run_progress& operator=(const run_progress&) = delete;

    // Makes this the progress sink of the run that `options` start; it
    // must outlive that run.
    void attach(run_options& options);

    // "Running small.qz", then "Running small.qz: training tree 37 of 288".
    QString text() const;
    // "Tree 37 of 288", or empty before training.
    QString tree() const;

private:
    static void note(void* context, const training_progress& progress);

    const std::string script_;
    mutable std::mutex lock_;
    int tree_ = 0;   // under lock_
    int count_ = 0;  // under lock_
};

// The tree of the run in progress as run_progress::tree gives it; empty
// when no run is in progress.
QString run_progress_tree();
