// What the crash tests share: the emulated NVRs they press, the range their
// stations' Account.ini holds, and the child program they start.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

#include <korvo/core/Profile.h>

extern char** environ;

namespace korvo::ledger::crashtest {

// Four NVRs that take every MAC and one that refuses it, on free ports.
constexpr char kFleet[] = R"(
[nvr-a]
type = NVR
address = 127.0.0.1
user = admin
password = 123456
[nvr-b]
type = NVR
address = 127.0.0.1
user = admin
password = 123456
[nvr-refusing]
type = NVR
address = 127.0.0.1
user = admin
password = 123456
refuse_mac = 1
[nvr-c]
type = NVR
address = 127.0.0.1
user = admin
password = 123456
[nvr-d]
type = NVR
address = 127.0.0.1
user = admin
password = 123456
)";

// Starts the child with `args` and, besides this process's environment
// without its KORVO_ variables, `env`. Its pid, or -1.
inline pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv{const_cast<char*>(KORVO_CRASH_CHILD)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("KORVO_", 0) != 0) envText.emplace_back(*e);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KORVO_CRASH_CHILD, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// How a child ended: its exit code, or -signal.
inline int WaitChild(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1001;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// A range of 4096 MACs from 00:11:22:00:00:00 in Account.ini at `path`, as
// the window stores a begin, an end and a count.
inline bool WriteRangeSettings(const std::string& path, std::string* error) {
    std::vector<ProfileEntry> entries;
    const MacAddress begin{{0x00, 0x11, 0x22, 0x00, 0x00, 0x00}}, end{{0x00, 0x11, 0x22, 0x00, 0x10, 0x00}};
    for (int i = 0; i < 6; ++i) {
        entries.push_back({"MAC", "MAC" + std::to_string(i + 1), std::to_string(begin.octets[i])});
        entries.push_back({"MAC", "MAC" + std::to_string(i + 7), std::to_string(end.octets[i])});
    }
    entries.push_back({"MAC", "MACNUM", "4096"});
    return WriteProfileTexts(path, entries, error);
}

}  // namespace korvo::ledger::crashtest
