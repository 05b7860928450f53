// qz: runs a qz script from the script file to the result file, or checks
// a script, on the command line.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/qz_args.h"
#include "cli/qz_backend.h"
#include "interp/outputs/c_export.h"
#include "interp/check.h"
#include "interp/read/data_file.h"
#include "interp/read/data_file_record.h"
#include "interp/predict/explain.h"
#include "interp/outputs/file_error.h"
#include "interp/test/fit_check.h"
#include "interp/hints.h"
#include "interp/predict/predict.h"
#include "interp/outputs/predictions_file.h"
#include "interp/prog_record.h"
#include "interp/outputs/report.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "interp/read/shown_bytes.h"
#include "interp/test/summary.h"
#include "interp/train/training.h"
#include "interp/train/training_examples.h"
#include "kelva/kelva.h"
#include "kelva/kelva_internal.h"
#include "platform/memory_budget.h"
#include "platform/stop_signals.h"
#include "platform/whole_file.h"

namespace {

// The version comes from the build (the project's version).
constexpr const char* qz_version = "qz " QZ_VERSION;

enum exit_status { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

// The signal that stopped the run, 0 for none.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int number) {
    // A run whose files began taking their places completes: the signal is dropped.
    if (run_committed) return;
    if (stop_signal != 0) {
        // A second signal ends the program at once, taking an unfinished
        // temporary file with it.
        whole_file_remove_pending();
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    stop_signal = number;
    // As closing the editor's window does: every phase stops at its next check.
    kelva_request_stop();
    prog_stop_requested = 1;
}

// Ctrl-C, a termination request and a hang-up all stop the run. A hang-up
// that was ignored when qz started (nohup) stays ignored; an interrupt is
// caught even where the shell ignored it for a background job, since one
// sent there is meant.
void catch_stop_signals() {
    for (int number : stop_signal_numbers) {
        struct sigaction old{};
        if (number == SIGHUP && sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
    // A write past the file size limit fails with "File too large" and the
    // run cleans up after it, where the signal would end qz on the spot.
    std::signal(SIGXFSZ, SIG_IGN);
}

int usage_error(const std::string& error) {
    std::fprintf(stderr, "qz: %s\n%s", error.c_str(), qz_usage());
    return exit_usage;
}

// What the script read from data files, one line per file.
void print_data_files() {
    for (const data_file_record& file : prog.data_files)
        std::printf("qz: %s\n", data_file_summary_text(file).c_str());
}

// The figures of a completed run on standard output; the warning stays
// when quiet.
void print_summary(const qz_args& args, uint32_t seed) {
    if (!args.quiet) {
        print_data_files();
        for (const std::string& text : domain_outside_texts(results)) std::printf("qz: %s\n", text.c_str());
        for (const column_figures& f : summarize(results)) std::printf("qz: %s\n", summary_text(f).c_str());
        for (const std::string& note : results.notes) std::printf("qz: note: %s\n", note.c_str());
    }
    for (const fit_warning& w : results.fit_warnings) std::printf("qz: warning: %s\n", fit_warning_text(w).c_str());
    if (results.trees_untrained) std::puts("qz: warning: no max epochs, so the trees are not trained");
    if (!args.quiet && !args.seed) std::printf("qz: seed %u (repeat with --seed %u)\n", seed, seed);
}

// What the reader and processing know beyond a failure's messages, on
// standard output; nothing after a stop by a signal.
void print_hints() {
    if (stop_signal != 0) return;
    for (const std::string& hint : run_hints()) std::printf("qz: hint: %s\n", hint.c_str());
}

// What the run runs with, from the command line: the seed drawn as start-up
// would draw it when none is given, so that the run can be repeated.
run_options run_options_of(const qz_args& args, qz_backend& backend) {
    run_options options = args.jobs ? run_options{} : every_core_options();
    options.seed = args.seed ? *args.seed : platform_tick_count() & 0xFFFFu;
    if (args.jobs) {
        options.jobs = *args.jobs;
        options.memory_bound = false;
    }
    options.memory_budget = args.memory;
    options.progress = [](void* context, const training_progress& at) {
        static_cast<qz_backend*>(context)->show_progress(at);
    };
    options.progress_context = &backend;
    options.quiet = args.quiet;
    return options;
}

int run(const qz_args& args, qz_backend& backend) {
    const run_options options = run_options_of(args, backend);
    const uint32_t seed = *options.seed;
    // The C file and the report are made once testing is done and take
    // their places with the run's other files.
    std::vector<run_output> outputs;
    if (args.export_c) outputs.push_back(c_model_output(*args.export_c, args.script, seed));
    if (!args.report.empty())
        outputs.push_back(run_output_of_text({"the report", args.report}, [&args, seed] {
            results_add_training_examples();
            report_header header{seed, args.script, args.output, training_jobs(), QZ_VERSION, args.predictions};
            if (args.explain) header.example_shares = test_example_shares();
            return report_json(header, results);
        }));
    if (args.predictions) outputs.push_back(predictions_output(*args.predictions));
    const run_outcome outcome = run_script(nullptr, args.script.c_str(), args.output.c_str(), options, outputs);
    backend.finish_progress();
    if (!outcome.result_written) {
        print_hints();
        return exit_failed;
    }
    print_summary(args, seed);
    return exit_ok;
}

int check(const qz_args& args) {
    const script_check check = check_script(args.script.c_str(), args.syntax_only, print_data_files);
    if (check.result == check_result::not_read) return exit_failed;
    // Notes on the settings come after the hints of a failure.
    if (!args.syntax_only) print_hints();
    for (const std::string& note : check.notes) std::printf("qz: note: %s\n", note.c_str());
    return check.result == check_result::passed ? exit_ok : exit_failed;
}

int predict(const qz_args& args) {
    predict_options options;
    if (args.data_header) options.header = *args.data_header ? data_header::with : data_header::without;
    // The rows are predicted on the jobs of a run: every core unless --jobs.
    run_options run = args.jobs ? run_options{} : every_core_options();
    if (args.jobs) run.jobs = *args.jobs;
    std::vector<std::string> notes;
    const char *script = args.script.c_str(), *data = args.data.c_str(), *output = args.output.c_str();
    int16_t written = args.command == qz_command::explain
                          ? explain_prog(nullptr, script, data, output, options, &notes, run)
                          : predict_prog(nullptr, script, data, output, options, &notes, {}, run);
    for (const std::string& note : notes) std::printf("qz: note: %s\n", note.c_str());
    return written == 1 ? exit_ok : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    // Memory that runs out from the first allocation on ends qz with 3.
    qz_backend backend;
    qz_install_heap_handler(backend);
    std::vector<std::string> words(argv + 1, argv + argc);
    qz_parse_result parsed = parse_qz_args(words);
    if (!parsed.args) return usage_error(parsed.error);
    const qz_args& args = *parsed.args;
    if (size_t memory = 0, swap = 0; args.memory && platform_memory_and_swap(memory, swap) && *args.memory > memory &&
                                     *args.memory - memory > swap)
        return usage_error("--memory asks for " + std::to_string(*args.memory) +
                           " bytes, more than the machine's memory and swap together (" + std::to_string(memory) +
                           " bytes of memory, " + std::to_string(swap) + " of swap)");

    switch (args.command) {
    case qz_command::help:
        std::fputs(qz_usage(), stdout);
        return exit_ok;
    case qz_command::version:
        std::printf("%s\n", qz_version);
        return exit_ok;
    case qz_command::run:
    case qz_command::check:
    case qz_command::predict:
    case qz_command::explain:
        break;
    }
    if (args.command == qz_command::run && qz_same_file(args.script, args.output))
        return usage_error("OUTPUT names the same file as SCRIPT: the result would overwrite the script");
    if (args.command == qz_command::predict || args.command == qz_command::explain) {
        const std::string what = args.command == qz_command::predict ? "predictions" : "explanations";
        if (qz_same_file(args.script, args.output))
            return usage_error("OUTPUT names the same file as SCRIPT: the " + what + " would overwrite the script");
        if (qz_same_file(args.data, args.output))
            return usage_error("OUTPUT names the same file as DATA: the " + what + " would overwrite the data");
    }

    backend.progress = args.progress;
    backend.terminal = isatty(STDERR_FILENO) != 0;
    platform_install(&backend);
    catch_stop_signals();

    // What the command makes, for a shortage that nothing inside names
    // (and for one that ends the command by an exception).
    kelva_mem_purpose purpose(args.command == qz_command::run     ? "the run of '" + shown_bytes(args.script) + "'"
                              : args.command == qz_command::check ? "the check of '" + shown_bytes(args.script) + "'"
                                                                  : "the predictions for '" + shown_bytes(args.data) + "'");
    int status = exit_failed;
    try {
        status = args.command == qz_command::run       ? run(args, backend)
                 : args.command == qz_command::predict || args.command == qz_command::explain ? predict(args)
                                                       : check(args);
    } catch (const std::bad_alloc&) {
        qz_out_of_heap();
    } catch (const std::system_error& e) {
        // A thread or another resource of the system that could not be had.
        if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
        qz_out_of_heap();
    }
    // A run whose files began taking their places has completed, whatever
    // signal came meanwhile or since.
    if (stop_signal != 0 && !run_committed) {
        std::fputs("qz: interrupted\n", stderr);
        status = 128 + stop_signal;
    }
    std::fflush(nullptr);
    platform_install(nullptr);
    return status;
}
