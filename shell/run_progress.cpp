/*
 * Hands the tree counts from the run's thread, which writes them in note, to the GUI thread, which
 * reads them as text. The lock keeps number and count from the same report.
 */
#include "shell/run_progress.h"

#include <utility>

#include "interp/train/training.h"

namespace {
// Set and cleared without the lock, so creating, destroying and looking up must stay on one
// thread.
const run_progress* live = nullptr;  // GUI thread
}  // namespace

run_progress::run_progress(std::string script) : script_(std::move(script)) { live = this; }

run_progress::~run_progress() { live = nullptr; }

void run_progress::attach(run_options& options) {
    options.progress = &run_progress::note;
    options.progress_context = this;
}

QString run_progress::tree() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The count stays 0 until the first report, so no "Tree 0 of 0" is ever given.
    if (count_ <= 0) return {};
    return QString("Tree %1 of %2").arg(tree_).arg(count_);
}

QString run_progress_tree() { return live ? live->tree() : QString(); }

void run_progress::note(void* context, const training_progress& progress) {
    auto* self = static_cast<run_progress*>(context);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->tree_ = progress.tree_number;
    self->count_ = progress.tree_count;
}

QString run_progress::text() const {
    const QString running = QString("Running %1").arg(QString::fromStdString(script_));
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ <= 0) return running;
    return QString("%1: training tree %2 of %3").arg(running).arg(tree_).arg(count_);
}
