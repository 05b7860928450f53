// The run driver: reset, read, process, test, release.
#include "interp/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "interp/c_export.h"
#include "interp/file_error.h"
#include "interp/parser.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/result_file.h"
#include "platform/whole_file.h"

namespace {

void show(platform_window owner, const std::string& text, const char* caption,
          mb_icon icon = mb_icon::none) {
    platform_message_box(owner, text.c_str(), caption, icon, mb_buttons::ok);
}

// The run's last stop check, with the stop signals blocked: past it, the
// run's files take their places and the run completes.
bool stopped_at_last_check() {
    if (run_last_stop_check_hook) run_last_stop_check_hook();
    if (prog_stop_requested) return true;
    run_committed = 1;
    return false;
}

bool stop_requested() { return prog_stop_requested != 0; }

// Whether the file at `path` could be written, tried without creating or
// changing it; reported with its name and the system's reason when not.
bool output_writable(const std::string& path) {
    if (int error = whole_file_check(path.c_str())) {
        errno = error;
        report_open_error(path.c_str());
        return false;
    }
    return true;
}

int16_t end_run(int16_t result) {
    release_prog_record();
    return result;
}

}  // namespace

int read_script_file(const char* path) {
    FILE* stream = std::fopen(path, "r");
    struct stat st{};
    if (stream && fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!stream) {
        show(nullptr, format_text("Can't open %s ", path), "QZ File Error");
        return -1;
    }
    int read_result = read_prog(stream);
    std::fclose(stream);
    return read_result;
}

std::atomic<int16_t> run_committed{0};
void (*run_last_stop_check_hook)() = nullptr;

std::vector<run_file> files_of_run(const char* script_path, const char* output_path,
                                   const std::vector<run_file>& other_files) {
    std::vector<run_file> files = {{"the script", script_path ? script_path : "", false}};
    for (const auto& [role, name] : prog.set_files) files.push_back({role, name, false});
    if (prog.code_load_file) files.push_back({"the code load file", *prog.code_load_file, false});
    if (prog.tree_load_file) files.push_back({"the tree load file", *prog.tree_load_file, false});
    if (output_path) files.push_back({"the result file", output_path});
    if (prog.tree_save_file) files.push_back({"the tree save file", *prog.tree_save_file});
    if (prog.code_save_file) files.push_back({"the code save file", *prog.code_save_file});
    if (c_export_path) files.push_back({"the C file", *c_export_path});
    files.insert(files.end(), other_files.begin(), other_files.end());
    return files;
}

int16_t run_prog(platform_window owner, const char* script_path, const char* output_path,
                 const std::vector<run_output>& outputs) {
    reset_prog_record();
    run_committed = 0;
    if (!script_path) {
        show(owner, "No Input File Specified", "QZ File Error");
        return 0;
    }
    if (!output_path) {
        show(owner, "No Output File Specified", "QZ File Error");
        return 0;
    }

    int read_result = read_script_file(script_path);
    if (read_result < 0) return 0;
    if (read_result != 0) return end_run(0);

    // The save files wait, complete, until every file of the run is: a run
    // stopped before its end leaves every old file as it was.
    std::vector<whole_file_staged> saves;
    if (prog.script_error == 0) {
        // Before anything is written: no file of the run may overwrite
        // another, and the result file must be one that can be written.
        std::vector<run_file> other_files;
        for (const run_output& output : outputs) other_files.push_back(output.file);
        if (!run_files_distinct(owner, files_of_run(script_path, output_path, other_files))) return end_run(0);
        // Every output is tried before the work, as the result file is.
        if (!test_output_writable(owner, output_path)) return end_run(0);
        if (!save_files_writable()) return end_run(0);
        if (!c_export_writable(owner)) return end_run(0);
        for (const run_output& output : outputs)
            if (!output_writable(output.file.path)) return end_run(0);
        show(owner, "Processing program", "QZ");
        if (!process_prog_staged(owner, saves)) return end_run(0);
    }
    if (prog_stop_requested) return end_run(0);

    if (prog.script_error == 0) {
        // Testing always sees folded trees; saving folded trees folded them already.
        if (!prog.trees_folded) fold_all_trees();
        show(owner, "Testing program", "QZ");
        whole_file_staged result, c_file;
        std::vector<whole_file_staged> others(outputs.size());
        // The model and the other outputs of a run whose result could not
        // be made are not made either; a failure keeps every old file.
        bool ready = test_prog_staged(owner, output_path, result) && stage_c_model(owner, script_path, c_file);
        for (size_t i = 0; ready && i < outputs.size(); ++i) {
            const std::string text = outputs[i].text();
            const char* path = outputs[i].file.path.c_str();
            if (int error = whole_file_stage(path, text, others[i], stop_requested).error) {
                ready = false;
                if (prog_stop_requested) break;
                errno = error;
                report_open_error(path);
            }
        }
        // A stop during testing ends the run as one during processing does; the old files stay.
        if (prog_stop_requested) return end_run(0);
        if (ready) {
            std::vector<whole_file_staged*> files;
            for (whole_file_staged& save : saves) files.push_back(&save);
            files.push_back(&result);
            files.push_back(&c_file);
            for (whole_file_staged& other : others) files.push_back(&other);
            whole_file_sequence_result put = whole_file_commit_all(files, stopped_at_last_check);
            if (!run_committed) return end_run(0);
            if (put.failed < files.size()) {
                if (files[put.failed] == &result) {
                    test_report_error(owner, output_path, put.result);
                } else {
                    errno = put.result.error;
                    report_open_error(files[put.failed]->path().c_str());
                }
                return end_run(0);
            }
            test_result_written = 1;
            c_export_written = c_export_path ? 1 : 0;
        }
    }

    release_prog_record();
    show(owner, "Completed program", "QZ");
    return 1;
}
