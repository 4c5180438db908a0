// korvo-cli as a child process against emulated devices in this process,
// with a station folder (Account.ini, ledger) of the test's own: every
// outcome of the report, the exit codes, --resume, Ctrl+C, SIGKILL at random
// moments and `settle` afterwards. The test waits for the child's lines and
// the devices' events, never on a sleep.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <korvo/core/Csv.h>
#include <korvo/core/AccountSettings.h>
#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/devsim/testing/EventRecorder.h>
#include <korvo/devsim/testing/FaultyDevices.h>
#include <korvo/core/Profile.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/pgtesting/PgServer.h>
#include <korvo/station/DeviceRequest.h>
#include <korvo/core/Ipv4.h>
#include <nlohmann/json.hpp>

// The process's environment, passed to posix_spawn so the child sees variables the tests set with
// setenv, such as KORVO_TEST_PW.
extern char** environ;

namespace korvo::cli {
namespace {

using namespace std::chrono_literals;
using korvo::testing::TempDir;

// The program, its output read as it comes; Wait gives its exit code, or
// -signal when a signal ended it.
class Child {
public:
    // argv[0] is the program's path. The strings stay owned by `args`, which outlives the spawn,
    // and the trailing null ends the list.
    explicit Child(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(KORVO_CLI_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // One pipe each for stdout and stderr. The child writes through the [1] ends dup'd over
        // its own descriptors, and the parent reads the [0] ends.
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        EXPECT_EQ(posix_spawn(&m_pid, KORVO_CLI_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write ends. Otherwise read would never see end of file when the
        // child exits, and Drain, and so Wait, would block forever.
        close(out[1]);
        close(err[1]);
        // Both pipes are read as output arrives, so the child never stalls on a full pipe. Each
        // thread appends to its own string under the shared mutex.
        m_outReader = std::thread([this, fd = out[0]] { Drain(fd, m_out); });
        m_errReader = std::thread([this, fd = err[0]] { Drain(fd, m_err); });
    }
    // A child still running is killed and reaped. No process then outlives the test, and both
    // reader threads are joined, which std::thread's destructor requires of a joinable thread.
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }

    // Waits until the output holds `lines` whole lines; false at the deadline
    // or when the output ended first.
    bool WaitLines(size_t lines, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also ends the wait once both pipes have closed, so a child that exited
        // early gives false at once instead of after the timeout. The count is checked again
        // because the wait may end either way.
        m_changed.wait_for(lock, timeout, [&] { return LinesLocked() >= lines || m_closed == 2; });
        return LinesLocked() >= lines;
    }
    // Waits until the errors hold `part`.
    bool WaitErr(const std::string& part, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Gives up once both pipes have closed, since the child can then add nothing more.
        return m_changed.wait_for(lock, timeout, [&] { return m_err.find(part) != std::string::npos || m_closed == 2; }) &&
               m_err.find(part) != std::string::npos;
    }
    // Sends any signal: SIGINT as Ctrl+C would, or SIGKILL.
    void Signal(int signal) { kill(m_pid, signal); }
    int Wait() {
        int status = 0;
        // Reaps the child, and m_pid is cleared so the destructor neither kills nor waits again.
        // The readers end by themselves once the pipes' write ends close at the child's exit.
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        m_outReader.join();
        m_errReader.join();
        // A normal exit gives its status, 0 to 255. A signal gives its number negated, so SIGKILL
        // reads as -9.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::string Out() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out;
    }
    std::string Err() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_err;
    }

private:
    // The caller must hold m_mutex. A line counts once its newline has arrived.
    size_t LinesLocked() const { return static_cast<size_t>(std::count(m_out.begin(), m_out.end(), '\n')); }
    void Drain(int fd, std::string& into) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // Zero is end of file and a negative result is an error; either ends the drain.
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(m_mutex);
            into.append(buffer, static_cast<size_t>(n));
            // Wakes any WaitLines or WaitErr so it rechecks its condition against the new text.
            m_changed.notify_all();
        }
        close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted after the last append, so a waiter that sees both pipes closed also sees all the
        // output.
        ++m_closed;
        m_changed.notify_all();
    }

    pid_t m_pid = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out, m_err;
    // How many of the two pipes have reached end of file; 2 means no more output can come.
    int m_closed = 0;
    std::thread m_outReader, m_errReader;
};

// What Run collects from a finished child: its exit code as Wait gives it, and all of stdout and
// stderr.
struct Ran {
    int code = 0;
    std::string out, err;
};

// One report row by its column names.
using ReportRow = std::map<std::string, std::string>;

// The station range MakeStation writes, begin inclusive and end exclusive: 00:11:22:33:44:00 up to
// 00:11:22:33:45:00, or 256 MACs. Every MAC in it starts with 00:11:22:33:, which
// ExpectEveryMacAccountedFor relies on.
constexpr MacAddress kBegin{{0x00, 0x11, 0x22, 0x33, 0x44, 0x00}};
constexpr MacAddress kEnd{{0x00, 0x11, 0x22, 0x33, 0x45, 0x00}};

class KorvoCliTest : public ::testing::Test {
protected:
    // Children inherit the environment at spawn, so --password-env KORVO_TEST_PW gives them the
    // devices' password "secret". The last argument overwrites any value already there.
    void SetUp() override { ::setenv("KORVO_TEST_PW", "secret", 1); }
    void TearDown() override {
        // Stops every device the test started, so none keeps serving after the fixture.
        for (auto& device : m_devices) device->Stop();
    }

    // A device on loopback with a MAC of its own outside the range.
    devsim::Device& StartDevice(const std::string& type, std::map<std::string, std::string> behaviour = {}) {
        devsim::DeviceConfig config;
        config.name = type + "-" + std::to_string(m_devices.size());
        config.type = type;
        config.user = "admin";
        config.password = "secret";
        char mac[18];
        // The MAC comes from the device's index in m_devices, so the third device gets
        // 02:00:00:00:00:02. It can clash neither with another device of the fixture nor with the
        // 00:11:22:33: range.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", static_cast<int>(m_devices.size() >> 8),
                      static_cast<int>(m_devices.size() & 255));
        config.mac = mac;
        config.behaviour = std::move(behaviour);
        // NVR gets the NVR emulation, and every other type, DVR included, gets the SDK device. The
        // device lives on the heap, so the reference returned stays valid as m_devices grows.
        m_devices.push_back(type == "NVR" ? devsim::MakeNvrDevice(config, m_events.Sink())
                                          : devsim::MakeSdkDevice(config, m_events.Sink()));
        std::string error;
        // A device that fails to start is recorded as a failure but still returned, so the test
        // carries on and reports what follows.
        EXPECT_TRUE(m_devices.back()->Start(&error)) << error;
        return *m_devices.back();
    }
    size_t EventsWith(const std::string& part) const {
        size_t n = 0;
        // Adds one for each event holding `part`. Tests take a count before starting a child, then
        // wait for that count plus what they expect.
        for (const std::string& event : m_events.Events()) n += event.find(part) != std::string::npos;
        return n;
    }
    // The same address:port key that Report builds from the report's address and port columns.
    static std::string Where(devsim::Device& device) { return "127.0.0.1:" + std::to_string(device.Port()); }
    static std::string MacOf(devsim::Device& device) {
        std::string mac = device.State().mac;
        // Upper-cased so it compares with MacToUpperHex and with the MACs the report writes.
        for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return mac;
    }

