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

// Opens the script for reading; a directory does not count as a script.
FILE* open_script(const char* path) {
    FILE* stream = std::fopen(path, "r");
    if (!stream) return nullptr;
    struct stat st{};
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

// The save files of the run, staged by processing until testing has its
// result complete; and whether putting them in place failed.
std::vector<whole_file_staged>* staged_saves = nullptr;
bool saves_failed = false;

// Puts the staged save files in their places, just before the result file
// takes its place; a stop keeps the rest. A failure is reported with the
// file's name, and the result file is then not written.
bool commit_saves() {
    if (!staged_saves) return true;
    for (whole_file_staged& save : *staged_saves) {
        whole_file_result put = whole_file_commit(save, [] { return prog_stop_requested != 0; });
        if (put.error == 0) continue;
        saves_failed = true;
        if (prog_stop_requested) return false;
        errno = put.error;
        report_open_error(save.path().c_str());
        return false;
    }
    return true;
}

int16_t end_run(int16_t result) {
    staged_saves = nullptr;
    release_prog_record();
    return result;
}

}  // namespace

std::vector<run_file> files_of_run(const char* script_path, const char* output_path,
                                   const std::vector<run_file>& other_files) {
    std::vector<run_file> files = {{"the script", script_path ? script_path : "", false}};
    if (output_path) files.push_back({"the result file", output_path});
    if (prog.tree_save_file) files.push_back({"the tree save file", *prog.tree_save_file});
    if (prog.code_save_file) files.push_back({"the code save file", *prog.code_save_file});
    if (c_export_path) files.push_back({"the C file", *c_export_path});
    files.insert(files.end(), other_files.begin(), other_files.end());
    return files;
}

int16_t run_prog(platform_window owner, const char* script_path, const char* output_path,
                 const std::vector<run_file>& other_files) {
    reset_prog_record();
    if (!script_path) {
        show(owner, "No Input File Specified", "QZ File Error");
        return 0;
    }
    if (!output_path) {
        show(owner, "No Output File Specified", "QZ File Error");
        return 0;
    }

    FILE* stream = open_script(script_path);
    if (!stream) {
        show(nullptr, format_text("Can't open %s ", script_path), "QZ File Error");
        return 0;
    }
    int read_result = read_prog(stream);
    std::fclose(stream);
    if (read_result != 0) return end_run(0);

    // The save files wait, complete, until testing is over: a run stopped
    // before its end leaves every old file as it was.
    std::vector<whole_file_staged> saves;
    staged_saves = &saves;
    saves_failed = false;
    if (prog.script_error == 0) {
        // Before anything is written: no file of the run may overwrite
        // another, and the result file must be one that can be written.
        if (!run_files_distinct(owner, files_of_run(script_path, output_path, other_files))) return end_run(0);
        if (!test_output_writable(owner, output_path)) return end_run(0);
        if (!c_export_writable(owner)) return end_run(0);
        show(owner, "Processing program", "QZ");
        if (!process_prog_staged(owner, saves)) return end_run(0);
    }
    if (prog_stop_requested) return end_run(0);

    if (prog.script_error == 0) {
        // Testing always sees folded trees; saving folded trees folded them already.
        if (!prog.trees_folded) fold_all_trees();
        show(owner, "Testing program", "QZ");
        test_prog(owner, output_path, commit_saves);
        // A stop during testing ends the run as one during processing does; the old files stay.
        if (prog_stop_requested || saves_failed) return end_run(0);
        // The model of a run whose result could not be written is not exported either.
        if (test_result_written) export_c_model(owner, script_path);
    }

    staged_saves = nullptr;
    release_prog_record();
    show(owner, "Completed program", "QZ");
    return 1;
}
