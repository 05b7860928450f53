// The editor's boxes and dialogs that are open. A run's box waits until
// none is: each box keeps the input to itself, so two boxes up at once
// would each drop what the user gives the other.
#pragma once

// Counts one box or dialog as open for the scope's life. GUI thread only.
class open_box_scope {
public:
    open_box_scope();
    ~open_box_scope();
    open_box_scope(const open_box_scope&) = delete;
    open_box_scope& operator=(const open_box_scope&) = delete;
};

// True while a box or dialog of the editor is open: one that a scope
// counts, or a modal dialog of Qt's. GUI thread only.
bool editor_box_open();