    // A station folder: Account.ini with the range [begin, end).
    std::string MakeStation(const std::string& name, MacAddress begin = kBegin, MacAddress end = kEnd) {
        // Each call gets its own folder under the test's temporary directory, so stations within
        // one test never share a ledger or an Account.ini.
        const std::filesystem::path folder = m_dir.Path() / name;
        std::filesystem::create_directories(folder);
        const std::string settings = (folder / "Account.ini").string();
        // The range's end is written first, then its begin. A test can later move the begin with
        // StoreBeginMac to shrink or empty the range.
        EXPECT_TRUE(StoreSettingsAtClose(settings, 0, "", "", "", end));
        EXPECT_TRUE(StoreBeginMac(settings, begin));
        return folder.string();
    }
    // A batch file of `rows`, each "TYPE,address,port,user,password,sn".
    std::string WriteBatch(const std::string& station, const std::vector<std::string>& rows,
                           const std::string& header = "type,address,port,user,password,sn") {
        // The header defaults to the six columns Row fills. A caller may pass another header whose
        // rows it writes itself.
        std::string text = header + "\n";
        for (const std::string& row : rows) text += row + "\n";
        // The file name never changes, so a later call overwrites the earlier batch in place; the
        // resume check in the first test relies on this to change the file a report names.
        const std::string path = station + "/rack.csv";
        korvo::testing::WriteFile(path, text);
        return path;
    }
    static std::string Row(const char* type, devsim::Device& device, const std::string& sn,
                           const char* password = "secret") {
        // The password goes into the password column as plain text, so the row needs no
        // --password-env.
        return std::string(type) + ",127.0.0.1," + std::to_string(device.Port()) + ",admin," + password + "," + sn;
    }

    // Wait joins both readers before Out and Err are read, so the strings hold everything the
    // child wrote.
    static Ran Run(const std::vector<std::string>& args) {
        Child child(args);
        Ran ran;
        ran.code = child.Wait();
        ran.out = child.Out();
        ran.err = child.Err();
        return ran;
    }

    // The report's rows by "address:port".
    static std::map<std::string, ReportRow> Report(const std::string& path) {
        const CsvReadResult csv = ReadCsv(korvo::testing::ReadFile(path));
        EXPECT_TRUE(csv.errors.empty());
        std::map<std::string, ReportRow> rows;
        if (csv.records.empty()) return rows;
        const std::vector<std::string>& head = csv.records[0].fields;
        for (size_t i = 1; i < csv.records.size(); ++i) {
            ReportRow row;
            // A record shorter than the header gives only the columns it has. A missing column
            // then reads as empty through operator[].
            for (size_t c = 0; c < head.size() && c < csv.records[i].fields.size(); ++c) {
                row[head[c]] = csv.records[i].fields[c];
            }
            // Keyed like Where. A later record with the same key replaces the earlier one.
            rows[row["address"] + ":" + row["port"]] = row;
        }
        return rows;
    }

    static std::unique_ptr<ledger::LedgerStore> Ledger(const std::string& station) {
        // The station's SQLite ledger file. A failed open is recorded as a failure and gives
        // nullptr.
        auto store = ledger::OpenSqliteLedger(station + "/" + ledger::kLedgerFileName);
        EXPECT_TRUE(store.Ok());
        return store ? std::move(store.Value()) : nullptr;
    }
    static std::vector<ledger::Attempt> MacRows(const std::string& station,
                                                std::optional<ledger::Outcome> outcome = std::nullopt) {
        auto store = Ledger(station);
        ledger::AttemptFilter filter;
        filter.outcome = outcome;
        // With no outcome set, the filter lists every attempt. Only MAC items that carry a MAC are
        // kept.
        auto rows = store->List(filter);
        std::vector<ledger::Attempt> macs;
        for (const ledger::Attempt& row : rows.Value()) {
            if (row.item == ledger::Item::kMac && row.mac) macs.push_back(row);
        }
        return macs;
    }
    static bool LedgerClean(const std::string& station) {
        auto report = Ledger(station)->Check();
        // False both when Check itself fails and when its report is not clean.
        return report && report.Value().Clean();
    }

    // What must hold whatever happened to a run: every MAC of the range that
    // a device holds is used in the ledger (written or in doubt), no MAC is
    // on two devices, a MAC written is on the device its row names, and
    // every MAC in doubt names a device or was never handed to one.
    void ExpectEveryMacAccountedFor(const std::string& station) {
        EXPECT_TRUE(LedgerClean(station));
        // Each device's upper-case MAC, mapped to its address:port. A failed emplace means two
        // devices hold the same MAC.
        std::map<std::string, std::string> holder;  // MAC -> device
        for (auto& device : m_devices) {
            const std::string mac = MacOf(*device);
            EXPECT_TRUE(holder.emplace(mac, Where(*device)).second) << mac << " on two devices";
        }
        std::map<std::string, ledger::Outcome> used;
        for (const ledger::Attempt& row : MacRows(station)) {
            const std::string mac = MacToUpperHex(*row.mac);
            // No attempt may still be kTaken when the ledger is read here: each taken MAC must
            // have reached another outcome.
            EXPECT_NE(row.outcome, ledger::Outcome::kTaken) << mac;
            if (row.outcome == ledger::Outcome::kWritten) {
                EXPECT_EQ(holder[mac], row.device.address + ":" + std::to_string(row.device.port)) << mac;
            }
            // An empty device address marks a MAC that was taken but never sent, so no device may
            // hold it.
            if (row.outcome == ledger::Outcome::kInDoubt && row.device.address.empty()) {
                EXPECT_EQ(holder.count(mac), 0u) << mac << " never handed out, and on a device";
            }
            if (row.outcome == ledger::Outcome::kWritten || row.outcome == ledger::Outcome::kInDoubt) {
                used[mac] = row.outcome;
            }
        }
        for (const auto& [mac, where] : holder) {
            // Only MACs with the range's prefix are checked, since the devices' own 02:00:00:00:
            // MACs never came from the ledger.
            if (mac.rfind("00:11:22:33:", 0) == 0) {
                EXPECT_TRUE(used.count(mac)) << mac << " on " << where << " is free";
            }
        }
    }

    TempDir m_dir;
    devsim::EventRecorder m_events;
    std::vector<std::unique_ptr<devsim::Device>> m_devices;
};

