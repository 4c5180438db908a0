// Runs `korvo-cli batch` as its own process, the way an operator starts it,
// for the benchmarks that time a whole rack.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchFigures.h"

namespace benchfigures {

struct CliBatchRun {
    double seconds = 0;  // from the start to the process's end
    bool ok = false;     // exited 0: every device ended ok
    int exitCode = -1;   // the exit code; -1 when it could not start or was killed
    rusage usage{};      // its own processor time
};

// `program` batch `csv` on the station folder `station`, `jobs` at once, its
// report in station/report.csv and its standard output in station/batch.out;
// standard error goes to station/batch.err when `captureErrors`, else stays
// this program's.
inline CliBatchRun RunCliBatch(const char* program, const std::string& station, const std::string& csv, int jobs,
                               bool captureErrors) {
    std::vector<std::string> args = {program, "--station", station, "batch", csv,
                                     "--jobs", std::to_string(jobs), "--report", station + "/report.csv"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (station + "/batch.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (captureErrors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (station + "/batch.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    CliBatchRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    wait4(pid, &status, 0, &run.usage);
    run.seconds = MsSince(start) / 1000;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.ok = run.exitCode == 0;
    return run;
}

}  // namespace benchfigures
