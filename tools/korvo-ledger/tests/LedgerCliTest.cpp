// korvo-ledger as its users run it: a program with arguments, output and an
// exit code, over a ledger the tests fill through the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <korvo/ledger/testing/LedgerTestSupport.h>
#include <korvo/version/Version.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::ReadFile;
using korvo::testing::WriteFile;
using Json = nlohmann::json;

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, its output caught in files of `dir`.
ProgramRun RunProgram(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    const std::string outFile = dir.File("stdout.txt");
    const std::string errFile = dir.File("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    return run;
}

class LedgerCliTest : public ::testing::Test {
protected:
    ProgramRun Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--ledger", m_path});
        return RunProgram(m_dir, KORVO_LEDGER_PROGRAM, args);
    }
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
        DeviceRef nvr = Nvr("10.0.0.1", 80);
        nvr.name = "nvr1";
        nvr.reportedMac = Mac(0xA0);
        const Reservation first = TakeOne(*store, 1, 99, nvr);
        Settle(*store, first.id, Outcome::kWritten);
        ASSERT_TRUE(store->RecordSn(nvr, "SN-1", first.mac, Outcome::kWritten, "Setting Success").Ok());
        const Reservation second = TakeOne(*store, 1, 99, Nvr("10.0.0.2", 80));  // skips 01
        Settle(*store, second.id, Outcome::kFailed);
        ASSERT_TRUE(store
                        ->RecordSn(Nvr("10.0.0.2", 80), "SN \"2\", line\r\nend 序列号", std::nullopt,
                                   Outcome::kWritten, "Setting Success")
                        .Ok());
        TakeOne(*store, 5, 99, Nvr("10.0.0.3", 80));
    }

    TempDir m_dir;
    std::string m_path = m_dir.File("KorvoLedger.db");
};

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

TEST_F(LedgerCliTest, TellsItsVersionWithoutALedger) {
    const ProgramRun run = Cli({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string("korvo-ledger ") + KORVO_VERSION + "\n");
}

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

    const Json rows = Json::parse(Cli({"list", "--json", "--sn", "SN-1"}).out);
    EXPECT_EQ(rows[0]["station"], HostStationName());
    EXPECT_EQ(rows[0]["item"], "sn");
    EXPECT_EQ(rows[0]["mac"], "00:00:00:00:00:01");
    EXPECT_EQ(rows[0]["device_mac"], "00:00:00:00:00:A0");
    EXPECT_EQ(rows[0]["port"], 80);

    const ProgramRun table = Cli({"list"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(table.out.rfind("ID", 0), 0u) << table.out;
    EXPECT_LT(table.out.find("in doubt"), table.out.find("skipped")) << table.out;
    EXPECT_NE(table.out.find("NVR 10.0.0.1:80 nvr1 (00:00:00:00:00:A0)"), std::string::npos) << table.out;

    const ProgramRun inDoubt = Cli({"in-doubt"});
    EXPECT_NE(inDoubt.out.find("00:00:00:00:00:05"), std::string::npos) << inDoubt.out;
    EXPECT_NE(inDoubt.out.find("resolve MAC written|free"), std::string::npos) << inDoubt.out;
}

TEST_F(LedgerCliTest, ExportsCsvThatACsvReaderReadsBack) {
    Fill();
    const std::string csv = m_dir.File("ledger.csv");
    const ProgramRun run = Cli({"export", "--csv", csv});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("6 rows written"), std::string::npos) << run.out;
    const std::string bytes = ReadFile(csv);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF" "id,time,updated,station,item,", 0), 0u);

    // Python's csv module, as a spreadsheet or a script would read it.
    const std::string script = m_dir.File("read.py");
    WriteFile(script,
              "import csv, json, sys\n"
              "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
              "    print(json.dumps(list(csv.DictReader(f))))\n");
    const ProgramRun read = RunProgram(m_dir, KORVO_PYTHON, {script, csv});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const Json rows = Json::parse(read.out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["id"], "1");  // oldest first
    EXPECT_EQ(rows[0]["outcome"], "written");
    EXPECT_EQ(rows[0]["mac"], "00:00:00:00:00:01");
    EXPECT_EQ(rows[2]["outcome"], "skipped");
    EXPECT_EQ(rows[4]["sn"], "SN \"2\", line\r\nend 序列号");
    EXPECT_EQ(rows[5]["outcome"], "in doubt");
    EXPECT_EQ(rows[5]["address"], "10.0.0.3");

    const ProgramRun filtered = Cli({"--json", "export", "--csv", csv, "--outcome", "written"});
    ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    EXPECT_EQ(Json::parse(filtered.out)["rows"], 3);

    const ProgramRun unwritable = Cli({"export", "--csv", m_dir.File("no/such/folder.csv")});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

TEST_F(LedgerCliTest, ResolveRecordsTheDecisionOnce) {
    Fill();
    const ProgramRun resolved = Cli({"resolve", "00:00:00:00:00:05", "written"});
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
        const ProgramRun run = Cli({"resolve", c.mac, "free"});
        EXPECT_EQ(run.exitCode, 1) << c.mac;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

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

TEST_F(LedgerCliTest, AMissingLedgerIsNamedAndNotMade) {
    const ProgramRun run = Cli({"list"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "korvo-ledger: Ledger " + m_path + " does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(m_path));
}

TEST_F(LedgerCliTest, AFileThatIsNotALedgerIsNamedAndLeftAlone) {
    WriteFile(m_path, "not a database at all, but 600 bytes of it" + std::string(600, '.'));
    const std::string before = ReadFile(m_path);
    const ProgramRun run = Cli({"list"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "korvo-ledger: Ledger " + m_path + " is not a Korvo ledger (file is not a database)\n");
    EXPECT_EQ(ReadFile(m_path), before);
}

}  // namespace
}  // namespace korvo::ledger
