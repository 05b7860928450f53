// kelva._core: the interpreter and the library for the Python estimators.
//
// A fit runs a script through the interpreter as `qz run` does; a
// prediction loads the codes and trees a fit saved and computes, row by
// row, what testing computes. The library's state is global, so one run at
// a time holds the process (a lock), with the GIL released meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "interp/predict/explain.h"
#include "interp/predict/predicted_levels.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "interp/train/training.h"
#include "interp/test/voting.h"
#include "kelva/kelva.h"
#include "platform/cores.h"
#include "platform/memory_budget.h"
#include "platform/platform.h"

namespace py = pybind11;

namespace {

// One run at a time: the program record, library memory, the generator and
// the stop flags belong to the whole process. A child forked while a thread
// held it gets a new one (the holder is not in the child; each run resets
// the state it guards).
std::optional<std::mutex> run_lock{std::in_place};

extern "C" void renew_run_lock_in_child() { run_lock.emplace(); }

// What the heap could not give during a run, as qz tells it: the text is
// taken when operator new finds no memory on the run's own thread, while
// the purposes of what was being made still stand.
std::thread::id run_thread;
std::string heap_short_text;

void on_heap_short() {
    if (std::this_thread::get_id() == run_thread) {
        try {
            heap_short_text = kelva_heap_exhausted_text();
        } catch (...) {
        }
    }
    throw std::bad_alloc();
}

std::string heap_shortage_explanation() {
    return heap_short_text.empty() ? kelva_heap_exhausted_text() : heap_short_text;
}

// What ended the program inside a run: the library ends it (with code 0)
// only when memory ran out.
struct program_end {
    int code;
    std::string explanation;
};

struct shown_message {
    std::string caption;
    std::string text;
};

// The backend of a run: message boxes are kept (never printed), the
// encoder's range warnings only counted (the run's steps are not shown: the
// run is quiet), and the end of the program becomes an exception.
struct python_backend : platform_backend {
    std::vector<shown_message> messages;
    long range_warnings = 0;

    mb_answer message_box(platform_window, const char* text, const char* caption, mb_icon,
                          mb_buttons buttons) override {
        messages.push_back({caption, text});
        return answer(buttons);
    }

    mb_answer notice(platform_window owner, mb_kind kind, const char* text, const char* caption, mb_icon icon,
                     mb_buttons buttons) override {
        if (kind == mb_kind::range_warning) {
            ++range_warnings;
            return answer(buttons);
        }
        return message_box(owner, text, caption, icon, buttons);
    }

    static mb_answer answer(mb_buttons buttons) {
        return buttons == mb_buttons::yes_no || buttons == mb_buttons::yes_no_cancel ? mb_answer::yes : mb_answer::ok;
    }

    [[noreturn]] void end_program(int code) override {
        throw program_end{code, code == 0 ? kelva_mem_exhausted_text() : std::string()};
    }
};

// Ctrl-C during a run: both stop flags, as qz's interrupt raises them; the
// run stops at its next check (training: its next example).
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted = true;
    kelva_request_stop();
    prog_stop_requested = 1;
}

// Holds the run lock and the process's services for the span of one run:
// the backend installed, the interrupt caught (when asked: only the main
// thread owns Python's signal handling). Each run starts, and leaves the
// library, through the reset every run starts with (reset_prog_record: the
// record and the results emptied, all library memory given back); the run
// fills its options itself. The stop flags this module raised for an
// interrupt are lowered first, so that one fit's Ctrl-C does not stop the
// next.
class run_scope {
public:
    explicit run_scope(bool catch_interrupt) : guard_(*run_lock), catching_(catch_interrupt) {
        interrupted = false;
        prog_stop_requested = 0;
        kelva_stop_requested = 0;
        reset_prog_record();
        run_thread = std::this_thread::get_id();
        heap_short_text.clear();
        // A shortage that would end qz is an exception here (as operator
        // new's own), its text kept for the MemoryError.
        previous_handler_ = std::set_new_handler(on_heap_short);
        platform_install(&backend);
        if (catching_) {
            struct sigaction action{};
            action.sa_handler = on_interrupt;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGINT, &action, &previous_);
        }
    }
    ~run_scope() {
        std::set_new_handler(previous_handler_);
        if (catching_) sigaction(SIGINT, &previous_, nullptr);
        reset_prog_record();
        platform_install(nullptr);
    }
    run_scope(const run_scope&) = delete;
    run_scope& operator=(const run_scope&) = delete;

    python_backend backend;

