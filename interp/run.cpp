// The run driver: reset, read, process, test, release.
#include "interp/run.h"

#include <string>
#include <vector>

#include "interp/outputs/file_error.h"
#include "interp/test/fit_check.h"
#include "interp/read/parser.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/result_file.h"
#include "interp/read/shown_bytes.h"
#include "kelva/kelva_internal.h"
#include "platform/input_stream.h"
#include "platform/whole_file.h"

namespace {

void show(platform_window owner, const std::string& text, const char* caption,
          mb_icon icon = mb_icon::none) {
    platform_message_box(owner, text.c_str(), caption, icon, mb_buttons::ok);
}

}  // namespace

bool run_stopped_at_last_check() {
    if (run_last_stop_check_hook) run_last_stop_check_hook();
    if (prog_stop_requested) return true;
    run_committed = 1;
    return false;
}

int read_script_file(const char* path) {
    FILE* stream = input_stream_open(path, stop_requested);
    if (!stream && prog_stop_requested) return -1;  // stopped while a FIFO waited for its writer
    if (!stream) {
        show(nullptr, format_text("Can't open %s ", shown_bytes(path).c_str()), "QZ File Error");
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
    for (const data_file_record& file : prog.data_files) files.push_back({"the " + file.set + " set", file.path, false});
    if (prog.code_load_file) files.push_back({"the code load file", *prog.code_load_file, false});
    if (prog.tree_load_file) files.push_back({"the tree load file", *prog.tree_load_file, false});
    if (output_path) files.push_back({"the result file", output_path});
    if (prog.tree_save_file) files.push_back({"the tree save file", *prog.tree_save_file, true, "the tree load file"});
    if (prog.code_save_file) files.push_back({"the code save file", *prog.code_save_file, true, "the code load file"});
    files.insert(files.end(), other_files.begin(), other_files.end());
    return files;
}

namespace {

void cannot_write(platform_window owner, const std::string& path) {
    show(owner, format_text("Cannot write %s ", shown_bytes(path).c_str()), "QZ File Error");
}

// Whether an output could be written, tried without creating or changing
// it; one that could not is reported: "Cannot write %s " for the outputs
// that say so (tried_before_run), else its name and the system's reason.
bool output_writable(platform_window owner, const run_output& output) {
    const int error = whole_file_check(output.file.path.c_str());
    if (error == 0) return true;
    if (output.tried_before_run) {
        cannot_write(owner, output.file.path);
    } else {
        report_file_error(output.file.path.c_str(), error);
    }
    return false;
}

// Makes every output's text complete beside its file, in order, stopping at
// the first that fails (reported, unless the run was stopped).
bool stage_outputs(const std::vector<run_output>& outputs, std::vector<whole_file_staged>& staged) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const char* path = outputs[i].file.path.c_str();
        std::string text;
        kelva_mem_purpose purpose(outputs[i].file.role);
        int error = outputs[i].make(text);
        if (error == 0) error = whole_file_stage(path, text, staged[i], stop_requested).error;
        if (error == 0) continue;
        if (prog_stop_requested) return false;
        report_file_error(path, error);
        return false;
    }
    return true;
}

// The outcome of a run that ended early, its record released.
run_outcome ended(run_outcome outcome, run_failure why) {
    release_prog_record();
    outcome.why_not = why;
    return outcome;
}

// A step of the run in its box, unless the run is quiet.
void step(platform_window owner, bool quiet, const char* text) {
    if (!quiet) platform_notice(owner, mb_kind::run_step, text, "QZ", mb_icon::none);
}

