/*
 * Tells whether a box is open from live scopes and Qt's modal state.
 */
#include "shell/open_boxes.h"

#include <QApplication>

namespace {
// A count, not a flag, so nested scopes work.
int open_boxes = 0;
}  // namespace

open_box_scope::open_box_scope() { ++open_boxes; }
open_box_scope::~open_box_scope() { --open_boxes; }

bool editor_box_open() { return open_boxes > 0 || QApplication::activeModalWidget() != nullptr; }
