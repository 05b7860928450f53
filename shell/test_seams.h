// Seams through which headless tests answer what would otherwise wait for a
// user: modal dialogs and the print job. All of them are empty in the program.
#pragma once

#include <functional>

class QDialog;
class QString;

struct shell_seams {
    // Called in place of a modal dialog's own event loop, with the dialog
    // shown. It acts on the dialog (types a name, presses a button); a dialog
    // still open when it returns counts as cancelled.
    std::function<void(QDialog&)> modal_dialog;
    // Called for each line the print job draws (page from 1, row from 0).
    std::function<void(int page, int row, const QString& text)> print_line;
    // Called when the lines of a page are drawn, before the page is ended.
    std::function<void(int page)> print_page_done;
};

shell_seams& shell_test_seams();

// Runs `dialog` modally (or through the seam) and gives its result code.
int run_modal(QDialog& dialog);
