// Training on several threads against one: the two scripts of
// bench/scripts/make_training_scripts.sh (48 trees of 2,048 leaves that all
// run all epochs, and 48 where half stop within their first epochs), each
// with 1, 2, 4 and 8 jobs and every core. The time is that of the whole run;
// "training" is the training's own wall time and "speedup" its speed-up over
// one job in the same run of the benchmark; "rerun" is the share of the
// training work that was thrown away and done again. Checks that every job
// count wrote the result of one job.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "interp/train/parallel_training.h"
#include "interp/test/results.h"
#include "interp/run.h"
#include "interp/train/training.h"
#include "kelva/kelva.h"
#include "platform/cores.h"
#include "platform/platform.h"

namespace {

struct silent_backend : platform_backend {
    mb_answer message_box(platform_window, const char*, const char*, mb_icon, mb_buttons) override {
        return mb_answer::ok;
    }
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const scripts[] = {"all_epochs", "half_early"};

std::map<int, double> single_job_seconds;  // by script
std::map<int, std::string> single_job_result;

void BM_TrainParallel(benchmark::State& state) {
    const int script = static_cast<int>(state.range(0));
    const int jobs = state.range(1) == 0 ? platform_available_cores() : static_cast<int>(state.range(1));
    const std::string path = std::string(QZ_SOURCE_DIR) + "/bench/scripts/" + scripts[script] + ".qz";
    const std::string out = (std::filesystem::temp_directory_path() / ("qz_train_parallel_" + std::to_string(::getpid()))).string();
    silent_backend silent;
    platform_install(&silent);
    set_training_jobs(jobs);
    double seconds = 0;
    for (auto _ : state) {
        kelva_srand(1);
        if (run_prog(nullptr, path.c_str(), out.c_str()) != 1) state.SkipWithError("the run failed");
        seconds = results.training_seconds;
    }
    std::string result = read_all(out);
    std::remove(out.c_str());
    set_training_jobs(1);
    platform_install(nullptr);

    if (jobs == 1) {
        single_job_seconds[script] = seconds;
        single_job_result[script] = result;
    } else {
        if (single_job_result.count(script) && result != single_job_result[script])
            state.SkipWithError("the result differs from one job's");
        const parallel_training_stats stats = last_parallel_training_stats();
        if (stats.examples_committed > 0)
            state.counters["rerun"] =
                double(stats.examples_trained - stats.examples_committed) / double(stats.examples_committed);
        state.counters["discarded"] = stats.trainings_discarded;
    }
    if (single_job_seconds.count(script)) state.counters["speedup"] = single_job_seconds[script] / seconds;
    state.counters["training"] = seconds;
    state.counters["jobs"] = jobs;
    state.SetLabel(scripts[script]);
}

// Script, then jobs (0: every core); one job first, for the speed-ups.
BENCHMARK(BM_TrainParallel)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
