// Runs of the qz program for the tests of faults: in a directory, with
// an environment, limits and a patience of its own; and what a directory
// holds, to compare before and after a run.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/signals.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

namespace qz_faults {

namespace fs = std::filesystem;

inline const std::string qz_path = QZ_BINARY_DIR "/cli/qz";

struct outcome {
    int status = -1;  // -1: ended by a signal, or killed after its patience
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

// What a run of qz is started with besides its arguments.
struct qz_start {
    std::vector<std::string> env;  // NAME=VALUE added to the environment
    rlim_t address_space = RLIM_INFINITY;
    int patience_s = 120;

    qz_start() = default;
    explicit qz_start(std::vector<std::string> environment) : env(std::move(environment)) {}
    rlim_t file_size = RLIM_INFINITY;  // with SIGXFSZ as qz finds it: the default action
    std::vector<std::string> wrapper;  // a program that runs qz, with its arguments (strace ...)
    bool as_nobody = false;            // as the user without write permission (tests/support/unprivileged.h)
};

// Starts qz in `dir`; standard output and error go to files outside it
// (`logs`.out and .err).
inline pid_t start_qz_in(const std::string& directory, const std::vector<std::string>& args, const qz_start& start,
                         const std::string& logs) {
    std::vector<char*> argv;
    for (const std::string& w : start.wrapper) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(qz_path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open((logs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = ::open((logs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(directory.c_str()) != 0)
            ::_exit(127);
        for (const std::string& e : start.env) ::putenv(const_cast<char*>(e.c_str()));
        if (start.file_size != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit{start.file_size, start.file_size};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        if (start.address_space != RLIM_INFINITY) {
            struct rlimit limit{start.address_space, start.address_space};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        if (start.as_nobody && !become_unprivileged()) ::_exit(125);
        // qz keeps a hang-up ignored when it starts ignored (as under
        // nohup); the tests run it as a terminal would, whatever ran them.
        default_signals_in_child();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline std::string new_logs_name() {
    static int serial = 0;
    return fs::temp_directory_path() / ("qz_faults_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
}

// Waits for qz `pid` (killed after its patience) and reads what it wrote.
inline outcome finish_qz_in(pid_t pid, const qz_start& start, const std::string& logs) {
    outcome o;
    int wstatus = 0;
    pid_t ended = 0;
    for (int i = 0; i < start.patience_s * 1000 && ended == 0; ++i) {
        ended = ::waitpid(pid, &wstatus, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
    } else if (WIFEXITED(wstatus)) {
        o.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        o.signal = WTERMSIG(wstatus);
    }
    o.out = read_file(logs + ".out");
    o.err = read_file(logs + ".err");
    fs::remove(logs + ".out");
    fs::remove(logs + ".err");
    return o;
}

// Every name in `dir` (links as links) with its text.
inline std::map<std::string, std::string> contents(const temp_dir& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename();
        if (entry.is_symlink())
            seen[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            seen[name] = read_file(entry.path());
        else
            seen[name] = entry.is_directory() ? "(directory)" : "(other)";
    }
    return seen;
}

// Runs qz in `dir` to its end.
inline outcome run_qz(const temp_dir& dir, const std::vector<std::string>& args, const qz_start& start = {}) {
    const std::string logs = new_logs_name();
    return finish_qz_in(start_qz_in(dir.path, args, start, logs), start, logs);
}

}  // namespace qz_faults
