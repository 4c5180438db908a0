// devsim --generate as korvo-cli's tests and the rack bench run it: a
// thousand devices in one process on a few threads, the batch file that
// names them, and a clear refusal of a wrong command line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <korvo/tqwire/TqWire.h>

#include "Program.h"

namespace {

using namespace std::chrono_literals;
using devsim::testing::Program;

// The process id in the name keeps test runs started at the same time from sharing files.
std::string TempPath(const char* name) {
    return testing::TempDir() + "devsim-" + std::to_string(::getpid()) + "-" + name;
}

// The rows of a CSV file the generator wrote (no field of these holds a
// comma, a quote or a line end, so a split is enough here).
std::vector<std::vector<std::string>> ReadRows(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line)) {
        // Every line must end in CRLF; the CR is removed before splitting.
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "CRLF line ends";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        // getline with a ',' delimiter drops a final empty field, so "a,b," gives only a and b;
        // this adds the empty third field back.
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// Reads the "Threads:" line of the Linux /proc status file; stoi skips the spaces after the
// 8-character label. Returns -1 when no such line is found.
int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// The status line of GET /ini.htm with the given Basic credentials, or ""
// when the device does not answer within a second.
std::string StatusLineOf(const std::string& address, uint16_t port, const std::string& credentials) {
    int fd = -1;
    if (tqwire::Connect(address, port, tqwire::Deadline::In(5s), -1, &fd) != tqwire::IoError::kNone) return "";
    const std::string request = "GET /ini.htm HTTP/1.1\r\nHost: " + address + "\r\nAuthorization: Basic " +
                                credentials + "\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (tqwire::WriteAll(fd, request.data(), request.size(), tqwire::Deadline::In(5s), -1) == tqwire::IoError::kNone) {
        const auto deadline = tqwire::Deadline::In(1s);
        char buffer[2048];
        while (answer.find("\r\n") == std::string::npos &&
               tqwire::WaitReadable(fd, deadline, -1) == tqwire::IoError::kNone) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// The status of a TQDevLink login with op / s3cret, or -1 without an answer.
int LoginStatusOf(const std::string& address, uint16_t port) {
    int fd = -1;
    if (tqwire::Connect(address, port, tqwire::Deadline::In(5s), -1, &fd) != tqwire::IoError::kNone) return -1;
    tqwire::Frame login;
    login.command = tqwire::kLogin;
    login.payload.assign(tqwire::kLoginPayload, 0);
    tqwire::SetFieldText(&login.payload[0], 32, "op");
    tqwire::SetFieldText(&login.payload[32], 36, "s3cret");
    tqwire::Frame reply;
    int status = -1;
    if (tqwire::WriteFrame(fd, login, tqwire::Deadline::In(5s), -1) == tqwire::IoError::kNone &&
        tqwire::ReadFrame(fd, &reply, tqwire::kMaxPayload, tqwire::Deadline::In(1s), -1) == tqwire::IoError::kNone) {
        status = reply.status;
    }
    ::close(fd);
    return status;
}

TEST(GeneratedFleetProgram, AThousandDevicesAnswerOnAFewThreadsAndTheBatchFileNamesThem) {
    const std::string csv = TempPath("rack.csv"), faults = TempPath("faults.csv");
    Program program({"--generate", "nvr:500,ipc:500", "--faults", "10%", "--seed", "42", "--first", "127.2.0.1",
                     "--user", "op", "--password", "s3cret", "--csv", csv, "--fault-list", faults, "--quiet"});
    ASSERT_TRUE(program.ReadUntil("devsim: ready (1000 devices)\n")) << program.Output();
    // 10% of 1000 is 100 faulty devices, and the eight counts add up to exactly that:
    // 12+12+13+13+13+12+13+12 = 100.
    EXPECT_NE(program.Output().find("keep_mac 12, other_mac 12, refuse_login 13, refuse_mac 13, refuse_sn 13, short_sn 12, silent 13, slow 12"),
              std::string::npos)
        << program.Output();

    const auto rows = ReadRows(csv);
    // One header row and one row per device.
    ASSERT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"type", "address", "port", "user", "password", "sn", "mac", "lens"}));
    std::set<std::string> addresses, serials;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 8u) << i;
        // Rows follow the order of --generate, so rows 1 to 500 are the NVRs.
        EXPECT_EQ(rows[i][0], i <= 500 ? "NVR" : "IPC");
        EXPECT_EQ(rows[i][3] + "/" + rows[i][4], "op/s3cret");
        EXPECT_EQ(rows[i][6] + "/" + rows[i][7], "yes/no");
        addresses.insert(rows[i][1]);
        serials.insert(rows[i][5]);
    }
    EXPECT_EQ(addresses.size(), 1000u);
    EXPECT_EQ(serials.size(), 1000u);

    const auto listing = ReadRows(faults);
    ASSERT_EQ(listing.size(), 1001u);
    std::map<std::string, int> faultCount;
    for (size_t i = 1; i < listing.size(); ++i) {
        ASSERT_EQ(listing[i].size(), 6u) << i;
        // The fault list's columns 2 and 3 are the address and port, and its row i must name the
        // same device as the batch file's row i; column 5 is the fault, empty for a sound device.
        EXPECT_EQ(listing[i][2] + ":" + listing[i][3], rows[i][1] + ":" + rows[i][2]) << "the same device, row " << i;
        if (!listing[i][5].empty()) ++faultCount[listing[i][5]];
    }
    // Each of the eight fault kinds must occur at least once.
    EXPECT_EQ(faultCount.size(), 8u);

    // A sample across the whole fleet answers as its fault says; it holds
    // the first device of each type that refuses every login.
    std::set<std::string> refusingSeen;
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::string& address = rows[i][1];
        const auto port = static_cast<uint16_t>(std::stoi(rows[i][2]));
        const std::string& fault = listing[i][5];
        // The set holds a type only the first time it is inserted, so this is true for the first
        // refuse_login device of each type.
        const bool firstRefusing = fault == "refuse_login" && refusingSeen.insert(rows[i][0]).second;
        // Rows 1, 24, 47 and so on are sampled, about 44 devices, along with those first refusing
        // devices.
        if (i % 23 != 1 && !firstRefusing) continue;
        SCOPED_TRACE(address + " " + rows[i][0] + " fault " + fault);
        if (fault == "silent" || fault == "slow") continue;  // their waits are the devices' own tests' business
        if (rows[i][0] == "NVR") {
            EXPECT_EQ(StatusLineOf(address, port, "b3A6czNjcmV0"),  // op:s3cret
                      fault == "refuse_login" ? "HTTP/1.1 401 Unauthorized" : "HTTP/1.1 200 OK");
        } else {
            EXPECT_EQ(LoginStatusOf(address, port), fault == "refuse_login" ? tqwire::kAuthFailed : tqwire::kOk);
        }
    }

    // Both the NVR and the IPC half must have had a refusing device.
    EXPECT_EQ(refusingSeen.size(), 2u);

    // The thread count is taken while the thousand devices run and compared with a ten-device
    // fleet's count, and must be at most five.
    const int threads = ThreadsOf(program.Pid());
    Program small({"--generate", "dvr:10", "--first", "127.3.0.1", "--quiet"});
    ASSERT_TRUE(small.ReadUntil("devsim: ready (10 devices)\n")) << small.Output();
    EXPECT_EQ(threads, ThreadsOf(small.Pid())) << "the thread count grows with the fleet";
    EXPECT_LE(threads, 5);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output();
    std::remove(csv.c_str());
    std::remove(faults.c_str());
}