private:
    std::lock_guard<std::mutex> guard_;
    bool catching_;
    struct sigaction previous_{};
    std::new_handler previous_handler_ = nullptr;
};

// How a run ended, for the Python side to turn into a result or an error.
struct python_outcome {
    bool completed = false;  // the run reached its end
    bool result_written = false;
    bool script_ok = false;
    bool interrupted = false;
    std::optional<std::string> memory_exhausted;  // the explanation, when memory ran out
    std::vector<shown_message> messages;
    long range_warnings = 0;
    int failed_walk_column = 0;  // the column whose random walk failed, from 1; 0 for none
};

void finish(python_outcome& outcome, const run_scope& scope) {
    outcome.interrupted = interrupted;
    outcome.failed_walk_column = prog.failed_walk_column;
    outcome.messages = scope.backend.messages;
    outcome.range_warnings = scope.backend.range_warnings;
}

py::dict outcome_dict(const python_outcome& outcome) {
    py::list messages;
    for (const shown_message& m : outcome.messages) messages.append(py::make_tuple(m.caption, m.text));
    py::dict d;
    d["completed"] = outcome.completed;
    d["result_written"] = outcome.result_written;
    d["script_ok"] = outcome.script_ok;
    d["interrupted"] = outcome.interrupted;
    d["memory_exhausted"] = outcome.memory_exhausted ? py::cast(*outcome.memory_exhausted) : py::none();
    d["messages"] = messages;
    d["range_warnings"] = outcome.range_warnings;
    d["failed_walk_column"] = outcome.failed_walk_column;
    return d;
}

py::list trained_trees(const std::vector<trained_tree>& trees) {
    py::list out;
    for (const trained_tree& t : trees) {
        py::dict d;
        d["output_bit"] = t.output_bit;
        d["vote"] = t.vote;
        d["epochs"] = t.epochs;
        d["estimated"] = t.estimated;
        d["actual"] = t.actual ? py::cast(*t.actual) : py::none();
        out.append(d);
    }
    return out;
}

// Training's progress, passed on to a Python callable once per tree as each
// tree's training ends (in training order).
struct progress_relay {
    py::object on_tree;  // called with the tree's dict; none for no report
    size_t reported = 0;
    std::optional<py::error_already_set> error{};

    void report_new() {
        if (results.training.size() <= reported) return;
        py::gil_scoped_acquire gil;
        while (reported < results.training.size()) {
            std::vector<trained_tree> one{results.training[reported++]};
            if (error) continue;
            try {
                on_tree(trained_trees(one)[0], static_cast<long>(reported));
            } catch (py::error_already_set& e) {
                error = std::move(e);
            }
        }
    }
};

