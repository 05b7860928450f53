// Checking a script without running it.
#include "interp/check.h"

#include "interp/test/column_notes.h"
#include "interp/outputs/file_collisions.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "interp/setting_notes.h"
#include "platform/platform.h"

script_check check_script(const char* script_path, bool syntax_only, const std::function<void()>& read_clean,
                          const run_options& options) {
    script_check check;
    begin_run_options(options);
    struct options_end {
        const run_options& options;
        ~options_end() { end_run_options(options); }
    } end{options};
    reset_prog_record();
    int read_result = read_script_file(script_path);
    if (read_result < 0) return check;
    bool ok = read_result == 0 && prog.script_error == 0;
    if (ok && read_clean) read_clean();
    // The notes are taken from the record as it was read, before processing.
    if (ok && !syntax_only) check.notes = setting_notes();
    if (ok && !syntax_only) {
        if (!prog.tree_load_file && prog.max_epochs <= 0)
            platform_message_box(nullptr, "warning: no max epochs, so the trees are not trained", "qz",
                                 mb_icon::warning, mb_buttons::ok);
        // As the run does before anything is written: no save file may be
        // the script or the other save file.
        ok = run_files_distinct(nullptr, files_of_run(script_path, nullptr)) && check_prog(nullptr) == 1;
        // What processing noted, then what the columns' codes and values show.
        if (ok) {
            check.notes.insert(check.notes.end(), results.notes.begin(), results.notes.end());
            const std::vector<std::string> columns = check_column_notes();
            check.notes.insert(check.notes.end(), columns.begin(), columns.end());
        }
    }
    release_prog_record();
    check.result = ok ? check_result::passed : check_result::failed;
    return check;
}