// One batch of eleven rows, each meant to end in a different outcome. With --retries 1 the
// timed-out and unreachable rows get two attempts each, and the others end on their first. Exit
// code 1 and "4 of 11" come from the three ok rows plus the kept_device_mac one.
TEST_F(KorvoCliTest, EachFaultEndsInItsOwnOutcomeAndNoFailureUsesUpAMac) {
    const std::string station = MakeStation("station");
    // Two devices met before: one holds a MAC of the range, one an SN the next row asks for.
    devsim::Device& held = StartDevice("NVR");
    devsim::Device& snOwner = StartDevice("IPC");
    const std::vector<std::string> common = {"--station", station};
    // `set` gives the station's first MAC, kBegin, to `held`, which is why the later batch row for
    // it ends in kept_device_mac.
    Ran set = Run({"--station", station, "set", "--type", "nvr", "--address", "127.0.0.1", "--port",
                   std::to_string(held.Port()), "--user", "admin", "--password-env", "KORVO_TEST_PW", "--mac", "--sn",
                   "HELD-1"});
    ASSERT_EQ(set.code, 0) << set.out << set.err;
    EXPECT_EQ(set.out, "ok: MAC 00:11:22:33:44:00 written, SN written\n");
    // SN DUP-1 now sits on snOwner, so the batch row asking another device to take it is declined.
    set = Run({"--station", station, "set", "--type", "ipc", "--address", "127.0.0.1", "--port",
               std::to_string(snOwner.Port()), "--user", "admin", "--password-env", "KORVO_TEST_PW", "--sn", "DUP-1",
               "--json"});
    ASSERT_EQ(set.code, 0) << set.out << set.err;
    EXPECT_NE(set.out.find("\"outcome\":\"ok\""), std::string::npos) << set.out;

    struct Expect {
        const char* outcome;
        int attempts;
        bool macWritten, snWritten;
    };
    std::vector<std::pair<devsim::Device*, Expect>> expected;
    std::vector<std::string> rows;
    // Each added row is paired with its device and its expected result; the device's port is its
    // key in the report.
    const auto add = [&](const char* type, devsim::Device& device, const std::string& sn, Expect expect,
                         const char* password = "secret") {
        rows.push_back(Row(type, device, sn, password));
        expected.emplace_back(&device, expect);
    };
    add("NVR", StartDevice("NVR"), "SN-1", {"ok", 1, true, true});
    add("IPC", StartDevice("IPC"), "SN-2", {"ok", 1, true, true});
    add("DVR", StartDevice("DVR"), "SN-3", {"ok", 1, true, true});
    add("NVR", StartDevice("NVR", {{"refuse_login", "1"}}), "SN-4", {"login_refused", 1, false, false});
    add("IPC", StartDevice("IPC"), "SN-5", {"login_refused", 1, false, false}, "wrong");
    add("IPC", StartDevice("IPC", {{"refuse_mac", "1"}}), "SN-6", {"mac_refused", 1, false, true});
    add("NVR", StartDevice("NVR", {{"refuse_sn", "1"}}), "SN-7", {"sn_refused", 1, true, false});
    // A silent device never answers, so the 0.5-second --wait runs out on each of its two
    // attempts.
    add("NVR", StartDevice("NVR", {{"silent", "1"}}), "SN-8", {"timed_out", 2, false, false});
    devsim::Device& gone = StartDevice("IPC");
    gone.Stop();  // its port stays known, and closed
    // With nothing listening on the port, both attempts fail to connect.
    add("IPC", gone, "SN-9", {"unreachable", 2, false, false});
    add("NVR", held, "HELD-1", {"kept_device_mac", 1, false, true});
    add("IPC", StartDevice("IPC"), "DUP-1", {"sn_declined", 1, false, false});
    const std::string batch = WriteBatch(station, rows);
    const std::string report = station + "/report.csv";

    // --jobs 4 runs rows in parallel, so which range MAC reaches which device is not fixed. The
    // checks below go by what each device holds.
    const Ran ran = Run({"--station", station, "batch", batch, "--report", report, "--jobs", "4", "--retries", "1",
                         "--retry-pause", "0.05", "--wait", "0.5"});
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("NOT ALL OK: 4 of 11 devices ok, 7 FAILED"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("batch --resume " + report), std::string::npos) << ran.out;

    const std::string reportText = korvo::testing::ReadFile(report);
    EXPECT_EQ(reportText.find("secret"), std::string::npos) << "a password in the report";
    // The header line must not name a password column either, although the batch had one.
    EXPECT_EQ(reportText.substr(0, reportText.find('\n')).find("password"), std::string::npos);
    auto reported = Report(report);
    ASSERT_EQ(reported.size(), expected.size());
    // Collects every MAC written, starting with the one `set` wrote, so a MAC reported twice shows
    // up as a failed insert.
    std::set<std::string> written = {"00:11:22:33:44:00"};  // by `set`
    for (const auto& [device, expect] : expected) {
        ReportRow& row = reported[Where(*device)];
        SCOPED_TRACE(Where(*device) + " " + row["message"]);
        EXPECT_EQ(row["outcome"], expect.outcome);
        EXPECT_EQ(row["attempts"], std::to_string(expect.attempts));
        EXPECT_EQ(!row["mac_written"].empty(), expect.macWritten);
        EXPECT_EQ(!row["sn_written"].empty(), expect.snWritten);
        if (expect.macWritten) {
            EXPECT_EQ(MacOf(*device), row["mac_written"]);
            EXPECT_TRUE(written.insert(row["mac_written"]).second) << "written twice";
        } else if (device != &held && device != &gone) {
            EXPECT_EQ(MacOf(*device).rfind("02:00:00:00:", 0), 0u) << "the device keeps its own MAC";
        }
    }
    // No failure used a MAC up: the ledger holds only the written ones, and the
    // next device gets the lowest MAC no device took (the one refused above).
    EXPECT_EQ(MacRows(station, ledger::Outcome::kWritten).size(), written.size());
    EXPECT_TRUE(MacRows(station, ledger::Outcome::kInDoubt).empty());
    EXPECT_TRUE(MacRows(station, ledger::Outcome::kTaken).empty());
    EXPECT_TRUE(LedgerClean(station));
    // Scans up from kBegin past the written MACs. If 44:00, 44:01, 44:03, 44:04 and 44:05 were
    // written and 44:02 was refused, the first free MAC is 44:02, and Account.ini's begin must now
    // hold it.
    uint64_t firstFree = MacToNumber(kBegin);
    while (written.count(MacToUpperHex(MacFromNumber(firstFree)))) ++firstFree;
    EXPECT_EQ(LoadAccountSettings(station + "/Account.ini").macBegin, MacFromNumber(firstFree));

    // --resume runs exactly the devices that were not ok, and its report holds them all.
    std::map<devsim::Device*, size_t> before;
    // Request counts before the resume, so any device asked again shows a longer log.
    for (const auto& [device, expect] : expected) before[device] = device->RequestLog().size();
    const std::string report2 = station + "/report2.csv";
    // --retries 0 gives each rerun row one attempt. The faults are unchanged, so the code stays 1.
    const Ran resumed = Run({"--station", station, "batch", "--resume", report, "--report", report2, "--retries", "0",
                             "--wait", "0.5"});
    EXPECT_EQ(resumed.code, 1) << resumed.out << resumed.err;
    EXPECT_EQ(Report(report2).size(), expected.size());
    // gone is skipped by the check below: its port is closed, so a rerun can leave no request in
    // its log.
    for (const auto& [device, expect] : expected) {
        SCOPED_TRACE(Where(*device));
        const bool done = std::string(expect.outcome) == "ok" || std::string(expect.outcome) == "kept_device_mac";
        if (done) {
            EXPECT_EQ(device->RequestLog().size(), before[device]) << "a device that was ok was asked again";
        } else if (device != &gone) {
            EXPECT_GT(device->RequestLog().size(), before[device]) << "not run again";
        }
    }
    EXPECT_TRUE(LedgerClean(station));

    // A batch file whose rows now name other devices is not resumed blindly.
    std::reverse(rows.begin(), rows.end());
    WriteBatch(station, rows);
    const Ran changed = Run({"--station", station, "batch", "--resume", report2});
    EXPECT_EQ(changed.code, 2) << changed.out << changed.err;
    EXPECT_NE(changed.err.find("has changed since the report"), std::string::npos) << changed.err;
}