// Runs the script as `qz run SCRIPT OUTPUT --seed SEED --jobs JOBS` does.
py::dict fit_script(const std::string& script, const std::string& output, uint32_t seed, int jobs,
                    bool memory_bound, bool catch_interrupt, py::object on_tree) {
    python_outcome outcome;
    progress_relay relay{std::move(on_tree)};
    std::vector<trained_tree> training;
    std::vector<fit_warning> fit_warnings;
    int16_t domain_count = 0;
    double training_seconds = 0;
    // What explains the fitted trees, found once testing is done from the
    // run's own trees and training rows: the output bits explained and the
    // mean shares of the input columns (written beside the result too).
    std::vector<uint8_t> explained;
    std::vector<double> importances;
    const run_output explanation = run_output_of_text({"the importances file", output + ".importances.csv"}, [&] {
        explained = explained_output_bits();
        importances = training_importances(explanation_basis_of_prog(explained));
        std::string text;
        for (double share : importances) text += (text.empty() ? "" : ",") + std::to_string(share);
        return text + "\n";
    });
    {
        py::gil_scoped_release nogil;
        run_scope scope(catch_interrupt);
        run_options options;
        options.seed = seed;
        options.jobs = jobs;
        options.memory_bound = memory_bound;
        if (!relay.on_tree.is_none()) {
            options.progress = [](void* context, const training_progress&) {
                static_cast<progress_relay*>(context)->report_new();
            };
            options.progress_context = &relay;
        }
        options.quiet = true;
        try {
            run_outcome run = run_script(nullptr, script.c_str(), output.c_str(), options, {explanation});
            outcome.completed = run.completed;
            outcome.script_ok = run.script_ok;
            outcome.result_written = run.result_written;
        } catch (const program_end& end) {
            outcome.memory_exhausted = end.explanation;
        } catch (const std::bad_alloc&) {
            outcome.memory_exhausted = heap_shortage_explanation();
        } catch (const std::system_error& e) {
            // A thread that could not be started, for lack of memory or threads.
            if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
            outcome.memory_exhausted = heap_shortage_explanation();
        }
        if (!relay.on_tree.is_none() && !outcome.memory_exhausted) relay.report_new();
        training = results.training;
        fit_warnings = results.fit_warnings;
        domain_count = results.domain_count;
        training_seconds = results.training_seconds;
        finish(outcome, scope);
    }
    if (relay.error) throw *relay.error;
    py::dict d = outcome_dict(outcome);
    d["training"] = trained_trees(training);
    // The codomain columns that learned nothing (interp/test/fit_check.h), each
    // with its target's place among the outputs, from 0.
    py::list no_better;
    for (const fit_warning& w : fit_warnings) {
        py::dict one;
        one["output"] = w.column - domain_count - 1;
        one["level"] = w.level;
        one["exact"] = w.exact;
        one["count"] = w.count;
        one["no_better"] = w.no_better;
        one["constant_bit"] = w.constant_bit >= 0 ? py::cast(w.constant_bit) : py::none();
        one["constant_value"] = w.constant_value;
        no_better.append(one);
    }
    d["fit_warnings"] = no_better;
    d["training_seconds"] = training_seconds;
    d["explained_bits"] = explained;
    d["importances"] = importances;
    return d;
}

// Reads the script of a saved model into a fresh record and loads its codes
// and trees; false when it does not read, does not take `columns` domain
// values, or its codes or trees do not load (the messages are the run's).
bool saved_model_read(const std::string& script, size_t columns) {
    reset_prog_record();
    return read_script_file(script.c_str()) == 0 && prog.script_error == 0 &&
           static_cast<size_t>(prog.domain_count) == columns && process_codes_and_trees(nullptr) == 1;
}

// Every input column's share in each output column for the rows of `x`,
// through the codes and trees the script loads (interp/predict/explain.h), with the
// output bits `explained` gives (one per output bit, 0 for left out).
py::dict explain_rows(const std::string& script, py::array_t<float, py::array::c_style | py::array::forcecast> x,
                      const std::vector<uint8_t>& explained, bool catch_interrupt) {
    if (x.ndim() != 2) throw std::invalid_argument("x must be 2-dimensional");
    const auto rows = static_cast<size_t>(x.shape(0));
    const auto columns = static_cast<size_t>(x.shape(1));
    python_outcome outcome;
    std::vector<double> shares;
    size_t codomain = 0;
    const float* data = x.data();
    {
        py::gil_scoped_release nogil;
        run_scope scope(catch_interrupt);
        try {
            bool ready = saved_model_read(script, columns) && explained.size() == static_cast<size_t>(prog.output_bits);
            if (ready) {
                fold_all_trees();
                codomain = static_cast<size_t>(prog.codomain_count);
                shares.reserve(rows * codomain * columns);
                const explanation_basis basis = explanation_basis_of_prog(explained);
                std::vector<int16_t> levels(columns);
                size_t r = 0;
                for (; r < rows && !prog_stop_requested; ++r) {
                    const float* row = data + r * columns;
                    for (size_t c = 0; c < columns; ++c) levels[c] = quiet_level(row[c], prog.codes[c]);
                    for (const std::vector<double>& column : row_shares(levels.data(), basis))
                        shares.insert(shares.end(), column.begin(), column.end());
                }
                outcome.completed = r == rows;
            }
            release_prog_record();
        } catch (const program_end& end) {
            outcome.memory_exhausted = end.explanation;
        }
        outcome.script_ok = prog.script_error == 0;
        finish(outcome, scope);
    }
    py::dict d = outcome_dict(outcome);
    if (outcome.completed) {
        py::array_t<double> a({rows, codomain, columns});
        if (!shares.empty()) std::memcpy(a.mutable_data(), shares.data(), shares.size() * sizeof(double));
        d["shares"] = a;
    }
    return d;
}

