// A ledger that cannot be used gives one line that says why, changes nothing
// in the file, and hands out no MAC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <korvo/ledger/testing/LedgerTestSupport.h>

namespace korvo::ledger {
namespace {

using namespace korvo::ledger::testing;
using korvo::testing::ReadFile;
using korvo::testing::WriteFile;

// True only for a non-empty message that contains no line break.
bool IsOneLine(const std::string& message) {
    return !message.empty() && message.find('\n') == std::string::npos;
}

class LedgerFaultsTest : public ::testing::Test {
protected:
    TempDir m_dir;
    // m_path is built from m_dir, so m_dir must stay declared first. The file does not exist until
    // a test makes it.
    std::string m_path = m_dir.File("KorvoLedger.db");
};

TEST_F(LedgerFaultsTest, FilesThatAreNotThisLedgerAreRefusedAndLeftAsTheyAre) {
    // Each case makes a file that is no usable ledger, and names the error kind and a phrase the
    // refusal must contain.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        LedgerErrorKind kind;
        const char* says;
    } cases[] = {
        {"text file", [](const std::string& p) { WriteFile(p, "[MAC]\r\nMAC1=0\r\n" + std::string(600, 'x')); },
         LedgerErrorKind::kNotALedger, "is not a Korvo ledger"},
        {"another program's database",
         [](const std::string& p) { RawExec(p, "CREATE TABLE photos (id INTEGER); INSERT INTO photos VALUES (1)"); },
         LedgerErrorKind::kNotALedger, "another program"},
        {"a newer schema",
         [](const std::string& p) {
             { OpenOrFail(p); }
             // The first open creates a real ledger. The raised user_version then claims a schema
             // newer than this code reads. The DELETE journal mode folds any write-ahead log into
             // the main file, so the byte comparison sees the whole database.
             RawExec(p, "PRAGMA user_version = 7; PRAGMA journal_mode = DELETE");
         },
         LedgerErrorKind::kNewerSchema, "schema 7, this version reads up to"},
    };
    for (const Case& c : cases) {
        // Each case starts from no file. A failed remove on a missing file is ignored.
        std::remove(m_path.c_str());
        c.make(m_path);
        // The bytes are taken before the open, so a refusal that still wrote anything to the file
        // shows up in the last check.
        const std::string before = ReadFile(m_path);
        auto opened = OpenSqliteLedger(m_path, TestOptions());
        ASSERT_FALSE(opened.Ok()) << c.what;
        EXPECT_EQ(opened.Error().kind, c.kind) << c.what;
        EXPECT_TRUE(IsOneLine(opened.Error().message)) << opened.Error().message;
        EXPECT_NE(opened.Error().message.find(c.says), std::string::npos) << opened.Error().message;
        // The message must name the file it refused.
        EXPECT_NE(opened.Error().message.find(m_path), std::string::npos) << opened.Error().message;
        EXPECT_EQ(ReadFile(m_path), before) << c.what;
    }
}

TEST_F(LedgerFaultsTest, ALedgerHeldByAnotherProgramIsWaitedForThenRefused) {
    {
        auto store = OpenOrFail(m_path);
        ASSERT_TRUE(store);
        // MAC 1 is written before any hold, so after the hold ends the next take must give 2.
        Settle(*store, TakeOne(*store, 1, 9).id, Outcome::kWritten);
    }
    // BEGIN IMMEDIATE holds the write lock. Exclusive locking mode with BEGIN EXCLUSIVE keeps
    // readers out as well, so the refusal may come as early as the open.
    struct Case {
        const char* what;
        const char* hold;
    } cases[] = {
        {"a write transaction", "BEGIN IMMEDIATE"},
        {"exclusive locking", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"},
    };
    for (const Case& c : cases) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.hold, nullptr, nullptr, nullptr), SQLITE_OK) << c.what;

        // Depending on the hold, the refusal comes from the open or from the first take, so the
        // error is taken from whichever failed.
        LedgerError error;
        auto opened = OpenSqliteLedger(m_path, TestOptions());
        if (opened) {
            auto taken = opened.Value()->TakeMacs(TakeRange{Mac(1), Mac(9)}, 1, Nvr());
            ASSERT_FALSE(taken.Ok()) << c.what;
            error = taken.Error();
        } else {
            error = opened.Error();
        }
        EXPECT_EQ(error.kind, LedgerErrorKind::kLocked) << c.what << ": " << error.message;
        EXPECT_TRUE(IsOneLine(error.message));
        // 0.3 s is the 300 ms busy wait set by TestOptions, so the message reports the wait it
        // actually used.
        EXPECT_NE(error.message.find("held by another program (waited 0.3 s"), std::string::npos) << error.message;

        sqlite3_close(other);  // ends the other program's hold
        // After the hold ends, the same file must open and hand out MACs again.
        auto store = OpenOrFail(m_path);
        ASSERT_TRUE(store);
        auto taken = store->TakeMacs(TakeRange{Mac(1), Mac(9)}, 1, Nvr());
        ASSERT_TRUE(taken.Ok()) << taken.Error().message;
        ASSERT_EQ(taken.Value().taken.size(), 1u);
        Settle(*store, taken.Value().taken[0].id, Outcome::kFailed);
        // The written MAC before the hold is still there and still used.
        EXPECT_EQ(MacToNumber(taken.Value().taken[0].mac), 2u) << c.what;
    }
}

