// The devsim program as operators run it: a fleet from a settings file,
// events on standard output, a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <korvo/tqwire/TqWire.h>
#include <korvo/version/Version.h>

#include "Program.h"

namespace {

using namespace std::chrono_literals;
using devsim::testing::Program;

// Returns the path of a new file under /tmp that holds `text`; mkstemp replaces the Xs, so each
// call gets its own file, which the caller removes.
std::string WriteSettings(const std::string& text) {
    char path[] = "/tmp/devsim-settings-XXXXXX";
    int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
}

// Finds the port in the fleet table row for `name`, i.e. a line of two spaces, the name, a type in
// capitals and a 127.0.0.x address, and returns 0 when no such row has been printed yet.
uint16_t PortOf(const std::string& output, const std::string& name) {
    std::smatch m;
    std::regex row("\\n  " + name + " +[A-Z]+ +127\\.0\\.0\\.[0-9]+:([0-9]+)");
    return std::regex_search(output, m, row) ? static_cast<uint16_t>(std::stoi(m[1])) : 0;
}

TEST(DevsimProgram, RunsAFleetPrintsWhatDevicesDoAndStopsOnASignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Each pass writes its own settings file: an IPC with credentials op / pw1 and a DVR with
        // its MAC refused.
        std::string settings = WriteSettings(
            "[cam]\ntype = IPC\naddress = 127.0.0.31\nuser = op\npassword = pw1\n"
            "[rec]\ntype = DVR\naddress = 127.0.0.32\nrefuse_mac = 1\n");
        Program program({settings});
        // The table must have been read through the end of the rec row before PortOf can parse the
        // cam row's port from the output.
        ASSERT_TRUE(program.ReadUntil("devsim: 2 device(s)")) << program.Output();
        ASSERT_TRUE(program.ReadUntil("\n  rec ")) << program.Output();
        ASSERT_TRUE(program.ReadUntil("\n")) << program.Output();
        uint16_t port = PortOf(program.Output(), "cam");
        ASSERT_NE(port, 0) << program.Output();
        EXPECT_NE(program.Output().find("op         pw1"), std::string::npos) << "credentials are printed";

        int fd = -1;
        ASSERT_EQ(tqwire::Connect("127.0.0.31", port, tqwire::Deadline::In(5s), -1, &fd), tqwire::IoError::kNone);
        tqwire::Frame login;
        // The login payload holds the user name in its first 32 bytes and the password in the next
        // 36.
        login.payload.assign(tqwire::kLoginPayload, 0);
        tqwire::SetFieldText(&login.payload[0], 32, "op");
        tqwire::SetFieldText(&login.payload[32], 36, "pw1");
        login.command = tqwire::kLogin;
        ASSERT_EQ(tqwire::WriteFrame(fd, login, tqwire::Deadline::In(5s), -1), tqwire::IoError::kNone);
        EXPECT_TRUE(program.ReadUntil("cam        LOGIN user=op kind=IPC -> ok")) << program.Output();

        // A connection still open must not hold the stop up.
        program.Signal(signal);
        EXPECT_EQ(program.Wait(), 0) << program.Output();
        EXPECT_NE(program.Output().find("devsim: stopped"), std::string::npos) << program.Output();
        ::close(fd);
        std::remove(settings.c_str());
    }
}

TEST(DevsimProgram, RefusesSettingsItCannotUse) {
    std::string bad = WriteSettings("[cam]\ntype = IPC\nport = many\n");
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"/nonexistent/fleet.ini"}, "cannot read /nonexistent/fleet.ini"},
        {{bad}, "line 3: port must be 0..65535"},
        {{"a.ini", "b.ini"}, "usage: devsim [settings.ini]"},
    };
    for (const auto& c : cases) {
        Program program(c.args);
        EXPECT_NE(program.Wait(), 0);
        EXPECT_NE(program.Output().find(c.message), std::string::npos) << program.Output();
    }
    std::remove(bad.c_str());
}

TEST(DevsimProgram, TellsItsVersionAndStartsNoDevice) {
    Program program({"--version"});
    EXPECT_EQ(program.Wait(), 0);
    // The whole output is the version line, so no device is started or listed.
    EXPECT_EQ(program.Output(), std::string("devsim ") + KORVO_VERSION + "\n");
}

}  // namespace