// The rows of `x` through the codes and trees the script loads, as testing
// computes a test example: per row every codomain column's value and level,
// and per output bit the trees that gave 1; on up to `jobs` threads.
py::dict predict_rows(const std::string& script, py::array_t<float, py::array::c_style | py::array::forcecast> x,
                      bool catch_interrupt, int jobs) {
    if (x.ndim() != 2) throw std::invalid_argument("x must be 2-dimensional");
    const auto rows = static_cast<size_t>(x.shape(0));
    const auto columns = static_cast<size_t>(x.shape(1));
    python_outcome outcome;
    std::vector<double> values;
    std::vector<int32_t> levels;
    std::vector<int16_t> votes;
    size_t codomain = 0, output_bits = 0;
    const float* data = x.data();
    {
        py::gil_scoped_release nogil;
        run_scope scope(catch_interrupt);
        try {
            bool ready = saved_model_read(script, columns);
            if (ready) {
                fold_all_trees();
                const prog_record& p = prog;
                codomain = static_cast<size_t>(p.codomain_count);
                output_bits = static_cast<size_t>(p.output_bits);
                values.reserve(rows * codomain);
                levels.reserve(rows * codomain);
                votes.reserve(rows * output_bits);
                size_t r = 0;
                if (row_predictor::fits()) {
                    // The levels in row order (the encoder's warnings), then the
                    // trees on the jobs.
                    std::vector<int16_t> domain_levels(rows * columns), row_levels(rows * codomain);
                    for (; r < rows && !prog_stop_requested; ++r)
                        for (size_t c = 0; c < columns; ++c)
                            domain_levels[r * columns + c] = value_level(data[r * columns + c], p.codes[c]);
                    votes.resize(rows * output_bits);
                    const row_predictor predictor;
                    for_row_pieces(r == rows ? rows : 0, jobs, [&](size_t first, size_t last) {
                        if (!prog_stop_requested)
                            predictor.predict(domain_levels.data(), first, last, row_levels.data(), votes.data());
                    });
                    if (prog_stop_requested) r = 0;
                    for (size_t k = 0; k < rows * codomain && r == rows; ++k) {
                        const auto i = static_cast<int16_t>(k % codomain);
                        values.push_back(level_value(p.codes[p.domain_count + i], row_levels[k]));
                        levels.push_back(row_levels[k]);
                    }
                } else {
                    codomain_outputs outputs;
                    std::vector<int16_t> domain_levels(columns);
                    for (; r < rows && !prog_stop_requested; ++r) {
                        const float* row = data + r * columns;
                        for (size_t c = 0; c < columns; ++c) domain_levels[c] = value_level(row[c], p.codes[c]);
                        const std::vector<int16_t> row_levels = predict_row(domain_levels.data(), outputs, &votes);
                        for (size_t i = 0; i < row_levels.size(); ++i) {
                            values.push_back(level_value(p.codes[p.domain_count + static_cast<int16_t>(i)], row_levels[i]));
                            levels.push_back(row_levels[i]);
                        }
                    }
                }
                outcome.completed = r == rows;
                outcome.result_written = outcome.completed;
            }
            release_prog_record();
        } catch (const program_end& end) {
            outcome.memory_exhausted = end.explanation;
        } catch (const std::bad_alloc&) {
            outcome.memory_exhausted = heap_shortage_explanation();
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::resource_unavailable_try_again && e.code() != std::errc::not_enough_memory) throw;
            outcome.memory_exhausted = heap_shortage_explanation();
        }
        outcome.script_ok = prog.script_error == 0;
        finish(outcome, scope);
    }
    py::dict d = outcome_dict(outcome);
    if (outcome.completed) {
        py::array_t<double> v({rows, codomain});
        py::array_t<int32_t> l({rows, codomain});
        py::array_t<int16_t> b({rows, output_bits});
        if (!values.empty()) std::memcpy(v.mutable_data(), values.data(), values.size() * sizeof(double));
        if (!levels.empty()) std::memcpy(l.mutable_data(), levels.data(), levels.size() * sizeof(int32_t));
        if (!votes.empty()) std::memcpy(b.mutable_data(), votes.data(), votes.size() * sizeof(int16_t));
        d["values"] = v;
        d["levels"] = l;
        d["votes"] = b;
    }
    return d;
}