run_outcome run_steps(platform_window owner, const char* script_path, const char* output_path,
                      const std::vector<run_output>& outputs, bool quiet) {
    reset_prog_record();
    run_committed = 0;
    run_outcome outcome;
    if (!script_path) {
        show(owner, "No Input File Specified", "QZ File Error");
        outcome.why_not = run_failure::no_script_name;
        return outcome;
    }
    if (!output_path) {
        show(owner, "No Output File Specified", "QZ File Error");
        outcome.why_not = run_failure::no_output_name;
        return outcome;
    }

    int read_result = 0;
    {
        kelva_mem_purpose purpose("the record of the script '" + shown_bytes(script_path) + "'");
        read_result = read_script_file(script_path);
    }
    if (read_result < 0) {
        outcome.why_not = run_failure::script_not_opened;
        return outcome;
    }
    if (read_result != 0) return ended(outcome, run_failure::read_stopped);
    outcome.script_ok = prog.script_error == 0;

    // The save files wait, complete, until every file of the run is: a run
    // stopped before its end leaves every old file as it was.
    std::vector<whole_file_staged> saves;
    if (outcome.script_ok) {
        // Before anything is written: no file of the run may overwrite
        // another, and the result file must be one that can be written.
        kelva_mem_purpose purpose("the checks of the run's files");
        std::vector<run_file> other_files;
        for (const run_output& output : outputs) other_files.push_back(output.file);
        if (!run_files_distinct(owner, files_of_run(script_path, output_path, other_files)))
            return ended(outcome, run_failure::files_collide);
        // Every output is tried before the work, as the result file is.
        if (!test_output_writable(owner, output_path) || !save_files_writable())
            return ended(outcome, run_failure::output_refused);
        for (const run_output& output : outputs)
            if (!output_writable(owner, output)) return ended(outcome, run_failure::output_refused);
        step(owner, quiet, "Processing program");
        kelva_mem_purpose processing("the codes and trees of the script");
        if (!process_prog_staged(owner, saves))
            return ended(outcome, prog_stop_requested ? run_failure::stopped : run_failure::processing_failed);
    }
    if (prog_stop_requested) return ended(outcome, run_failure::stopped);

    if (outcome.script_ok) {
        // Testing always sees folded trees; saving folded trees folded them already.
        if (!prog.trees_folded) fold_all_trees();
        step(owner, quiet, "Testing program");
        whole_file_staged result;
        std::vector<whole_file_staged> others(outputs.size());
        // The other outputs of a run whose result could not be made are not
        // made either; a failure keeps every old file.
        bool ready = false;
        {
            kelva_mem_purpose purpose(format_text("the result file of %ld test examples", static_cast<long>(prog.test_size)));
            ready = test_prog_staged(owner, output_path, result);
        }
        // How the trees fit their training set, for the warnings and the report.
        if (ready && !prog_stop_requested) results_check_fit();
        ready = ready && stage_outputs(outputs, others);
        // A stop during testing ends the run as one during processing does; the old files stay.
        if (prog_stop_requested) return ended(outcome, run_failure::stopped);
        if (!ready) {
            outcome.why_not = run_failure::not_made;
        } else {
            kelva_mem_purpose purpose("the list of the run's files to put in place");
            std::vector<whole_file_staged*> files;
            for (whole_file_staged& save : saves) files.push_back(&save);
            files.push_back(&result);
            for (whole_file_staged& other : others) files.push_back(&other);
            whole_file_sequence_result put = whole_file_commit_all(files, run_stopped_at_last_check);
            if (!run_committed) return ended(outcome, run_failure::stopped);
            outcome.committed = true;
            if (put.failed < files.size()) {
                if (files[put.failed] == &result) {
                    test_report_error(owner, output_path, put.result);
                } else {
                    report_file_error(files[put.failed]->path().c_str(), put.result.error);
                }
                // A stream fails only once every file is in place: the run completes.
                if (!put.committed) return ended(outcome, run_failure::not_placed);
                outcome.why_not = run_failure::stream_failed;
            } else {
                outcome.result_written = true;
            }
        }
    } else {
        outcome.why_not = run_failure::script_error;
    }

    release_prog_record();
    step(owner, quiet, "Completed program");
    outcome.completed = true;
    return outcome;
}

}  // namespace

run_outcome run_script(platform_window owner, const char* script_path, const char* output_path,
                       const std::vector<run_output>& outputs) {
    return run_steps(owner, script_path, output_path, outputs, false);
}

run_outcome run_script(platform_window owner, const char* script_path, const char* output_path,
                       const run_options& options, const std::vector<run_output>& outputs) {
    begin_run_options(options);
    // Taken back however the run ends (the program's end may throw, under test).
    struct options_end {
        const run_options& options;
        ~options_end() { end_run_options(options); }
    } end{options};
    return run_steps(owner, script_path, output_path, outputs, options.quiet);
}

int16_t run_prog(platform_window owner, const char* script_path, const char* output_path,
                 const std::vector<run_output>& outputs) {
    return run_script(owner, script_path, output_path, outputs).completed ? 1 : 0;
}