// Each case runs in a fresh station. The expected code separates usage or input faults (2), device
// failures (1), a range used up (4) and an unusable ledger (3) from success (0), and `touches`
// says whether any device may see a request.
TEST_F(KorvoCliTest, ExitCodesTellWhatKindOfEndItWas) {
    devsim::Device& nvr = StartDevice("NVR");
    devsim::Device& ipc = StartDevice("IPC");
    devsim::Device& dvr = StartDevice("DVR");
    devsim::Device& refusing = StartDevice("NVR", {{"refuse_login", "1"}});
    struct Case {
        const char* name;
        std::vector<std::string> rows;  // empty: the arguments say it all
        std::function<void(const std::string& station)> prepare;
        std::vector<std::string> args;  // after --station DIR
        int code;
        const char* says;  // in the output or the errors
        bool touches;      // whether any device is asked
    };
    const std::string okRow = Row("NVR", nvr, "SN-1");
    const Case cases[] = {
        {"all ok", {okRow, Row("IPC", ipc, "SN-2")}, nullptr, {"batch", "@"}, 0, "ALL OK: 2 of 2", true},
        {"a bad row",
         {okRow, "NVR,127.0.0.1,99999,admin,secret,SN-3"},
         nullptr,
         {"batch", "@"},
         2,
         "rack.csv: row 3, column port",
         false},
        {"the range used up before the start",
         {okRow},
         [](const std::string& station) { EXPECT_TRUE(StoreBeginMac(station + "/Account.ini", kEnd)); },
         {"batch", "@"},
         4,
         "MAC addresses has been completed",
         false},
        {"the range running out on the way",
         {Row("NVR", nvr, "SN-1"), Row("IPC", ipc, "SN-2"), Row("DVR", dvr, "SN-3")},
         [](const std::string& station) {
             // Leaves two MACs, end minus 2 and end minus 1, for three devices. With --jobs 1 the
             // third row finds the range empty, hence one range_exhausted.
             EXPECT_TRUE(StoreBeginMac(station + "/Account.ini", MacFromNumber(MacToNumber(kEnd) - 2)));
         },
         {"batch", "@", "--jobs", "1"},
         4,
         "range_exhausted 1",
         true},
        {"a ledger that is no database",
         {okRow},
         [](const std::string& station) {
             // A ledger file of plain text, which SQLite cannot open as a database.
             korvo::testing::WriteFile(station + "/" + ledger::kLedgerFileName, "not a database at all");
         },
         {"batch", "@"},
         3,
         "the ledger cannot be used",
         false},
        {"no Account.ini", {okRow}, [](const std::string& station) {
             // Without Account.ini the run must stop with code 2 before any device is asked.
             std::filesystem::remove(station + "/Account.ini");
         }, {"batch", "@"}, 2, "no Account.ini", false},
        {"batch without a file", {}, nullptr, {"batch"}, 2, "needs FILE or --resume", false},
        {"set without anything to write",
         {},
         nullptr,
         {"set", "--type", "nvr", "--address", "127.0.0.1", "--port", "80", "--user", "admin", "--password-env", "X"},
         2,
         "set needs --mac, --sn or --lens",
         false},
        {"a password file that is not there", {"type,address,port,user,sn", "NVR,127.0.0.1,80,admin,SN"}, nullptr,
         {"batch", "@", "--password-file", "/nonexistent/pw"}, 2, "cannot read the password file", false},
        {"set to a device that refuses the login",
         {},
         nullptr,
         {"set", "--type", "nvr", "--address", "127.0.0.1", "--port", std::to_string(refusing.Port()), "--user",
          "admin", "--password-env", "KORVO_TEST_PW", "--mac"},
         1,
         "login_refused: nothing written",
         true},
        {"help", {}, nullptr, {"batch", "--help"}, 0, "Example:", false},
        {"version", {}, nullptr, {"--version"}, 0, "korvo-cli ", false},
    };
    // n gives each case its own station folder, so one case's changes to the ledger or Account.ini
    // can't reach the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string station = MakeStation("station-" + std::to_string(n++));
        std::vector<std::string> args = {"--station", station};
        std::string batch;
        if (!c.rows.empty()) {
            // A first row that starts with "type," is taken as the header and the rest as rows, as
            // in the password-file case, whose header has no password column.
            const bool ownHeader = c.rows[0].rfind("type,", 0) == 0;
            batch = ownHeader ? WriteBatch(station, {c.rows.begin() + 1, c.rows.end()}, c.rows[0])
                              : WriteBatch(station, c.rows);
        }
        // prepare runs after the batch is written and before the run, to alter the station.
        if (c.prepare) c.prepare(station);
        // "@" stands for the batch file's path.
        for (const std::string& arg : c.args) args.push_back(arg == "@" ? batch : arg);
        std::map<devsim::Device*, size_t> before;
        // touched compares every device's request count before and after, so a case that must not
        // reach devices fails if any device was asked.
        for (auto& device : m_devices) before[device.get()] = device->RequestLog().size();
        const Ran ran = Run(args);
        EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
        EXPECT_NE((ran.out + ran.err).find(c.says), std::string::npos) << ran.out << ran.err;
        bool touched = false;
        for (auto& device : m_devices) touched |= device->RequestLog().size() != before[device.get()];
        EXPECT_EQ(touched, c.touches);
    }
}

// The first SIGINT lets running devices finish and starts no more; the second cuts off writes in
// flight. Exit code 130 is 128 plus SIGINT's signal number.
TEST_F(KorvoCliTest, CtrlCStartsNoMoreDevicesAndASecondCancelsThoseInFlight) {
    {
        SCOPED_TRACE("once: the devices in flight finish, the others are never touched");
        const std::string station = MakeStation("once");
        std::vector<std::string> rows;
        // 200 ms per answer keeps devices busy long enough for the interrupt to land while some
        // rows are still unstarted.
        for (int i = 0; i < 6; ++i) rows.push_back(Row("NVR", StartDevice("NVR", {{"slow_ms", "200"}}), "SN-" + std::to_string(i)));
        const std::string report = station + "/report.csv";
        Child child({"--station", station, "batch", WriteBatch(station, rows), "--report", report, "--jobs", "2"});
        ASSERT_TRUE(child.WaitLines(1)) << child.Err();  // a device has ended
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(), 130) << child.Out() << child.Err();
        EXPECT_NE(child.Out().find("(INTERRUPTED)"), std::string::npos) << child.Out();
        auto reported = Report(report);
        ASSERT_EQ(reported.size(), 6u);  // the ones never started too, for --resume
        int ok = 0, notStarted = 0;
        for (auto& device : m_devices) {
            ReportRow& row = reported[Where(*device)];
            if (row["outcome"] == "ok") {
                ++ok;
                EXPECT_EQ(MacOf(*device), row["mac_written"]);
            } else {
                EXPECT_EQ(row["outcome"], "cancelled");
                // Rows that never started are cancelled with no attempt, and their devices saw no
                // request at all.
                EXPECT_EQ(row["attempts"], "0");
                EXPECT_TRUE(device->RequestLog().empty());
                ++notStarted;
            }
        }
        // At least one ok shows the running devices were let finish. At least one unstarted row
        // shows the interrupt stopped new starts.
        EXPECT_GE(ok, 1);
        EXPECT_GE(notStarted, 1);
        EXPECT_TRUE(MacRows(station, ledger::Outcome::kInDoubt).empty());
        ExpectEveryMacAccountedFor(station);
    }
    // Destroys the first part's devices, so the second part's loops over m_devices see only its
    // own four.
    m_devices.clear();
    {
        SCOPED_TRACE("twice: the MAC writes in flight are cut off and stay in doubt, and settle decides them");
        const std::string station = MakeStation("twice");
        std::vector<std::string> rows;
        // 3000 ms per answer keeps each MAC write waiting long after the device has received it.
        for (int i = 0; i < 4; ++i) rows.push_back(Row("NVR", StartDevice("NVR", {{"slow_ms", "3000"}}), "SN-" + std::to_string(i)));
        const std::string report = station + "/report.csv";
        const size_t setsBefore = EventsWith("set mac");
        Child child({"--station", station, "batch", WriteBatch(station, rows), "--report", report, "--jobs", "4"});
        // Each device has taken its MAC and holds the answer back.
        ASSERT_TRUE(m_events.WaitFor("set mac", setsBefore + 4, 20s));
        // The MACs in flight are in doubt in the ledger: settle leaves them to the run.
        const Ran early = Run({"--station", station, "settle", "--password-env", "KORVO_TEST_PW"});
        // settle ends with code 1 and names the running batch as the reason.
        EXPECT_EQ(early.code, 1) << early.out << early.err;
        EXPECT_NE(early.err.find("settle once it has ended"), std::string::npos) << early.err;
        child.Signal(SIGINT);
        // Signals of one kind do not queue: the second is sent once the first was taken.
        ASSERT_TRUE(child.WaitErr("Ctrl+C again cancels")) << child.Err();
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(), 130) << child.Out() << child.Err();
        auto reported = Report(report);
        ASSERT_EQ(reported.size(), 4u);
        // The writes were cut off before the devices answered, so every row is in_doubt and none
        // counts as written.
        for (auto& device : m_devices) EXPECT_EQ(reported[Where(*device)]["outcome"], "in_doubt");
        ASSERT_EQ(MacRows(station, ledger::Outcome::kInDoubt).size(), 4u);
        ExpectEveryMacAccountedFor(station);

        // A dry run asks and records nothing.
        Ran settle = Run({"--station", station, "settle", "--password-env", "KORVO_TEST_PW", "--dry-run", "--wait", "8"});
        EXPECT_EQ(settle.code, 0) << settle.out << settle.err;
        EXPECT_NE(settle.out.find("WOULD DECIDE"), std::string::npos) << settle.out;
        EXPECT_EQ(MacRows(station, ledger::Outcome::kInDoubt).size(), 4u);

        // One device is gone: its MAC stays in doubt; the others hold theirs.
        devsim::Device& gone = *m_devices.back();
        gone.Stop();
        settle = Run({"--station", station, "settle", "--password-env", "KORVO_TEST_PW", "--wait", "8"});
        // Code 1 because one MAC is still in doubt. The other three devices hold theirs, so settle
        // records them as written.
        EXPECT_EQ(settle.code, 1) << settle.out << settle.err;
        const auto doubt = MacRows(station, ledger::Outcome::kInDoubt);
        ASSERT_EQ(doubt.size(), 1u) << settle.out;
        EXPECT_EQ(doubt[0].device.port, gone.Port());
        EXPECT_EQ(MacRows(station, ledger::Outcome::kWritten).size(), 3u) << settle.out;
        ExpectEveryMacAccountedFor(station);
    }
}