TEST(GeneratedFleetProgram, AWrongCommandLineIsRefusedWithItsReasonAndExitTwo) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--generate"}, "--generate needs a value"},
        {{"--generate", "nvr:5,cam:5"}, "\"cam:5\" is not KIND:COUNT"},
        {{"--generate", "ipc:0"}, "1 to 100000 devices, not 0"},
        {{"--generate", "ipc:5", "--faults", "120%"}, "from 0% to 100%"},
        {{"--generate", "ipc:5", "--first", "10.0.0.1"}, "--first takes an address in 127.0.0.0/8"},
        {{"--generate", "ipc:5", "--first", "127.255.255.254"}, "must lie in 127.0.0.1 to 127.255.255.254"},
        {{"--generate", "ipc:5", "--port", "70000"}, "--port takes 0 to 65535"},
        {{"--generate", "ipc:5", "--seed", "x"}, "--seed takes a whole number"},
        {{"--generate", "ipc:5", "--generate", "nvr:1"}, "--generate is given twice"},
        {{"--generate", "ipc:5", "fleet.ini"}, "exclude each other"},
        {{"--faults", "5%"}, "--faults needs --generate"},
        {{"--csv", "x.csv"}, "--csv needs --generate"},
        {{"--fleet"}, "unknown option --fleet"},
    };
    for (const auto& c : cases) {
        Program program(c.args);
        EXPECT_EQ(program.Wait(), 2) << c.says;
        EXPECT_NE(program.Output().find(c.says), std::string::npos) << program.Output();
        EXPECT_NE(program.Output().find("usage: devsim"), std::string::npos) << c.says;
        EXPECT_EQ(program.Output().find("devsim: ready ("), std::string::npos) << "nothing starts on a wrong command line";
    }
}

TEST(GeneratedFleetProgram, HelpShowsTheGeneratorWithAnExample) {
    Program program({"--help"});
    EXPECT_EQ(program.Wait(), 0);
    // Help must show each generator option form and mention korvo-cli batch.
    for (const char* text : {"--generate nvr:N,ipc:N[,dvr:N]", "--faults P%", "--csv FILE", "korvo-cli batch"}) {
        EXPECT_NE(program.Output().find(text), std::string::npos) << text;
    }
}

}  // namespace
