// One SDK provisioning round on loopback against an in-process emulated
// camera: login (until the success event), GetNetParam, SetNetParam, logout.
// Prints the median and the 90th percentile through TQDevLink, the same four
// exchanges over the bare wire protocol as the peer (what the library adds
// is the difference), and the ratio against the 5 ms goal.
//
//   bench_sdk_login [rounds]     (default 300)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <korvo/devsim/Device.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <TQDevLink.h>
#include <korvo/tqwire/TqWire.h>

#include "../TqLoginWait.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The round counts as passed only if the login ended in the success event and both parameter calls
// returned 1. The MAC is written into `net` even after a failed read, but the && keeps SetNetParam
// from being called then.
bool LibraryRound(uint16_t port) {
    benchfigures::LoginWait wait;
    const TQ_HANDLE h = benchfigures::LogIn("127.0.0.1", port, wait);
    TQ_NET_NetParam net{};
    bool ok = wait.event == TQ_NET_EVENT_LOGIN_OK && TQ_NET_GetNetParam(h, 0, &net) == 1;
    std::snprintf(net.szMac, sizeof net.szMac, "00:11:22:33:44:56");
    ok = ok && TQ_NET_SetNetParam(h, 0, &net) == 1;
    // Logout is called first in this expression, so it runs on every round, including rounds whose
    // login or parameter calls failed.
    return TQ_NET_Logout(h) == 1 && ok;
}

// One request and its answer on an open connection. The write and the read share one 5 s deadline,
// not one each. It returns false on any I/O error. On a completed exchange it hands the reply
// payload back even when the status is not kOk, and reports only whether the status was kOk.
bool Ask(int fd, uint16_t command, std::vector<uint8_t> payload, std::vector<uint8_t>* reply) {
    tqwire::Frame f;
    f.command = command;
    f.payload = std::move(payload);
    auto deadline = tqwire::Deadline::In(5s);
    if (tqwire::WriteFrame(fd, f, deadline, -1) != tqwire::IoError::kNone) return false;
    tqwire::Frame r;
    if (tqwire::ReadFrame(fd, &r, tqwire::kMaxRequestPayload, deadline, -1) != tqwire::IoError::kNone) return false;
    if (reply) *reply = std::move(r.payload);
    return r.status == tqwire::kOk;
}

bool WireRound(uint16_t port) {
    int fd = -1;
    // Each round opens its own connection, like the library round.
    if (tqwire::Connect("127.0.0.1", port, tqwire::Deadline::In(5s), -1, &fd) != tqwire::IoError::kNone) return false;
    // The login payload is zero-filled. The user name goes in the 32-byte field at offset 0 and
    // the password in the 36-byte field at offset 32.
    std::vector<uint8_t> login(tqwire::kLoginPayload, 0);
    tqwire::SetFieldText(&login[0], 32, "admin");
    tqwire::SetFieldText(&login[32], 36, "admin");
    std::vector<uint8_t> channel(4, 0), net;
    // GetNetParam is sent only after a successful login, and its reply becomes the base of the
    // SetNetParam payload.
    bool ok = Ask(fd, tqwire::kLogin, login, nullptr) && Ask(fd, tqwire::kGetNetParam, channel, &net);
    if (ok) {
        // The MAC text is written into the 18-byte field at offset 82 of the received parameters.
        // The 4-byte channel is then put in front, so the SetNetParam payload is channel followed
        // by the parameter block.
        tqwire::SetFieldText(&net[82], 18, "00:11:22:33:44:56");
        net.insert(net.begin(), channel.begin(), channel.end());
        ok = Ask(fd, tqwire::kSetNetParam, net, nullptr);
    }
    // Logout is sent only when every earlier step succeeded, but the socket is closed in every
    // case.
    ok = ok && Ask(fd, tqwire::kLogout, {}, nullptr);
    ::close(fd);
    return ok;
}

// Both times are in milliseconds. `failures` counts rounds whose function returned false.
struct Figures {
    double median = 0, p90 = 0;
    int failures = 0;
};

// Failed rounds are timed and kept in the figures like passed ones. `ms` is never empty because
// main asks for at least 10 rounds.
template <typename Round>
Figures Measure(int rounds, Round round) {
    std::vector<double> ms;
    Figures f;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!round()) ++f.failures;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // The index size/2 takes the upper middle value when the count is even. For 300 rounds the
    // median is ms[150] and the 90th percentile is ms[270].
    f.median = ms[ms.size() / 2];
    f.p90 = ms[ms.size() * 9 / 10];
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so a bad argument falls to the minimum of 10
    // below.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    if (rounds < 10) rounds = 10;
    devsim::DeviceConfig config;
    config.name = "bench";
    config.type = "IPC";
    auto device = devsim::MakeSdkDevice(config, nullptr);
    std::string error;
    // If the emulated camera cannot start, nothing is measured and the process exits with 1.
    if (!device->Start(&error)) {
        std::fprintf(stderr, "bench_sdk_login: %s\n", error.c_str());
        return 1;
    }
    TQ_NET_Startup();
    TQ_NET_SetWaitTime(1, 1, 3);
    uint16_t port = device->Port();
    // Warm up both paths (thread creation, page faults, the pool's workers).
    Measure(20, [&] { return LibraryRound(port); });
    Measure(20, [&] { return WireRound(port); });

    // All library rounds run before all wire rounds, against the same device and port.
    Figures library = Measure(rounds, [&] { return LibraryRound(port); });
    Figures wire = Measure(rounds, [&] { return WireRound(port); });
    TQ_NET_Cleanup();
    device->Stop();

    const double goal = 5.0;
    std::printf("SDK round on loopback (login + GetNetParam + SetNetParam + logout), %d rounds each\n", rounds);
    std::printf("%-28s %10s %10s %9s\n", "", "median ms", "p90 ms", "failures");
    std::printf("%-28s %10.3f %10.3f %9d\n", "TQDevLink", library.median, library.p90, library.failures);
    std::printf("%-28s %10.3f %10.3f %9d\n", "bare wire protocol (peer)", wire.median, wire.p90, wire.failures);
    // A ratio above 1 is the time the library adds over the bare exchanges.
    std::printf("ratio TQDevLink / peer: %.2f\n", library.median / wire.median);
    std::printf("goal %.1f ms: median is %.3f of the goal (%s)\n", goal, library.median / goal,
                library.median < goal ? "met" : "NOT met");
    // Only failed rounds set the exit code to 1; a missed 5 ms goal does not.
    return library.failures + wire.failures == 0 ? 0 : 1;
}
