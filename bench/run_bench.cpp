// A realistic script end to end, and each of its phases on its own: reading,
// codes + trees + encoding, training, testing, the whole run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "interp/read/parser.h"
#include "interp/process.h"
#include "interp/prog_record.h"
#include "interp/test/result_file.h"
#include "interp/run.h"
#include "kelva/kelva.h"
#include "platform/platform.h"

namespace {

// Answers every message box without showing it.
struct silent_backend : platform_backend {
    mb_answer message_box(platform_window, const char*, const char*, mb_icon, mb_buttons) override {
        return mb_answer::ok;
    }
};

silent_backend silent;

// z = sin(x) * cos(y) over a grid: two domain columns and one codomain
// column, 400 training and 100 test examples, 8 output bits of 3 votes.
std::string bench_script(int epochs) {
    std::string s =
        "function domain dimension = 2\n"
        "quantization = 32 32 16\n"
        "coding = 24:3 24:3 8:1\n"
        "training set size = 400\ntraining set =";
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            double x = i * 0.3, y = j * 0.3;
            s += format_text(" %.3f %.3f %.4f", x, y, std::sin(x) * std::cos(y));
        }
    s += "\ntest set size = 100\ntest set =";
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            double x = 0.15 + i * 0.55, y = 0.15 + j * 0.55;
            s += format_text(" %.3f %.3f %.4f", x, y, std::sin(x) * std::cos(y));
        }
    s += format_text("\ntree\nsize = 300\nvote = 3\nmin correct = 400\nmax epochs = %d\n", epochs);
    return s;
}

struct bench_files {
    std::string dir;
    bench_files() {
        char pattern[] = "/tmp/qz_bench_XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~bench_files() { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) const {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

bool read_text(const std::string& text) {
    reset_prog_record();
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int r = read_prog(f);
    std::fclose(f);
    return r == 0 && prog.script_error == 0;
}

void BM_ReadScript(benchmark::State& state) {
    platform_install(&silent);
    const std::string text = bench_script(20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_text(text));
        release_prog_record();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    platform_install(nullptr);
}
BENCHMARK(BM_ReadScript)->Unit(benchmark::kMillisecond);

// Processing for a number of epochs; with 0 it is codes by random walk,
// random trees and the encoded training set alone.
void BM_ProcessWithTraining(benchmark::State& state) {
    platform_install(&silent);
    const std::string text = bench_script(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        kelva_srand(7);
        read_text(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(process_prog(nullptr));
        state.PauseTiming();
        release_prog_record();
        state.ResumeTiming();
    }
    platform_install(nullptr);
}
BENCHMARK(BM_ProcessWithTraining)->Arg(0)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// Testing with trained, folded trees: evaluation, votes, decoding and the result file.
void BM_Testing(benchmark::State& state) {
    platform_install(&silent);
    bench_files files;
    const std::string out = files.dir + "/result";
    kelva_srand(7);
    read_text(bench_script(20));
    process_prog(nullptr);
    fold_all_trees();
    for (auto _ : state) test_prog(nullptr, out.c_str());
    release_prog_record();
    platform_install(nullptr);
}
BENCHMARK(BM_Testing)->Unit(benchmark::kMillisecond);

// The whole run from the script file to the result file.
void BM_WholeRun(benchmark::State& state) {
    platform_install(&silent);
    bench_files files;
    const std::string script = files.write("bench.qz", bench_script(20));
    const std::string out = files.dir + "/result";
    for (auto _ : state) {
        kelva_srand(7);
        benchmark::DoNotOptimize(run_prog(nullptr, script.c_str(), out.c_str()));
    }
    platform_install(nullptr);
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