// SIGKILL at random moments: whenever the program dies, every MAC it took is
// written, free again or in doubt, none is on two devices; `settle` then
// decides each MAC in doubt from what its device holds (one whose device is
// gone stays in doubt), and --resume brings every device to ok.
TEST_F(KorvoCliTest, KilledAtRandomMomentsEveryMacIsAccountedForAndSettleAndResumeFinishTheJob) {
    // The fixed seed makes every round's device speeds and kill moments repeat from run to run.
    std::mt19937 random(20261213);
    constexpr int kRounds = 8;
    int inDoubtSent = 0, inDoubtAhead = 0;  // what the kills left for settle
    bool stoppedOne = false;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_devices.clear();
        const std::string station = MakeStation("round-" + std::to_string(round));
        std::vector<std::string> rows;
        for (int i = 0; i < 8; ++i) {
            // Rows 0, 3 and 6 are IPC and the rest are NVR; about half the NVRs answer 30 ms late.
            const char* type = i % 3 == 0 ? "IPC" : "NVR";
            std::map<std::string, std::string> behaviour;
            if (std::string(type) == "NVR" && random() % 2) behaviour["slow_ms"] = "30";
            rows.push_back(Row(type, StartDevice(type, behaviour), "SN-" + std::to_string(round) + "-" + std::to_string(i)));
        }
        // A ninth row that always refuses its MAC, so a run that finishes still ends with code 1.
        rows.push_back(Row("NVR", StartDevice("NVR", {{"refuse_mac", "1"}}), "SN-R"));
        const std::string report = station + "/report.csv";
        // Events from earlier rounds are counted first, so the wait below looks only at this
        // round's.
        const size_t already = m_events.Events().size();
        {
            Child child({"--station", station, "batch", WriteBatch(station, rows), "--report", report, "--jobs", "3",
                         "--json"});
            // The moment: when the devices have seen a random number of requests.
            const size_t moment = 1 + random() % 40;
            // An empty part matches every event. The result is not checked: if the run ends first,
            // the wait simply times out and the kill meets a finished child.
            m_events.WaitFor("", already + moment, 20s);
            child.Signal(SIGKILL);
            const int code = child.Wait();
            EXPECT_TRUE(code == -SIGKILL || code == 1) << code;  // it may have ended first
        }
        ExpectEveryMacAccountedFor(station);
        for (const ledger::Attempt& row : MacRows(station, ledger::Outcome::kInDoubt)) {
            // An empty device address means the MAC was taken but never sent; the two counts show
            // which window the kill hit.
            ++(row.device.address.empty() ? inDoubtAhead : inDoubtSent);
        }

        // The first time a MAC sent to a device is in doubt, that device is
        // gone before settle asks: its MAC stays in doubt.
        std::optional<uint16_t> gonePort;
        // Only the first round that leaves in doubt a MAC already sent to a device stops that
        // device, so settle's gone-device path is tried once.
        if (!stoppedOne) {
            for (const ledger::Attempt& row : MacRows(station, ledger::Outcome::kInDoubt)) {
                if (row.device.address.empty()) continue;
                for (auto& device : m_devices) {
                    // Each device has its own loopback port, so the port picks out exactly one
                    // device.
                    if (device->Port() == row.device.port) device->Stop();
                }
                gonePort = static_cast<uint16_t>(row.device.port);
                stoppedOne = true;
                break;
            }
        }
        const Ran settle = Run({"--station", station, "settle", "--password-env", "KORVO_TEST_PW", "--wait", "0.5",
                                "--free-unhanded"});
        EXPECT_EQ(settle.code, gonePort ? 1 : 0) << settle.out << settle.err;
        const auto left = MacRows(station, ledger::Outcome::kInDoubt);
        ASSERT_EQ(left.size(), gonePort ? 1u : 0u) << settle.out;
        if (gonePort) {
            EXPECT_EQ(left[0].device.port, *gonePort);
        }
        ExpectEveryMacAccountedFor(station);

        // A kill before the report was written leaves nothing to resume. A round with a stopped
        // device skips the resume, since that device no longer answers.
        if (!gonePort && std::filesystem::exists(report) && !Report(report).empty()) {
            const Ran resumed = Run({"--station", station, "batch", "--resume", report, "--report",
                                     station + "/report2.csv"});
            EXPECT_EQ(resumed.code, 1) << resumed.out << resumed.err;  // the device refusing its MAC
            for (auto& [where, row] : Report(station + "/report2.csv")) {
                // Every row ends settled: written now, kept from before, or the refusing device's
                // mac_refused.
                EXPECT_TRUE(row["outcome"] == "ok" || row["outcome"] == "kept_device_mac" ||
                            row["outcome"] == "mac_refused")
                    << where << " " << row["outcome"] << " " << row["message"];
            }
            ExpectEveryMacAccountedFor(station);
        }
    }
    // The kills did land between a take and its outcome.
    EXPECT_GT(inDoubtSent, 0);
    EXPECT_GT(inDoubtAhead, 0);
    EXPECT_TRUE(stoppedOne);
    // Printed so that the log shows how the kills fell across the two windows.
    std::printf("in doubt after the kills: %d sent to a device, %d never handed out\n", inDoubtSent, inDoubtAhead);
}