// The text of a real that reads back as the same 32-bit float: the
// shortest of %.6g .. %.9g that does (nine digits always do), as a code
// file's header writes a range.
std::string exact_real_text(float value) {
    char text[64];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

// The range of a column: its smallest and largest value, as `qz run`
// takes them from the same rows; an empty range (a constant column)
// becomes one unit wide above its value.
py::tuple column_range(float low, float high) {
    low += 0.0f;  // no negative zero
    high += 0.0f;
    if (!(high > low)) high = std::max(low + 1.0f, std::nextafter(low, INFINITY));
    return py::make_tuple(low, high);
}

// A real in the script's form (a point before any exponent: "0.5",
// "12.0", "1.0e+06") that the reader takes back as the same 32-bit float.
std::string script_real(float value) {
    std::string real = exact_real_text(value);
    if (real.find('.') == std::string::npos) {
        size_t exponent = real.find('e');
        real.insert(exponent == std::string::npos ? real.size() : exponent, ".0");
    }
    return real;
}

// Writes the rows of `x` as a data file: values separated by commas, each
// the shortest text that reads back as the same 32-bit float.
void write_data_file(const std::string& path, py::array_t<float, py::array::c_style | py::array::forcecast> x) {
    if (x.ndim() != 2) throw std::invalid_argument("x must be 2-dimensional");
    const auto rows = static_cast<size_t>(x.shape(0));
    const auto columns = static_cast<size_t>(x.shape(1));
    const float* data = x.data();
    std::string text;
    text.reserve(rows * columns * 12);
    char field[64];
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0) text += ',';
            const auto written = std::to_chars(field, field + sizeof field, data[r * columns + c]);
            text.append(field, written.ptr);
        }
        text += '\n';
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::system_error(errno, std::generic_category(), path);
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) throw std::system_error(errno, std::generic_category(), path);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    pthread_atfork(nullptr, nullptr, renew_run_lock_in_child);
    // A shortage outside a run's own handling (the arguments' conversion,
    // the results' dictionary) is a MemoryError with qz's explanation too.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const std::bad_alloc&) {
            static const char fallback[] =
                "Could not allocate requested memory: out of memory: the system gives no more memory";
            try {
                const std::string text = "Could not allocate requested memory: " + heap_shortage_explanation();
                PyErr_SetString(PyExc_MemoryError, text.c_str());
            } catch (...) {
                PyErr_SetString(PyExc_MemoryError, fallback);
            }
        }
    });
    m.doc() = "The qz interpreter and the kelva library, one run at a time";
    m.def("fit_script", &fit_script, py::arg("script"), py::arg("output"), py::arg("seed"), py::arg("jobs"),
          py::arg("memory_bound"), py::arg("catch_interrupt"), py::arg("on_tree") = py::none());
    m.def("predict_rows", &predict_rows, py::arg("script"), py::arg("x"), py::arg("catch_interrupt"),
          py::arg("jobs") = 1);
    m.def("explain_rows", &explain_rows, py::arg("script"), py::arg("x"), py::arg("explained"),
          py::arg("catch_interrupt"));
    m.def("column_range", &column_range, py::arg("low"), py::arg("high"));
    m.def("script_real", &script_real, py::arg("value"));
    m.def("write_data_file", &write_data_file, py::arg("path"), py::arg("x"));
    m.def("available_cores", &platform_available_cores);
    // For tests: the memory a run may plan for (qz's --memory), 0 for the machine's share.
    m.def("set_memory_budget", &platform_set_memory_budget, py::arg("bytes"));
}
