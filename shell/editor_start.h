// The editor's start: one instance, the Qt platform backend, the main
// window (with the script named on the command line), the event loop.
#pragma once

class QApplication;

// Gives the program's exit code.
int run_editor(QApplication& app);