// A resumed batch reads first the devices whose MAC the run before left in
// doubt: one that holds it keeps it (kept_device_mac, no second MAC), and
// its MAC is settled as written; one that holds another has it freed and
// gets a MAC as any device does.
TEST_F(KorvoCliTest, AResumedBatchSettlesByReadingBeforeItGivesAnyMac) {
    const std::string station = MakeStation("resume");
    // The test expects the ledger to hand out these two in order: kBegin to holds, then the next
    // MAC to lost.
    const MacAddress inDoubtHeld = kBegin;
    const MacAddress inDoubtLost = MacFromNumber(MacToNumber(kBegin) + 1);
    // lost keeps its own 02:00:00:00: MAC, so it does not hold what the ledger sent it.
    devsim::Device& lost = StartDevice("IPC");
    {
        // It took its MAC before the run before was killed.
        devsim::DeviceConfig config;
        config.name = "holds";
        config.type = "NVR";
        config.user = "admin";
        config.password = "secret";
        // holds already carries kBegin, as if the killed run's write had reached it.
        config.mac = MacToUpperHex(inDoubtHeld);
        m_devices.push_back(devsim::MakeNvrDevice(config, m_events.Sink()));
        std::string error;
        ASSERT_TRUE(m_devices.back()->Start(&error)) << error;
    }
    devsim::Device& holds = *m_devices.back();
    {
        // The run before: both MACs sent, then the program died.
        auto store = ledger::OpenSqliteLedger(station + "/" + ledger::kLedgerFileName);
        ASSERT_TRUE(store.Ok());
        // holds comes first, so it takes kBegin and lost takes the next MAC. Each attempt is then
        // marked in doubt, as a kill after sending would leave it.
        for (devsim::Device* device : {&holds, &lost}) {
            ledger::DeviceRef ref;
            ref.deviceType = device == &holds ? "NVR" : "IPC";
            ref.address = "127.0.0.1";
            ref.port = device->Port();
            auto taken = store.Value()->TakeMacs({kBegin, kEnd}, 1, ref);
            ASSERT_TRUE(taken.Ok());
            ledger::OutcomeUpdate update;
            update.outcome = ledger::Outcome::kInDoubt;
            ASSERT_TRUE(store.Value()->SetOutcome(taken.Value().taken.at(0).id, update).Ok());
        }
    }
    // Empty SN cells, so each row asks only for a MAC, through mac's default.
    const std::string batch = WriteBatch(station, {Row("NVR", holds, ""), Row("IPC", lost, "")});
    const std::string before = station + "/before.csv";
    korvo::testing::WriteFile(before, "batch_file,batch_row,outcome\n" + batch + ",2,in_doubt\n" + batch +
                                          ",3,in_doubt\n");
    const Ran resumed = Run({"--station", station, "batch", "--resume", before, "--report", station + "/after.csv",
                             "--password-env", "KORVO_TEST_PW"});
    // Both rows end well: holds keeps the MAC it has, and lost gets a fresh one.
    EXPECT_EQ(resumed.code, 0) << resumed.out << resumed.err;
    const auto report = Report(station + "/after.csv");
    EXPECT_EQ(report.at(Where(holds)).at("outcome"), "kept_device_mac");
    EXPECT_EQ(report.at(Where(lost)).at("outcome"), "ok");
    EXPECT_EQ(MacOf(holds), MacToUpperHex(inDoubtHeld));
    EXPECT_TRUE(MacRows(station, ledger::Outcome::kInDoubt).empty());
    // The MAC held is written, once; the one lost was freed (the begin had
    // passed it when the station opened: a gap, never a duplicate), and the
    // device that lost it got a new one.
    std::set<std::string> written;
    for (const ledger::Attempt& row : MacRows(station, ledger::Outcome::kWritten)) written.insert(MacToUpperHex(*row.mac));
    EXPECT_EQ(written, (std::set<std::string>{MacToUpperHex(inDoubtHeld), MacOf(lost)}));
    EXPECT_NE(MacOf(lost), MacToUpperHex(inDoubtHeld));
    // The ledger's rows for kBegin + 1; the first of them must be resolved as free.
    ledger::AttemptFilter freed;
    freed.mac = inDoubtLost;
    auto rows = Ledger(station)->List(freed);
    ASSERT_TRUE(rows.Ok());
    ASSERT_FALSE(rows.Value().empty());
    EXPECT_EQ(rows.Value().front().resolution, ledger::Resolution::kFree);
}

