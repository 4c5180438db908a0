// The devsim program run as a child process by its tests: its standard
// output and error read as they come, every wait bounded.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <korvo/tqwire/TqWire.h>

extern char** environ;

namespace devsim::testing {

using namespace std::chrono_literals;

// A running devsim whose standard output and error the test reads.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {DEVSIM_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }

    // Reads output until it contains `text` or the output ends (or 10 s pass).
    bool ReadUntil(const std::string& text) {
        auto deadline = tqwire::Deadline::In(10s);
        while (m_output.find(text) == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, deadline.RemainingMs()) <= 0) return false;
            char buffer[4096];
            ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Reads to the end of the output, then reaps the program; its exit code,
    // or -1 when it did not end within 10 s.
    int Wait() {
        ReadUntil("\x01never printed\x01");  // returns at the end of the output
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return -1;  // still writing: did not end
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    pid_t Pid() const { return m_pid; }
    const std::string& Output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

}  // namespace devsim::testing