// Runs `scenario` in a child process with a small private file system of
// `size` mounted on `folder`, so that a full disk and a read-only folder are
// real. The scenario returns what went wrong, or nothing. The test is
// skipped where no mount namespace can be made.
void RunOnOwnFileSystem(const std::string& folder, const char* size,
                        const std::function<std::string()>& scenario) {
    // The child's gtest checks would not reach the parent's results, so the child sends its
    // problems as text through this pipe.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        // A new mount namespace, with all mounts made private, keeps the tmpfs from showing
        // outside the child. Exit code 77 marks that the namespace or mount could not be made, and
        // the parent turns that into a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            _exit(77);
        }
        const std::string problems = scenario();
        [[maybe_unused]] auto written = write(pipeFds[1], problems.data(), problems.size());
        _exit(problems.empty() ? 0 : 1);
    }
    // The parent closes its write end, so read returns 0 once the child exits instead of waiting
    // for ever.
    close(pipeFds[1]);
    std::string problems;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) problems.append(buffer, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here: " << problems;
    EXPECT_EQ(WEXITSTATUS(status), 0) << problems;
    EXPECT_EQ(problems, "");
}

TEST_F(LedgerFaultsTest, AFullDiskRefusesTheTakeAndLosesNothing) {
    const std::string folder = m_dir.Path().string();
    RunOnOwnFileSystem(folder, "512k", [&]() -> std::string {
        std::string problems;
        std::vector<uint64_t> taken;
        {
            // The ledger is opened while space remains, so its file and schema exist before the
            // disk fills.
            auto store = OpenSqliteLedger(m_path, TestOptions());
            if (!store) return "open: " + store.Error().message;
            // Fill the disk up to the last byte.
            const std::string filler = folder + "/filler";
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string block(4096, 'f');
            // Whole 4 KiB blocks are written until one no longer fits, then single bytes until a
            // write fails, so no free byte is left.
            while (write(fd, block.data(), block.size()) > 0) {
            }
            while (write(fd, block.data(), 1) > 0) {
            }
            close(fd);
            LedgerError error;
            // Each take has to grow the file, so within 2000 takes one should fail with kDiskFull.
            // If none fails, error keeps its default kind and the check reports it.
            for (int i = 0; i < 2000; ++i) {
                auto result = store.Value()->TakeMacs(TakeRange{Mac(1), Mac(100000)}, 1, Nvr());
                if (!result) {
                    error = result.Error();
                    break;
                }
                taken.push_back(MacToNumber(result.Value().taken.at(0).mac));
            }
            if (error.kind != LedgerErrorKind::kDiskFull) problems += "kind: " + error.message + "\n";
            if (!IsOneLine(error.message)) problems += "not one line: " + error.message + "\n";
            if (error.message.find("the disk is full") == std::string::npos) problems += error.message + "\n";
            // The filler is removed inside the scope, so space is free again before the store
            // closes and the ledger is reopened.
            std::remove(filler.c_str());
        }
        // Every MAC taken before the disk ran full is still held.
        auto store = OpenSqliteLedger(m_path, TestOptions());
        if (!store) return problems + "reopen: " + store.Error().message;
        AttemptFilter held;
        // The taken MACs were never settled, so after closing and reopening they are expected as
        // in doubt.
        held.outcome = Outcome::kInDoubt;
        auto rows = store.Value()->List(held);
        if (!rows || rows.Value().size() != taken.size()) problems += "taken MACs were lost\n";
        auto next = store.Value()->TakeMacs(TakeRange{Mac(1), Mac(100000)}, 1, Nvr());
        // The takes started at MAC 1 and went up one by one, so with N taken the next must be N+1;
        // for example 37 taken means 38 next.
        if (!next || MacToNumber(next.Value().taken.at(0).mac) != taken.size() + 1) {
            problems += "the next MAC is not the one after those taken\n";
        }
        auto report = store.Value()->Check();
        if (!report || !report.Value().Clean()) problems += "check failed\n";
        return problems;
    });
}

TEST_F(LedgerFaultsTest, AReadOnlyFolderRefusesTheLedgerAndChangesNothing) {
    const std::string folder = m_dir.Path().string();
    RunOnOwnFileSystem(folder, "4m", [&]() -> std::string {
        std::string problems;
        // A ledger path where no file exists yet, so creating a new ledger is tested as well as
        // opening an existing one.
        const std::string fresh = folder + "/sub/KorvoLedger.db";
        mkdir((folder + "/sub").c_str(), 0755);
        {
            // While the folder can still be written, a ledger is made with one written row, so an
            // existing file is there to refuse.
            auto store = OpenSqliteLedger(m_path, TestOptions());
            if (!store) return "open: " + store.Error().message;
            Reservation r = TakeOne(*store.Value(), 1, 9);
            OutcomeUpdate update;
            update.outcome = Outcome::kWritten;
            if (!store.Value()->SetOutcome(r.id, update)) return "outcome not stored";
        }
        const std::string before = ReadFile(m_path);
        // Only this namespace's tmpfs is remounted read-only, so the host is not affected.
        if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "remount failed";
        // Both the existing ledger and the new path must be refused with kReadOnly, in a
        // single-line message.
        for (const std::string& path : {m_path, fresh}) {
            auto store = OpenSqliteLedger(path, TestOptions());
            if (store) {
                problems += path + " opened read-write on a read-only folder\n";
                continue;
            }
            if (store.Error().kind != LedgerErrorKind::kReadOnly) problems += "kind: " + store.Error().message + "\n";
            if (!IsOneLine(store.Error().message)) problems += "not one line\n";
        }
        if (ReadFile(m_path) != before) problems += "the ledger changed\n";
        return problems;
    });
}

}  // namespace
}  // namespace korvo::ledger
