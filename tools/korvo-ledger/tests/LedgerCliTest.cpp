// korvo-ledger as its users run it: a program with arguments, output and an
// exit code, over a ledger the tests fill through the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include <korvo/ledger/pgtesting/PgLedgerTestSupport.h>
#include <korvo/ledger/testing/LedgerTestSupport.h>
#include <korvo/version/Version.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::ReadFile;
using korvo::testing::WriteFile;
using Json = nlohmann::json;

// exitCode stays -1 when openpty failed, the child was not started, or it did not exit normally.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, its output caught in files of `dir`. With
// `terminalInput`, its input is a terminal that was typed that text.
ProgramRun RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& terminalInput = std::nullopt) {
    const std::string outFile = dir.File("stdout.txt");
    const std::string errFile = dir.File("stderr.txt");
    int terminal = -1, device = -1;
    // A pseudo-terminal is opened only when asked for. `device` becomes the child's end, and
    // `terminal` is the end the test types into.
    if (terminalInput && openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return {};
    if (terminalInput) {
        // Typed ahead: the terminal holds the line until the program reads it.
        const ssize_t typed = write(terminal, terminalInput->data(), terminalInput->size());
        EXPECT_EQ(typed, static_cast<ssize_t>(terminalInput->size()));
    }
    const pid_t pid = fork();
    // In the child, standard input becomes the terminal when there is one. Standard output and
    // error go to files that are truncated on each run.
    if (pid == 0) {
        if (device >= 0) dup2(device, 0);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // execv needs a null-terminated argument vector whose first entry is the program itself.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. 127 is the shell's usual code for a program that could not
        // be run, and _exit skips the test process's cleanup in the child.
        _exit(127);
    }
    // The parent closes its copy of the child's end right away.
    if (device >= 0) close(device);
    ProgramRun run;
    int status = 0;
    // Waits before reading the files, so both hold everything the child wrote.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    if (terminal >= 0) close(terminal);
    return run;
}

class LedgerCliTest : public ::testing::Test {
protected:
    // Every run names the fixture's ledger file first, so tests pass only the command and its
    // options.
    ProgramRun Cli(std::vector<std::string> args, const std::optional<std::string>& terminalInput = std::nullopt) {
        args.insert(args.begin(), {"--ledger", m_path});
        return RunProgram(m_dir, KORVO_LEDGER_PROGRAM, args, terminalInput);
    }
    // The rows of an export file as a spreadsheet shows their cells.
    Json ReadExport(const std::string& file) {
        // KORVO_READ_EXPORT runs under KORVO_PYTHON and prints the file's rows as JSON. parse is
        // asked not to throw, so bad output fails the callers' checks instead of aborting the
        // test.
        const ProgramRun read = RunProgram(m_dir, KORVO_PYTHON, {KORVO_READ_EXPORT, file});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        return Json::parse(read.out, nullptr, false);
    }
    // Returns the ids in output order. Output that is not a JSON array fails the test and yields
    // no ids.
    std::vector<int64_t> JsonIds(const ProgramRun& run) {
        std::vector<int64_t> ids;
        const Json rows = Json::parse(run.out, nullptr, false);
        EXPECT_TRUE(rows.is_array()) << run.out << run.err;
        if (rows.is_array()) {
            for (const Json& row : rows) ids.push_back(row.at("id").get<int64_t>());
        }
        return ids;
    }
    // Rows 1..6: a MAC written to an NVR with its SN, a MAC skipped, a failed
    // MAC, an SN with every character a CSV must quote, and a MAC left taken
    // by a process that ended (in doubt once the tool, a process of the same
    // station, opens the ledger).
    void Fill() {
        auto store = OpenOrFail(m_path, TestOptions(HostStationName()));
        ASSERT_TRUE(store);
        // The NVR gets its own name and reported MAC so that the table and JSON tests can find
        // nvr1 and 00:00:00:00:00:A0.
        DeviceRef nvr = Nvr("10.0.0.1", 80);
        nvr.name = "nvr1";
        nvr.reportedMac = Mac(0xA0);
        const Reservation first = TakeOne(*store, 1, 99, nvr);
        Settle(*store, first.id, Outcome::kWritten);
        // This is row 2. Together with row 1 and the skip that follows, it is one of the three
        // rows that name MAC 01.
        ASSERT_TRUE(store->RecordSn(nvr, "SN-1", first.mac, Outcome::kWritten, "Setting Success").Ok());
        const Reservation second = TakeOne(*store, 1, 99, Nvr("10.0.0.2", 80));  // skips 01
        Settle(*store, second.id, Outcome::kFailed);
        ASSERT_TRUE(store
                        ->RecordSn(Nvr("10.0.0.2", 80), "SN \"2\", line\r\nend 序列号", std::nullopt,
                                   Outcome::kWritten, "Setting Success")
                        .Ok());
        // Never settled, so this take stays taken and becomes row 6, the one in doubt, with MAC
        // 05.
        TakeOne(*store, 5, 99, Nvr("10.0.0.3", 80));
    }

    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

// Usage errors exit with 2 and a message prefixed by the program name. The cases are: no command,
// an unknown command, a short MAC, an unknown outcome, an unknown decision, and export with no
// target file.
TEST_F(LedgerCliTest, HelpAndWrongUsage) {
    const ProgramRun help = Cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"list", "export", "in-doubt", "resolve", "check", "--json", "Exit codes"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
    }
    const ProgramRun resolveHelp = Cli({"resolve", "--help"});
    EXPECT_EQ(resolveHelp.exitCode, 0);
    EXPECT_NE(resolveHelp.out.find("DECISION"), std::string::npos) << resolveHelp.out;

    struct Case {
        std::vector<std::string> args;
    } wrong[] = {{{}}, {{"frobnicate"}}, {{"list", "--mac", "00:11"}}, {{"list", "--outcome", "lost"}},
                 {{"resolve", "00:00:00:00:00:01", "maybe"}}, {{"export"}}};
    for (const Case& c : wrong) {
        const ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(c.args) << run.out << run.err;
        EXPECT_NE(run.err.find("korvo-ledger: "), std::string::npos) << run.err;
    }
}

// The ledger path given does not exist, yet --version succeeds, so it never opens the ledger.
TEST_F(LedgerCliTest, TellsItsVersionWithoutALedger) {
    const ProgramRun run = Cli({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string("korvo-ledger ") + KORVO_VERSION + "\n");
}

// Rows come newest first, and each filter narrows the same six rows made by Fill. The top-level
// --json also works before the command.
TEST_F(LedgerCliTest, ListsNewestFirstWithFilters) {
    Fill();
    struct Case {
        std::vector<std::string> args;
        std::vector<int64_t> ids;
    } cases[] = {
        {{"list", "--json"}, {6, 5, 4, 3, 2, 1}},
        {{"list", "--json", "--mac", "00-00-00-00-00-01"}, {3, 2, 1}},
        {{"list", "--json", "--sn", "SN-1"}, {2}},
        {{"list", "--json", "--address", "10.0.0.2"}, {5, 4, 3}},
        {{"list", "--json", "--outcome", "in-doubt"}, {6}},
        {{"list", "--json", "--since", "2026-12-12T08:00:00.003", "--until", "2026-12-12T08:00:00.005"}, {4, 3}},
        {{"list", "--json", "--limit", "1"}, {6}},
        {{"--json", "in-doubt"}, {6}},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(JsonIds(run), c.ids) << ::testing::PrintToString(c.args);
    }

    // MACs print as upper-case colon-separated hex, even though the filter accepts the dash form,
    // and the port stays a JSON number.
    const Json rows = Json::parse(Cli({"list", "--json", "--sn", "SN-1"}).out);
    EXPECT_EQ(rows[0]["station"], HostStationName());
    EXPECT_EQ(rows[0]["item"], "sn");
    EXPECT_EQ(rows[0]["mac"], "00:00:00:00:00:01");
    EXPECT_EQ(rows[0]["device_mac"], "00:00:00:00:00:A0");
    EXPECT_EQ(rows[0]["port"], 80);

    // The text table starts with its header. Since it runs newest first, the in-doubt row shows
    // above the skipped one.
    const ProgramRun table = Cli({"list"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(table.out.rfind("ID", 0), 0u) << table.out;
    EXPECT_LT(table.out.find("in doubt"), table.out.find("skipped")) << table.out;
    EXPECT_NE(table.out.find("NVR 10.0.0.1:80 nvr1 (00:00:00:00:00:A0)"), std::string::npos) << table.out;

    // The in-doubt listing names the MAC and the resolve command that settles it.
    const ProgramRun inDoubt = Cli({"in-doubt"});
    EXPECT_NE(inDoubt.out.find("00:00:00:00:00:05"), std::string::npos) << inDoubt.out;
    EXPECT_NE(inDoubt.out.find("resolve MAC written|free"), std::string::npos) << inDoubt.out;
}

// Export runs oldest first, the reverse of list, and the file begins with three fixed bytes before
// the column names.
TEST_F(LedgerCliTest, ExportsCsvThatACsvReaderReadsBack) {
    Fill();
    const std::string csv = m_dir.File("ledger.csv");
    const ProgramRun run = Cli({"export", "--csv", csv});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("6 rows written"), std::string::npos) << run.out;
    const std::string bytes = ReadFile(csv);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF" "id,time,updated,station,item,", 0), 0u);

    // Python's csv module, as a spreadsheet or a script would read it.
    const Json rows = ReadExport(csv);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["id"], "1");  // oldest first
    EXPECT_EQ(rows[0]["outcome"], "written");
    EXPECT_EQ(rows[0]["mac"], "00:00:00:00:00:01");
    EXPECT_EQ(rows[2]["outcome"], "skipped");
    // The SN with quotes, a comma, CR LF and non-ASCII text reads back unchanged, so the CSV
    // quoting round-trips.
    EXPECT_EQ(rows[4]["sn"], "SN \"2\", line\r\nend 序列号");
    EXPECT_EQ(rows[5]["outcome"], "in doubt");
    EXPECT_EQ(rows[5]["address"], "10.0.0.3");

    // With --json the export reports its row count. Only the three written rows pass the filter,
    // and --force lets it replace the earlier file.
    const ProgramRun filtered = Cli({"--json", "export", "--csv", csv, "--force", "--outcome", "written"});
    ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    EXPECT_EQ(Json::parse(filtered.out)["rows"], 3);

    // A path into a folder that does not exist fails with exit code 1, not 2, since it is not a
    // usage error.
    const ProgramRun unwritable = Cli({"export", "--csv", m_dir.File("no/such/folder.csv")});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

// Resolving the in-doubt MAC as written turns row 6 written and records which station decided. The
// same MAC cannot then be resolved again, and a MAC the ledger never used is refused.
TEST_F(LedgerCliTest, ResolveRecordsTheDecisionOnce) {
    Fill();
    const ProgramRun resolved = Cli({"resolve", "00:00:00:00:00:05", "written", "--yes"});
    EXPECT_EQ(resolved.exitCode, 0) << resolved.err;
    EXPECT_NE(resolved.out.find("resolved as written (row 6, now written)"), std::string::npos) << resolved.out;

    const Json row = Json::parse(Cli({"list", "--json", "--mac", "00:00:00:00:00:05"}).out).at(0);
    EXPECT_EQ(row["outcome"], "written");
    EXPECT_EQ(row["resolution"], "written");
    EXPECT_FALSE(row["resolved_station"].get<std::string>().empty());
    EXPECT_EQ(Cli({"in-doubt"}).out, "No MAC is in doubt.\n");

    struct Case {
        const char* mac;
        const char* says;
    } refused[] = {{"00:00:00:00:00:05", "is written, not in doubt"},
                   {"00:00:00:00:00:77", "is not in use in the ledger"}};
    for (const Case& c : refused) {
        const ProgramRun run = Cli({"resolve", c.mac, "free", "--yes"});
        EXPECT_EQ(run.exitCode, 1) << c.mac;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// An export must never overwrite the ledger under any name that reaches it, even with --force.
// This includes a symlink, a hard link and the -wal file beside it. Afterwards the rows and the
// check are unchanged.
TEST_F(LedgerCliTest, AnExportNeverLandsOnTheLedgerNorOnAFileUnasked) {
    Fill();
    const std::string before = Cli({"list", "--json"}).out;
    const std::string link = m_dir.File("link.db");
    const std::string hardLink = m_dir.File("hard.db");
    std::filesystem::create_symlink(m_path, link);
    std::filesystem::create_hard_link(m_path, hardLink);
    for (const std::string& target : {m_path, link, hardLink, m_path + "-wal"}) {
        for (const char* format : {"--csv", "--xlsx"}) {
            const ProgramRun run = Cli({"export", format, target, "--force"});
            EXPECT_EQ(run.exitCode, 1) << target << run.out;
            EXPECT_NE(run.err.find("is the ledger itself"), std::string::npos) << run.err;
        }
    }
    EXPECT_EQ(Cli({"list", "--json"}).out, before);
    EXPECT_EQ(Cli({"check"}).exitCode, 0);

    // Without --force an existing file is refused and left as it is. With --force the file is
    // replaced, and no file starting with .korvo-export is left in the folder.
    const std::string existing = m_dir.File("old.csv");
    WriteFile(existing, "keep me");
    const ProgramRun refused = Cli({"export", "--csv", existing});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("exists; add --force"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(existing), "keep me");
    const ProgramRun forced = Cli({"export", "--csv", existing, "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadExport(existing).size(), 6u);
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".korvo-export", 0), std::string::npos) << "left behind";
    }
}

// Nine hostile strings become nine SN rows, each also used as the device name, plus one MAC row,
// for ten rows in all.
TEST_F(LedgerCliTest, ExportedCellsStayTextInASpreadsheetAndKeepTheirZeros) {
    {
        auto store = OpenOrFail(m_path, TestOptions(HostStationName()));
        ASSERT_TRUE(store);
        const char* hostile[] = {"=1+2", "+SUM(A1)", "-2+3", "@cmd", "\tx", "\ry", "00012345", "007", "1E5"};
        for (const char* text : hostile) {
            DeviceRef device = Nvr("10.0.0.9", 80);
            device.name = text;
            ASSERT_TRUE(store->RecordSn(device, text, std::nullopt, Outcome::kWritten, "").Ok());
        }
        const Reservation mac = TakeOne(*store, 1, 9);
        Settle(*store, mac.id, Outcome::kWritten);
    }
    const std::string csv = m_dir.File("rows.csv");
    const std::string xlsx = m_dir.File("rows.xlsx");
    ASSERT_EQ(Cli({"export", "--csv", csv}).exitCode, 0);
    const ProgramRun workbook = Cli({"export", "--xlsx", xlsx});
    ASSERT_EQ(workbook.exitCode, 0) << workbook.err;
    EXPECT_NE(workbook.out.find("10 rows written"), std::string::npos) << workbook.out;

    const std::string bytes = ReadFile(csv);
    // In the CSV, text that starts with =, +, - or @ gets an apostrophe, and a leading CR is also
    // quoted. Strings a spreadsheet would turn into numbers, and the MAC, are written as ="..." so
    // their form and zeros survive.
    for (const char* cell : {",'=1+2,", ",'+SUM(A1),", ",'-2+3,", ",'@cmd,", ",\"'\ry\",", ",\"=\"\"00012345\"\"\",",
                             ",\"=\"\"1E5\"\"\",", ",\"=\"\"00:00:00:00:00:01\"\"\","}) {
        EXPECT_NE(bytes.find(cell), std::string::npos) << cell;
    }
    // The bare forms must not appear, or a spreadsheet would run the formula or drop the zeros.
    EXPECT_EQ(bytes.find(",=1+2,"), std::string::npos);
    EXPECT_EQ(bytes.find(",00012345,"), std::string::npos);

    // Read back as cells, both files give the original strings, including the leading zeros of 007
    // and 00012345.
    for (const std::string& file : {csv, xlsx}) {
        const Json rows = ReadExport(file);
        ASSERT_EQ(rows.size(), 10u) << file;
        EXPECT_EQ(rows[0]["id"], "1") << file;
        EXPECT_EQ(rows[0]["sn"], "=1+2") << file;
        EXPECT_EQ(rows[0]["device_name"], "=1+2") << file;
        EXPECT_EQ(rows[4]["sn"], "\tx") << file;
        EXPECT_EQ(rows[6]["sn"], "00012345") << file;
        EXPECT_EQ(rows[7]["sn"], "007") << file;
        EXPECT_EQ(rows[9]["mac"], "00:00:00:00:00:01") << file;
        // Row 10 is the MAC row. Its port comes back as the text 8080, because the read-back
        // script gives every cell as text.
        EXPECT_EQ(rows[9]["port"], "8080") << file;
    }
}

// Accepted time forms include Z, a numeric offset with or without a colon, lower-case t and z, no
// seconds, and a bare date. 09:00:00.003+01:00 is 08:00:00.003Z and 03:00:00.005-0500 is
// 08:00:00.005Z, so the first three cases pick the same rows. A fraction longer than milliseconds
// is also accepted.
TEST_F(LedgerCliTest, TimesAreReadAsTimesAndNumbersAsNumbers) {
    Fill();
    struct Case {
        std::vector<std::string> args;
        std::vector<int64_t> ids;
    } cases[] = {
        {{"--since", "2026-12-12T08:00:00.003Z", "--until", "2026-12-12T08:00:00.005Z"}, {4, 3}},
        {{"--since", "2026-12-12T09:00:00.003+01:00", "--until", "2026-12-12T03:00:00.005-0500"}, {4, 3}},
        {{"--since", "2026-12-12t08:00:00.003z", "--until", "2026-12-12T08:00:00.0041"}, {4, 3}},
        {{"--since", "2026-12-12T08:00Z"}, {6, 5, 4, 3, 2, 1}},
        {{"--since", "2026-12-12T08:00"}, {6, 5, 4, 3, 2, 1}},
        {{"--until", "2026-12-12T08:00Z"}, {}},
        {{"--since", "2026-12-12", "--until", "2026-12-13"}, {6, 5, 4, 3, 2, 1}},
        {{"--since", "2026-12-13"}, {}},
        {{"--until", "2026-12-12T10:00+01"}, {6, 5, 4, 3, 2, 1}},
        {{"--until", "2026-12-12T09:00:00.001+01:00"}, {1}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(JsonIds(run), c.ids) << ::testing::PrintToString(c.args);
    }

    // Each bad value must fail with exit 2 and a short message, for both list and export. The bad
    // times are: a space instead of T, month 13, 29 February of a non-leap year, hour 24, an
    // offset of 25 hours, second 61, and an empty time. The bad limits are negative, fractional, a
    // word, or too large.
    struct Refused {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--since", "2026-12-12 08:30"}, "not a time"},   {{"--since", "2026-13-01"}, "not a time"},
        {{"--until", "yesterday"}, "not a time"},          {{"--since", "2026-02-29"}, "not a time"},
        {{"--since", "2026-12-12T24:00"}, "not a time"},   {{"--since", "2026-12-12T08:30+25:00"}, "not a time"},
        {{"--since", "2026-12-12T08:30:61"}, "not a time"}, {{"--since", ""}, "not a time"},
        {{"--limit", "-1"}, "not a whole number from 0"},  {{"--limit", "1.5"}, "not a whole number from 0"},
        {{"--limit", "ten"}, "not a whole number from 0"}, {{"--limit", "99999999999"}, "not a whole number from 0"},
    };
    for (const Refused& c : refused) {
        for (const char* command : {"list", "export"}) {
            // Export gets a target file so that only the bad option can make it fail, while list
            // drops the --csv pair.
            std::vector<std::string> args = {command, "--csv", m_dir.File("x.csv")};
            if (std::string(command) == "list") args.resize(1);
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProgramRun run = Cli(args);
            EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args) << run.out;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_LT(run.err.size(), 400u) << run.err;
        }
    }
    // No refused export may leave the target file behind.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("x.csv")));
}

TEST_F(LedgerCliTest, TextThatIsNotUtf8IsShownReplacedEverywhere) {
    Fill();
    // RawExec writes invalid bytes into row 1's device name and station directly, without the
    // library.
    ASSERT_EQ(RawExec(m_path,
                      "UPDATE attempts SET device_name = CAST(X'41FF42' AS TEXT), "
                      "station = CAST(X'C3' AS TEXT) WHERE id = 1"),
              SQLITE_OK);
    const ProgramRun json = Cli({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json rows = Json::parse(json.out);
    // Newest first, row 1 is the sixth element, and each invalid byte shows as U+FFFD in the JSON.
    EXPECT_EQ(rows[5]["device_name"], "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(rows[5]["station"], "\xEF\xBF\xBD");
    const ProgramRun table = Cli({"list"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find("nvr1"), std::string::npos);
    EXPECT_NE(table.out.find("A\xEF\xBF\xBD" "B"), std::string::npos) << table.out;
    // The raw byte never reaches the text table.
    EXPECT_EQ(table.out.find("\xFF"), std::string::npos);
    const std::string csv = m_dir.File("rows.csv");
    ASSERT_EQ(Cli({"export", "--csv", csv}).exitCode, 0);
    // Export runs oldest first, so row 1 is element 0 in both files.
    EXPECT_EQ(ReadExport(csv)[0]["device_name"], "A\xEF\xBF\xBD" "B");
    const std::string xlsx = m_dir.File("rows.xlsx");
    ASSERT_EQ(Cli({"export", "--xlsx", xlsx}).exitCode, 0);
    EXPECT_EQ(ReadExport(xlsx)[0]["device_name"], "A\xEF\xBF\xBD" "B");
}

// Resolve confirms before changing anything. Without a terminal it needs --yes and exits with 2.
// On a terminal, no declines with exit 1 after describing the row, and yes frees the MAC, which
// marks the row failed.
TEST_F(LedgerCliTest, ResolveAsksFirstAndCanBeTakenBack) {
    Fill();
    const char* mac = "00:00:00:00:00:05";
    auto outcome = [&] { return Json::parse(Cli({"list", "--json", "--mac", mac}).out).at(0)["outcome"]; };

    const ProgramRun unasked = Cli({"resolve", mac, "free"});
    EXPECT_EQ(unasked.exitCode, 2);
    EXPECT_NE(unasked.err.find("add --yes"), std::string::npos) << unasked.err;
    const ProgramRun declined = Cli({"resolve", mac, "free"}, "no\n");
    EXPECT_EQ(declined.exitCode, 1);
    EXPECT_NE(declined.err.find("it will go to the next device"), std::string::npos) << declined.err;
    EXPECT_NE(declined.err.find("row 6, in doubt, NVR 10.0.0.3:80"), std::string::npos) << declined.err;
    EXPECT_EQ(outcome(), "in doubt");

    const ProgramRun confirmed = Cli({"resolve", mac, "free"}, "yes\n");
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
    EXPECT_EQ(outcome(), "failed");
    // Undo returns the row to in doubt and clears the resolution, while the message keeps both the
    // decision and its taking back.
    const ProgramRun undone = Cli({"resolve", mac, "undo", "--yes"});
    EXPECT_EQ(undone.exitCode, 0) << undone.err;
    EXPECT_NE(undone.out.find("decision taken back (row 6, now in doubt)"), std::string::npos) << undone.out;
    const Json row = Json::parse(Cli({"list", "--json", "--mac", mac}).out).at(0);
    EXPECT_EQ(row["outcome"], "in doubt");
    EXPECT_EQ(row["resolution"], "");
    EXPECT_NE(row["message"].get<std::string>().find("resolved free"), std::string::npos) << row;
    EXPECT_NE(row["message"].get<std::string>().find("taken back"), std::string::npos) << row;

    // Freed and handed to another device: the decision can no longer be taken back.
    ASSERT_EQ(Cli({"resolve", mac, "free", "--yes"}).exitCode, 0);
    {
        // Once freed, the next take hands MAC 05 out again, as row 7.
        auto store = OpenOrFail(m_path, TestOptions(HostStationName()));
        ASSERT_TRUE(store);
        EXPECT_EQ(TakeOne(*store, 5, 6).mac, Mac(5));
    }
    // Undo is refused once the MAC has been taken again, and also for a MAC that has no decision
    // at all.
    const ProgramRun late = Cli({"resolve", mac, "undo", "--yes"});
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_NE(late.err.find("was taken again since (row 7"), std::string::npos) << late.err;
    const ProgramRun never = Cli({"resolve", "00:00:00:00:00:03", "undo", "--yes"});
    EXPECT_EQ(never.exitCode, 1);
    EXPECT_NE(never.err.find("no decision about MAC 00:00:00:00:00:03"), std::string::npos) << never.err;
}

// A sound ledger prints exactly two ok lines. Dropping the unique index on MACs in use then lets a
// second written row for MAC 01 go in as row 7, and check reports both rows with exit 1.
TEST_F(LedgerCliTest, CheckPassesASoundLedgerAndFailsAMacWrittenTwice) {
    Fill();
    const ProgramRun sound = Cli({"check"});
    EXPECT_EQ(sound.exitCode, 0) << sound.err;
    EXPECT_EQ(sound.out, "integrity: ok\nMACs written twice: none\n");

    ASSERT_EQ(RawExec(m_path,
                      "DROP INDEX attempts_mac_in_use; "
                      "INSERT INTO attempts (time, updated, station, item, mac, outcome) "
                      "VALUES ('t', 't', 'x', 'mac', '00:00:00:00:00:01', 'written')"),
              SQLITE_OK);
    const ProgramRun faulty = Cli({"--json", "check"});
    EXPECT_EQ(faulty.exitCode, 1);
    const Json report = Json::parse(faulty.out);
    EXPECT_EQ(report["clean"], false);
    EXPECT_EQ(report["written_twice"][0]["mac"], "00:00:00:00:00:01");
    EXPECT_EQ(report["written_twice"][0]["rows"], Json::parse("[1, 7]"));
}

// Asking for a ledger that does not exist fails with exit 1 and leaves no file behind.
TEST_F(LedgerCliTest, AMissingLedgerIsNamedAndNotMade) {
    const ProgramRun run = Cli({"list"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "korvo-ledger: Ledger " + m_path + " does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(m_path));
}

// A file that is not a database is reported with SQLite's reason, and its bytes stay unchanged.
TEST_F(LedgerCliTest, AFileThatIsNotALedgerIsNamedAndLeftAlone) {
    WriteFile(m_path, "not a database at all, but 600 bytes of it" + std::string(600, '.'));
    const std::string before = ReadFile(m_path);
    const ProgramRun run = Cli({"list"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "korvo-ledger: Ledger " + m_path + " is not a Korvo ledger (file is not a database)\n");
    EXPECT_EQ(ReadFile(m_path), before);
}

// The ranges of a shared ledger, and the rows of every station it holds.
TEST(LedgerCliRangeTest, CreatesListsShowsAndLocksRangesOfASharedLedger) {
    // Needs a PostgreSQL server. Each run gets a fresh database, and every command names it with
    // --connection instead of --ledger.
    std::string error;
    auto* server = pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    TempDir dir;
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--connection", connection});
        return RunProgram(dir, KORVO_LEDGER_PROGRAM, args);
    };
    // The end is exclusive, so 00:11:22:00:00:00 to 00:11:22:00:01:00 is 256 MACs, the last being
    // 00:11:22:00:00:FF. line-2 starts at 00:11:22:00:00:80, inside line-1, so it is refused.
    ProgramRun run = cli({"range", "create", "line-1", "00:11:22:00:00:00", "00:11:22:00:01:00"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = cli({"range", "create", "line-2", "00:11:22:00:00:80", "00:11:22:00:02:00"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("overlaps range line-1"), std::string::npos) << run.err;

    {
        // station-a takes two MACs from line-1, one written and one in doubt, leaving 1 written, 1
        // in doubt and 254 free of 256.
        auto station = OpenPgLedger(pgtesting::PgTestOptions(connection, "station-a", "line-1"));
        ASSERT_TRUE(station.Ok()) << station.Error().message;
        Settle(*station.Value(), TakeOne(*station.Value(), 0, 1).id, Outcome::kWritten);
        Settle(*station.Value(), TakeOne(*station.Value(), 0, 1).id, Outcome::kInDoubt);
    }
    run = cli({"range", "show", "line-1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("00:11:22:00:00:00 to 00:11:22:00:00:FF"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("256 MACs: 1 written, 1 in doubt, 0 taken by a press, 0 leased, 254 free"), std::string::npos)
        << run.out;
    // Each MAC in doubt with where and why.
    EXPECT_NE(run.out.find("  in doubt: 00:11:22:00:00:01 at station-a since "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("held by no row"), std::string::npos) << run.out;
    run = cli({"--json", "range", "show", "line-1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out)["free"], 254);
    EXPECT_EQ(Json::parse(run.out)["gap"], 0);
    // The JSON gap carries the cause recorded with the in-doubt MAC.
    EXPECT_EQ(Json::parse(run.out)["gaps"][0]["cause"], "Setting failure");

    // A station's lease, shown by station, and released only once the
    // station's ledger is gone: its MACs are in doubt then, not free.
    {
        // Three MACs leased by station-b leave 251 free. While station-b's ledger is open,
        // releasing its lease is refused and changes nothing.
        auto b = OpenPgLedger(pgtesting::PgTestOptions(connection, "station-b", "line-1"));
        ASSERT_TRUE(b.Ok()) << b.Error().message;
        auto leased = b.Value()->Lease(3);
        ASSERT_TRUE(leased.Ok()) << leased.Error().message;
        ASSERT_EQ(leased.Value().size(), 3u);
        run = cli({"range", "show", "line-1"});
        EXPECT_NE(run.out.find("3 leased, 251 free"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("leased by station-b: 3 since "), std::string::npos) << run.out;
        run = cli({"lease", "release", "station-b"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("station station-b is connected to the shared ledger: its lease is released only once "
                               "its ledger is gone; nothing changed"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(cli({"range", "show", "line-1"}).out.find("3 leased, 251 free"), std::string::npos);
    }
    // With station-b's ledger closed the release succeeds, and its three MACs count as in doubt,
    // not free: 4 in doubt, 251 free.
    run = cli({"lease", "release", "station-b"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "lease of station-b released as its ledger is gone: 3 MACs it may have handed out are in doubt "
                       "(korvo-ledger in-doubt)\n");
    run = cli({"range", "show", "line-1"});
    EXPECT_NE(run.out.find("1 written, 4 in doubt, 0 taken by a press, 0 leased, 251 free"), std::string::npos)
        << run.out;

    // Locking takes the lock dialog's account.
    run = cli({"range", "lock", "line-1", "--user", "tulip", "--password", "wrong"});
    // A wrong password leaves the range unlocked, as the list that follows shows.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("wrong user name or password"), std::string::npos) << run.err;
    EXPECT_EQ(cli({"range", "list"}).out, "line-1  00:11:22:00:00:00 to 00:11:22:00:00:FF\n");
    ASSERT_EQ(cli({"range", "lock", "line-1", "--user", "tulip", "--password", "19970623"}).exitCode, 0);
    run = cli({"range", "list"});
    EXPECT_EQ(run.out, "line-1  00:11:22:00:00:00 to 00:11:22:00:00:FF  locked\n");
    // Unlocking a range that does not exist fails with exit 1 and names the range.
    run = cli({"range", "unlock", "line-9", "--user", "tulip", "--password", "19970623"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("range line-9 does not exist"), std::string::npos) << run.err;

    // The rows of the shared ledger, as of a local one.
    run = cli({"--json", "list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out).size(), 5u);
    // Without a shared ledger there are no ranges to show.
    run = RunProgram(dir, KORVO_LEDGER_PROGRAM, {"--ledger", dir.File("KorvoLedger.db"), "range", "list"});
    // A local ledger file holds no ranges, so range commands on it fail with exit 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ranges and leases live in a shared ledger"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvo::ledger
