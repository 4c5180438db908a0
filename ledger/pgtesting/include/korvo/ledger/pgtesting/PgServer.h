// A private PostgreSQL 15 server for tests and benchmarks: a new cluster made
// by Debian's initdb in a temporary folder of its own, served by `postgres`
// on 127.0.0.1 on a free port (its unix socket in the same folder), started
// as a child process and stopped by Stop() or the destructor, which also
// removes the folder.
//
// The server refuses to run as root: run as root, the fixture runs initdb and
// the server as the unprivileged user "nobody" and gives that user the folder.
//
// TCP logins need the password (scram-sha-256); the unix socket trusts its
// user. One object per server; not thread-safe; blocking.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::ledger::pgtesting {

// Where Debian keeps PostgreSQL 15's programs (not on PATH).
inline constexpr char kPgBinDir[] = "/usr/lib/postgresql/15/bin";

class PgServer {
public:
    // `durable`: the server flushes its commits to disk as a production one
    // does (for benchmarks); else it skips the flushes, as tests may.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Makes the cluster on the first call, then starts the server and waits
    // (at most 30 s) until it accepts logins. Starting again after Stop or
    // Kill serves the same cluster on the same port. False with a reason in
    // *error.
    bool Start(std::string* error);
    // A fast shutdown (SIGINT), waited for. Safe to call twice.
    void Stop();
    // SIGKILL to the server's main process, as a crash would.
    void Kill();
    bool Running() const { return m_pid > 0; }

    // A libpq connection string for database `dbname` over TCP, with the
    // password; short connect time-out.
    std::string ConnectionString(const std::string& dbname = "postgres") const;
    // The same with another password, for the refused-login test.
    std::string ConnectionStringWithPassword(const std::string& password, const std::string& dbname = "postgres") const;

    // Runs `sql` in database `dbname` (several statements allowed). False
    // with the server's message in *error.
    bool Execute(const std::string& sql, std::string* error, const std::string& dbname = "postgres") const;
    // A new empty database; its name goes to the caller.
    bool CreateDatabase(const std::string& name, std::string* error) const;

    // Runs one of PostgreSQL's client programs (pg_dump, psql, ...) with
    // `args` and the connection of the superuser; its output goes to
    // `outputPath` when not empty. True when it exited with 0.
    bool RunClient(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                   std::string* error) const;

    std::uint16_t Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }
    // The server's log, for failure messages.
    std::string Log() const;

private:
    bool InitDb(std::string* error);
    bool StartOnce(std::string* error);

    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_initialised = false;
    bool m_durable = false;
    uid_t m_uid = 0;  // the server's user when run as root
    gid_t m_gid = 0;
};

// The one server of this process, started at the first call and stopped when
// the process ends; nullptr, with the reason in *error, when it cannot start.
// For tests that each need a fresh database and not a cluster of their own.
PgServer* SharedPgServer(std::string* error);

// A new empty database on `server`; its connection string, or "" with the
// reason in *error.
std::string NewDatabase(PgServer& server, std::string* error);

// Creates the shared range `name` of the MACs [begin, end) in the ledger at
// `connection`; "" when done, else why not.
std::string CreateRange(const std::string& connection, const std::string& name, std::uint64_t begin,
                        std::uint64_t end);

}  // namespace korvo::ledger::pgtesting