// The station's input rules, one table through `set` and `batch`: each input
// is refused before any device is asked, in the station's words (the window
// shows the same).
TEST_F(KorvoCliTest, InputThatBreaksAStationRuleIsRefusedWithTheSameWordsBySetAndBatch) {
    devsim::Device& ipc = StartDevice("IPC");
    devsim::Device& nvr = StartDevice("NVR");
    struct Case {
        const char* name;
        const char* type;
        devsim::Device* device;
        std::string address;
        std::string sn;
        const char* column;
    };
    const Case cases[] = {
        {"only blanks", "IPC", &ipc, "127.0.0.1", "   ", "sn"},
        {"a line break", "NVR", &nvr, "127.0.0.1", "SN\nTWO", "sn"},
        {"a tab", "IPC", &ipc, "127.0.0.1", "SN\tTWO", "sn"},
        {"too long for the SDK's record", "IPC", &ipc, "127.0.0.1", std::string(64, 'S'), "sn"},
        {"too long for a command's path", "NVR", &nvr, "127.0.0.1", std::string(3000, 'S'), "sn"},
        {"no device address", "NVR", &nvr, "0.0.0.0", "SN-1", "address"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station::DeviceRequest request;
        request.type = DeviceTypeFromText(c.type);
        request.address = ParseIpv4(c.address);
        request.port = std::to_string(c.device->Port());
        request.sn = c.sn;
        request.setMac = request.setSn = true;
        // CheckInput gives the station's own fault and words. Each case must have one, and the CLI
        // must repeat it word for word.
        const auto fault = station::CheckInput(request);
        ASSERT_TRUE(fault);
        const std::string station = MakeStation("input-" + std::to_string(n++));
        std::string type = c.type;
        // `set` is given the type in lower case.
        for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

        const Ran set = Run({"--station", station, "set", "--type", type, "--address", c.address, "--port",
                             request.port, "--user", "admin", "--password-env", "KORVO_TEST_PW", "--mac", "--sn", c.sn});
        // Code 2, and stderr holds exactly the station's English words after the program's prefix.
        EXPECT_EQ(set.code, 2) << set.out << set.err;
        EXPECT_EQ(set.err, "korvo-cli: " + fault->words.en + "\n");

        // The SN is quoted with inner quotes doubled, so a line break or tab stays inside one CSV
        // cell.
        std::string sn = "\"";
        for (char ch : c.sn) sn += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        const std::string row = std::string(c.type) + "," + c.address + "," + request.port + ",admin,secret," + sn + "\"";
        const Ran batch = Run({"--station", station, "batch", WriteBatch(station, {row})});
        EXPECT_EQ(batch.code, 2) << batch.out << batch.err;
        EXPECT_NE(batch.err.find(std::string("row 2, column ") + c.column + ": " + fault->words.en), std::string::npos)
            << batch.err;
    }
    // `set --sn ""` asks for an SN and gives none (a batch's empty cell means none).
    station::DeviceRequest empty;
    // setSn with no SN: an empty --sn asks for an SN yet gives none, which CheckInput refuses.
    empty.type = DeviceType::kIpc;
    empty.address = ParseIpv4("127.0.0.1");
    empty.port = std::to_string(ipc.Port());
    empty.setSn = true;
    const auto fault = station::CheckInput(empty);
    ASSERT_TRUE(fault);
    const Ran set = Run({"--station", MakeStation("input-empty"), "set", "--type", "ipc", "--address", "127.0.0.1",
                         "--port", empty.port, "--user", "admin", "--password-env", "KORVO_TEST_PW", "--sn", ""});
    EXPECT_EQ(set.code, 2) << set.out << set.err;
    EXPECT_EQ(set.err, "korvo-cli: " + fault->words.en + "\n");
    // No case reached a device, because every refusal came before any request.
    EXPECT_TRUE(ipc.RequestLog().empty());
    EXPECT_TRUE(nvr.RequestLog().empty());
}

// A station whose Account.ini holds only the three lines of a shared range
// (no range of its own) draws the MACs of `set` and `batch` from the
// database, its rows reach the database by the time the program ends, and
// `settle` runs on it.
TEST_F(KorvoCliTest, AStationOfOnlyASharedRangeRunsSetBatchAndSettle) {
    std::string error;
    auto* server = ledger::pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = ledger::pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    // A range of 0x100 MACs starting at kShared, held in the database rather than in Account.ini.
    constexpr uint64_t kShared = 0x001122335000;
    ASSERT_EQ(ledger::pgtesting::CreateRange(connection, "line-1", kShared, kShared + 0x100), "");
    const std::string station = (m_dir.Path() / "shared").string();
    std::filesystem::create_directories(station);
    // Only the ledger section, holding a connection and the range's name, with no begin or end of
    // the station's own.
    korvo::testing::WriteFile(station + "/Account.ini", "[LEDGER]\nCONNECTION=" + connection + "\nRANGE=line-1\n");
    devsim::Device& single = StartDevice("NVR");
    const Ran set = Run({"--station", station, "set", "--type", "nvr", "--address", "127.0.0.1", "--port",
                         std::to_string(single.Port()), "--user", "admin", "--password-env", "KORVO_TEST_PW", "--mac"});
    ASSERT_EQ(set.code, 0) << set.out << set.err;
    std::vector<std::string> rows;
    for (int i = 0; i < 6; ++i) {
        const char* type = i % 2 ? "IPC" : "NVR";
        rows.push_back(Row(type, StartDevice(type), "SHARED-" + std::to_string(i)));
    }
    const Ran ran = Run({"--station", station, "batch", WriteBatch(station, rows), "--jobs", "4", "--report",
                         station + "/report.csv"});
    // --jobs 4 lets several rows draw MACs from the database at once.
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    const Ran settle = Run({"--station", station, "settle", "--password-env", "KORVO_TEST_PW"});
    EXPECT_EQ(settle.code, 0) << settle.out << settle.err;
    EXPECT_NE(settle.out.find("No MAC is in doubt."), std::string::npos) << settle.out;

    std::set<std::string> onDevices;
    // Every MAC must lie in [kShared, kShared + 0x100). The set's size matching m_devices shows
    // that no two devices share a MAC.
    for (auto& device : m_devices) {
        const auto mac = ParseMacText(device->State().mac);
        ASSERT_TRUE(mac) << device->State().mac;
        EXPECT_GE(MacToNumber(*mac), kShared);
        EXPECT_LT(MacToNumber(*mac), kShared + 0x100);
        onDevices.insert(MacOf(*device));
    }
    EXPECT_EQ(onDevices.size(), m_devices.size());

    ledger::PgLedgerOptions options;
    options.connection = connection;
    options.readOnly = true;
    // Opened read-only on its own connection, so what it lists is what the programs left in the
    // database after they ended.
    auto line = ledger::OpenPgLedger(options);
    ASSERT_TRUE(line.Ok()) << line.Error().message;
    ledger::AttemptFilter written;
    written.outcome = ledger::Outcome::kWritten;
    auto shared = line.Value()->List(written);
    ASSERT_TRUE(shared.Ok()) << shared.Error().message;
    std::set<std::string> inDatabase, stations;
    for (const ledger::Attempt& row : shared.Value()) {
        if (row.item != ledger::Item::kMac || !row.mac) continue;
        stations.insert(row.station);
        inDatabase.insert(MacToUpperHex(*row.mac));
    }
    // The written MAC rows match the devices' MACs exactly: all seven reached the database, with
    // none extra.
    EXPECT_EQ(inDatabase, onDevices);
    EXPECT_EQ(stations.size(), 1u);  // the host's name: [LEDGER] names none
}

// Labels from the command line: a batch prints one label per unit the device
// took, holding the ledger's MAC and SN, none for a failed write; a printer
// out of paper keeps them waiting on disk, and the next run prints each once.
TEST_F(KorvoCliTest, BatchPrintsOneLabelPerUnitAndWaitingLabelsPrintOnceAtTheNextRun) {
    // Port 0 lets the printer take any free port, which is then read back with Port().
    devsim::EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    const std::string station = MakeStation("labels");
    ASSERT_TRUE(WriteProfileText(station + "/Account.ini", "LABEL", "PRINTER", "127.0.0.1"));
    ASSERT_TRUE(WriteProfileText(station + "/Account.ini", "LABEL", "PORT", std::to_string(printer.Port())));
    // True when a ZPL field's data is exactly `field`, between ^FD and ^FS.
    const auto labelHolds = [](const std::string& zpl, const std::string& field) {
        return zpl.find("^FD" + field + "^FS") != std::string::npos;
    };

    const std::string batch = WriteBatch(station, {Row("IPC", StartDevice("IPC"), "LBL-1"),
                                                   Row("NVR", StartDevice("NVR"), "LBL-2"),
                                                   Row("NVR", StartDevice("NVR", {{"refuse_mac", "1"}}), "LBL-3")});
    // --retries 0 gives the refusing device one try, and its failure makes the code 1.
    Ran ran = Run({"--station", station, "batch", batch, "--report", station + "/r1.csv", "--retries", "0"});
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    std::vector<std::string> labels = printer.Labels();
    ASSERT_EQ(labels.size(), 2u) << ran.err;
    std::map<std::string, std::string> snOfMac;
    auto store = Ledger(station);
    auto rows = store->List({});
    ASSERT_TRUE(rows.Ok());
    for (const ledger::Attempt& row : rows.Value()) {
        // Each written SN row that carries a MAC pairs the unit's MAC and SN as the ledger has
        // them.
        if (row.item == ledger::Item::kSn && row.outcome == ledger::Outcome::kWritten && row.mac) {
            snOfMac[MacToUpperHex(*row.mac)] = row.sn;
        }
    }
    ASSERT_EQ(snOfMac.size(), 2u);
    for (const auto& [mac, sn] : snOfMac) {
        // Each unit appears on exactly one label, holding both its MAC and its SN.
        EXPECT_EQ(std::count_if(labels.begin(), labels.end(),
                                [&](const std::string& zpl) { return labelHolds(zpl, mac) && labelHolds(zpl, sn); }),
                  1)
            << mac << " " << sn;
    }
    for (const auto& zpl : labels) EXPECT_FALSE(labelHolds(zpl, "LBL-3"));

    // Out of paper: the run tells it, and its labels wait.
    printer.SetFault(devsim::PrinterFault::kPaperOut);
    const std::string more = WriteBatch(station, {Row("IPC", StartDevice("IPC"), "LBL-4")});
    ran = Run({"--station", station, "batch", more, "--report", station + "/r2.csv", "--retries", "0"});
    // The run still ends with 0: the devices were fine, and the printer's fault only goes to
    // stderr.
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("paper out"), std::string::npos) << ran.err;
    EXPECT_EQ(printer.Labels().size(), 2u);

    // Paper loaded: a reprint prints what waited, then its copy, each once.
    printer.SetFault(devsim::PrinterFault::kNone);
    ran = Run({"--station", station, "label", "reprint", "LBL-1"});
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    labels = printer.Labels();
    // The two old labels, then the waiting LBL-4 label, then the reprint's copy of LBL-1, in that
    // order.
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_TRUE(labelHolds(labels[2], "LBL-4"));
    EXPECT_FALSE(labelHolds(labels[2], "COPY"));
    EXPECT_TRUE(labelHolds(labels[3], "LBL-1"));
    EXPECT_TRUE(labelHolds(labels[3], "COPY"));

    // The picture of a unit's label, found by its MAC.
    const std::string mac = snOfMac.begin()->first;
    ran = Run({"--station", station, "label", "preview", mac, "--out", station + "/label.png"});
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(snOfMac.begin()->second), std::string::npos) << ran.out;
    EXPECT_TRUE(std::filesystem::file_size(station + "/label.png") > 0);
    ran = Run({"--station", station, "label", "preview", "NO-SUCH", "--out", station + "/none.png"});
    // An unknown unit is an input fault, code 2.
    EXPECT_EQ(ran.code, 2) << ran.out << ran.err;
}

