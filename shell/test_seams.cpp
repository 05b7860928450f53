/*
 * Runs a dialog in its own loop or hands it to the seam.
 */
#include "shell/test_seams.h"

#include <QDialog>

#include "shell/open_boxes.h"

shell_seams& shell_test_seams() {
    static shell_seams seams;
    return seams;
}

int run_modal(QDialog& dialog) {
    open_box_scope counted;
    auto& seam = shell_test_seams().modal_dialog;
    if (!seam) return dialog.exec();
    // A dialog used before would otherwise still carry its old result.
    dialog.setResult(0);
    dialog.show();
    seam(dialog);
    if (dialog.isVisible()) {
        dialog.hide();
        return 0;
    }
    return dialog.result();
}
