#include <korvo/ledger/pgtesting/PgServer.h>

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

#include <korvo/ledger/PgLedger.h>
#include <korvo/web/testing/Loopback.h>

namespace korvo::ledger::pgtesting {

namespace fs = std::filesystem;

namespace {

constexpr char kUser[] = "korvo";
constexpr char kPassword[] = "korvo-test-password";
constexpr char kServerUser[] = "nobody";

// Runs `argv` as a child, as `uid`/`gid` when `dropRoot`, with its output
// appended to `logPath`. Returns its pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath, bool dropRoot, uid_t uid, gid_t gid) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after fork in a threaded process.
    if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // A test that dies leaves no server behind: it ends at once with the
    // thread that started it (set after the user changed, which clears it).
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (getppid() != parent) _exit(125);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    // A server killed with its test stays no orphan.
    setpgid(0, 0);
    execv(args[0], args.data());
    _exit(127);
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool ChownTree(const fs::path& root, uid_t uid, gid_t gid) {
    if (chown(root.c_str(), uid, gid) != 0) return false;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (lchown(entry.path().c_str(), uid, gid) != 0) return false;
    }
    return !ec;
}

}  // namespace

PgServer::PgServer(bool durable) : m_durable(durable) {
    char pattern[] = "/tmp/korvo-pg-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_dir = pattern;
    if (geteuid() == 0) {
        if (const passwd* user = getpwnam(kServerUser)) {
            m_uid = user->pw_uid;
            m_gid = user->pw_gid;
        }
    }
}

PgServer::~PgServer() {
    Stop();
    std::error_code ignored;
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
}

std::string PgServer::Log() const {
    std::ifstream in(m_dir + "/server.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PgServer::InitDb(std::string* error) {
    if (m_dir.empty()) {
        *error = "cannot make a temporary folder";
        return false;
    }
    const bool asRoot = geteuid() == 0;
    if (asRoot && m_uid == 0) {
        *error = std::string("running as root and there is no user ") + kServerUser + " to run the server as";
        return false;
    }
    {
        std::ofstream password(m_dir + "/password");
        password << kPassword << "\n";
    }
    fs::create_directories(m_dir + "/socket");
    chmod(m_dir.c_str(), 0755);
    if (asRoot && !ChownTree(m_dir, m_uid, m_gid)) {
        *error = "cannot give " + m_dir + " to user " + kServerUser;
        return false;
    }
    const std::vector<std::string> argv = {std::string(kPgBinDir) + "/initdb", "-D", m_dir + "/data", "-U", kUser,
                                           "--pwfile=" + m_dir + "/password", "--auth-host=scram-sha-256",
                                           "--auth-local=trust", "-E", "UTF8", "--locale=C", "--no-sync"};
    const pid_t pid = Spawn(argv, m_dir + "/initdb.log", asRoot, m_uid, m_gid);
    if (pid < 0 || WaitExit(pid) != 0) {
        std::ifstream in(m_dir + "/initdb.log");
        std::ostringstream text;
        text << in.rdbuf();
        *error = "initdb failed: " + text.str();
        return false;
    }
    m_initialised = true;
    return true;
}

bool PgServer::Start(std::string* error) {
    if (m_pid > 0) return true;
    if (!m_initialised && !InitDb(error)) return false;
    // A restart keeps the port, as a server keeps its address; a first start
    // may find the port it was given taken meanwhile and try another.
    const bool restart = m_port != 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!restart) m_port = web::testing::FreeLoopbackPort();
        if (StartOnce(error)) return true;
    }
    return false;
}

bool PgServer::StartOnce(std::string* error) {
    const std::vector<std::string> argv = {std::string(kPgBinDir) + "/postgres", "-D", m_dir + "/data", "-p",
                                           std::to_string(m_port), "-k", m_dir + "/socket", "-c",
                                           "listen_addresses=127.0.0.1", "-c", m_durable ? "fsync=on" : "fsync=off", "-c",
                                           // Small, as many tests may each run one at once.
                                           "max_connections=60", "-c", "shared_buffers=16MB"};
    m_pid = Spawn(argv, m_dir + "/server.log", geteuid() == 0, m_uid, m_gid);
    if (m_pid < 0) {
        *error = "cannot start postgres";
        return false;
    }
    const std::string ping = "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=postgres connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(ping.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            *error = "postgres exited at start: " + Log();
            return false;
        }
        // Polling a child that offers nothing to wait on: a start takes well under a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    *error = "postgres did not accept connections within 30 s: " + Log();
    return false;
}

void PgServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGINT);
    WaitExit(m_pid);
    m_pid = -1;
}

void PgServer::Kill() {
    if (m_pid <= 0) return;
    // The whole group: the backends too, as a machine's crash would end them.
    kill(-m_pid, SIGKILL);
    WaitExit(m_pid);
    // The backends are not this process's children, so nothing tells when
    // they are gone; a new server refuses to start while one still holds
    // the old shared memory.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(-m_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

std::string PgServer::ConnectionStringWithPassword(const std::string& password, const std::string& dbname) const {
    return "host=127.0.0.1 port=" + std::to_string(m_port) + " user=" + kUser + " password=" + password +
           " dbname=" + dbname + " connect_timeout=5";
}

std::string PgServer::ConnectionString(const std::string& dbname) const {
    return ConnectionStringWithPassword(kPassword, dbname);
}

bool PgServer::Execute(const std::string& sql, std::string* error, const std::string& dbname) const {
    PGconn* conn = PQconnectdb(ConnectionString(dbname).c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok) {
        *error = PQerrorMessage(conn);
    } else {
        PGresult* result = PQexec(conn, sql.c_str());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (!ok) *error = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(conn);
    return ok;
}

bool PgServer::CreateDatabase(const std::string& name, std::string* error) const {
    // A name of the test's own making; quoted as an identifier all the same.
    return Execute("CREATE DATABASE \"" + name + "\"", error);
}

bool PgServer::RunClient(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputPath, std::string* error) const {
    std::vector<std::string> argv = {std::string(kPgBinDir) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    // The environment is made before fork: the child of a threaded process
    // must not allocate.
    std::vector<std::string> environment = {std::string("PGPASSWORD=") + kPassword};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 11) != "PGPASSWORD=") environment.emplace_back(*entry);
    }
    std::vector<char*> env;
    for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const std::string logPath = m_dir + "/client.log";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = outputPath.empty() ? -1 : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) dup2(log, STDERR_FILENO);
        dup2(out >= 0 ? out : log, STDOUT_FILENO);
        execve(raw[0], raw.data(), env.data());
        _exit(127);
    }
    if (pid < 0 || WaitExit(pid) != 0) {
        std::ifstream in(logPath);
        std::ostringstream text;
        text << in.rdbuf();
        *error = program + " failed: " + text.str();
        return false;
    }
    return true;
}

PgServer* SharedPgServer(std::string* error) {
    // Made once and ended by exit (not by _exit: a forked child leaves the
    // server to its parent).
    static PgServer* const server = [] {
        static PgServer* made = new PgServer();
        std::atexit([] { delete made; });
        return made;
    }();
    static std::string startError;
    static const bool started = server->Start(&startError);
    if (!started) {
        if (error) *error = startError;
        return nullptr;
    }
    return server;
}

std::string CreateRange(const std::string& connection, const std::string& name, std::uint64_t begin,
                        std::uint64_t end) {
    PgLedgerOptions options;
    options.connection = connection;
    options.station = "range-maker";
    auto admin = OpenPgLedger(options);
    if (!admin) return admin.Error().message;
    SharedRange range;
    range.name = name;
    range.begin = MacFromNumber(begin);
    range.end = MacFromNumber(end);
    auto done = admin.Value()->CreateRange(range);
    return done ? std::string() : done.Error().message;
}

std::string NewDatabase(PgServer& server, std::string* error) {
    static int counter = 0;
    const std::string name = "korvo_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    if (!server.CreateDatabase(name, error)) return "";
    return server.ConnectionString(name);
}

}  // namespace korvo::ledger::pgtesting