// The table of faulty devices every front end runs (the window's tests run
// it too): `set` and `batch` come to the same outcome and the same words for
// each, and a MAC counts as written only where the device holds it.
class FaultTableTest : public KorvoCliTest {
protected:
    // The words with the device's place and the MACs of the range taken
    // out: what `set` and `batch` say must then be the same.
    static std::string Plain(std::string words, const std::string& where) {
        // Every occurrence of the device's address:port becomes <device>, so the two runs'
        // different ports compare equal.
        for (size_t at = words.find(where); at != std::string::npos; at = words.find(where)) {
            words.replace(at, where.size(), "<device>");
        }
        // A MAC's text is 17 characters, as in 00:11:22:33:44:00. Each range MAC is replaced
        // whole, and the search resumes at the replacement, which holds no prefix.
        for (size_t at = words.find("00:11:22:33:"); at != std::string::npos; at = words.find("00:11:22:33:", at)) {
            words.replace(at, 17, "<mac>");
        }
        return words;
    }
    std::vector<std::unique_ptr<devsim::testing::FaultyDeviceRunning>> StartAll() {
        std::vector<std::unique_ptr<devsim::testing::FaultyDeviceRunning>> running;
        int index = 0;
        // One running device per table entry, each given the entry's index.
        for (const devsim::testing::FaultyDevice& fault : devsim::testing::FaultyDevices()) {
            std::string error;
            running.push_back(std::make_unique<devsim::testing::FaultyDeviceRunning>(
                fault, index++,
                [&](const devsim::DeviceConfig& config) {
                    // `runs` picks the emulation: NVR, or the SDK device for any other value.
                    return std::string(fault.runs) == "NVR" ? devsim::MakeNvrDevice(config, m_events.Sink())
                                                            : devsim::MakeSdkDevice(config, m_events.Sink());
                },
                &error));
            // Port 0 marks a device that did not start.
            EXPECT_NE(running.back()->Port(), 0) << fault.name << ": " << error;
        }
        return running;
    }
};

TEST_F(FaultTableTest, SetAndBatchGiveEachFaultTheSameOutcomeAndWords) {
    using devsim::testing::FaultyDevices;
    const auto& table = FaultyDevices();
    const std::string setStation = MakeStation("set");
    const std::string batchStation = MakeStation("batch");
    // Two sets of devices, so `set` and `batch` each meet a device no other run has touched.
    const auto forSet = StartAll();
    const auto forBatch = StartAll();

    std::vector<std::string> rows;
    for (size_t i = 0; i < table.size(); ++i) {
        // `chosen` is the type given to the CLI, while `runs` picked the emulation that was
        // started.
        rows.push_back(std::string(table[i].chosen) + ",127.0.0.1," + std::to_string(forBatch[i]->Port()) + "," +
                       devsim::testing::kFaultyUser + "," + table[i].password + "," +
                       devsim::testing::FaultySn(static_cast<int>(i)));
    }
    const std::string report = batchStation + "/report.csv";
    const Ran batch = Run({"--station", batchStation, "batch", WriteBatch(batchStation, rows), "--report", report,
                           "--jobs", "4", "--retries", "0", "--wait", "0.5"});
    EXPECT_EQ(batch.code, 1) << batch.out << batch.err;
    auto reported = Report(report);

    for (size_t i = 0; i < table.size(); ++i) {
        const devsim::testing::FaultyDevice& fault = table[i];
        SCOPED_TRACE(fault.name);
        std::string type = fault.chosen;
        std::transform(type.begin(), type.end(), type.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        ::setenv("KORVO_FAULTY_PW", fault.password, 1);
        // The variable is set before spawning, because the child gets the environment as it stands
        // at start.
        const Ran set = Run({"--station", setStation, "set", "--type", type, "--address", "127.0.0.1", "--port",
                             std::to_string(forSet[i]->Port()), "--user", devsim::testing::kFaultyUser,
                             "--password-env", "KORVO_FAULTY_PW", "--mac", "--sn", devsim::testing::FaultySn(static_cast<int>(i)),
                             "--wait", "0.5", "--json"});
        EXPECT_EQ(set.code, 1) << set.out << set.err;
        // Parsed without exceptions: bad JSON gives a discarded value, which fails is_object.
        const nlohmann::json one = nlohmann::json::parse(set.out, nullptr, false);
        ASSERT_TRUE(one.is_object()) << set.out << set.err;
        ReportRow& row = reported[forBatch[i]->Where()];

        EXPECT_EQ(one.value("outcome", ""), fault.outcome);
        EXPECT_EQ(row["outcome"], fault.outcome);
        const std::string setWords = one.value("message", "");
        EXPECT_NE(setWords.find(fault.says), std::string::npos) << setWords;
        EXPECT_NE(row["message"].find(fault.says), std::string::npos) << row["message"];
        // With places and MACs masked, both front ends must give the same words.
        EXPECT_EQ(Plain(setWords, forSet[i]->Where()), Plain(row["message"], forBatch[i]->Where()));

        EXPECT_EQ(!one.value("mac_written", "").empty(), fault.macWritten);
        EXPECT_EQ(!row["mac_written"].empty(), fault.macWritten);
        EXPECT_EQ(!one.value("sn_written", "").empty(), fault.snWritten);
        EXPECT_EQ(!row["sn_written"].empty(), fault.snWritten);
        for (const auto* running : {forSet[i].get(), forBatch[i].get()}) {
            // One that stores another MAC than the one sent may store one of the range.
            if (!running->Get() || fault.macInDoubt) continue;
            // Otherwise a device holds a range MAC exactly when the outcome says one was written.
            const bool holdsRange = MacOf(*running->Get()).rfind("00:11:22:33:", 0) == 0;
            EXPECT_EQ(holdsRange, fault.macWritten) << MacOf(*running->Get());
        }
    }
    // Neither station may keep a MAC in kTaken once its runs have ended.
    for (const std::string& station : {setStation, batchStation}) {
        EXPECT_TRUE(LedgerClean(station));
        EXPECT_TRUE(MacRows(station, ledger::Outcome::kTaken).empty());
    }
}

}  // namespace
}  // namespace korvo::cli
