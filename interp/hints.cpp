// Hints beside the messages of a run.
#include "interp/hints.h"

#include <utility>

namespace {

std::vector<std::string> hints;

}  // namespace

void hint_add(std::string text) { hints.push_back(std::move(text)); }

const std::vector<std::string>& run_hints() { return hints; }

void hints_reset() { hints.clear(); }
