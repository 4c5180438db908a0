#include "LineServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ApiWorker.h"
#include "CsvExport.h"
#include "LineApi.h"
#include "PageAccess.h"
#include "PageFiles.h"
#include "XlsxExport.h"

namespace korvo::ledger {

namespace {

// Debian's libjs-chart.js, read when first asked for: security updates of
// the package reach the page without a new build of this program.
constexpr char kChartJsPath[] = "/usr/share/javascript/chart.js/chart.min.js";
constexpr char kJson[] = "application/json; charset=utf-8";

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

bool IsLoopback(const std::string& address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// "ADDRESS:PORT" into its parts; false when it is not that.
bool SplitListen(const std::string& listen, std::string* address, int* port) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    *address = listen.substr(0, colon);
    if (address->size() > 2 && address->front() == '[' && address->back() == ']') {
        *address = address->substr(1, address->size() - 2);
    }
    const std::string portText = listen.substr(colon + 1);
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), *port);
    return error == std::errc() && end == portText.data() + portText.size() && *port >= 0 && *port <= 65535;
}

std::string ReadToken(const std::string& path, std::string* why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "cannot read the token file " + path;
        return {};
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string token = text.str();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
    if (token.size() < 16) *why = "the token in " + path + " is shorter than 16 characters";
    return token;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The workbook of `rows` as bytes: libxlsxwriter writes files only.
std::string XlsxBytes(const std::vector<Attempt>& rows, std::string* why) {
    char path[] = "/tmp/korvo-export-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *why = "cannot make a temporary file";
        return {};
    }
    close(fd);
    *why = WriteXlsx(path, rows);
    std::string bytes = why->empty() ? ReadFile(path) : std::string();
    unlink(path);
    return bytes;
}

// An answer as it is built, before libmicrohttpd sends it.
struct Reply {
    unsigned status = 200;
    std::string type = kJson;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply JsonReply(const ApiAnswer& answer) { return Reply{static_cast<unsigned>(answer.status), kJson, DumpJson(answer.body), {}}; }
Reply Refusal(unsigned status, const std::string& why) { return JsonReply(ApiAnswer{static_cast<int>(status), Json{{"error", why}}}); }

Reply Download(std::string body, const char* type, const char* name) {
    return Reply{200, type, std::move(body), {{"Content-Disposition", std::string("attachment; filename=\"") + name + "\""}}};
}

bool IsApiPath(const std::string& path) { return path.rfind("/api/", 0) == 0; }

// A call that may read much of the ledger: an export, or a search through it.
bool IsSlowCall(const std::string& path, const ApiParams& params) {
    return path.rfind("/api/export.", 0) == 0 || (path == "/api/rows" && params.count("q") > 0);
}

// An API call, on the worker's thread.
Reply CallApi(LineApi& api, const std::string& path, const ApiParams& params) {
    if (path == "/api/summary") return JsonReply(api.Summary());
    if (path == "/api/rows") return JsonReply(api.Rows(params));
    if (path == "/api/in-doubt") return JsonReply(api.InDoubt());
    if (path == "/api/ranges") return JsonReply(api.Ranges());
    if (path == "/api/export.csv" || path == "/api/export.xlsx") {
        std::vector<Attempt> rows;
        if (auto refused = api.ExportRows(params, &rows)) return JsonReply(*refused);
        if (path == "/api/export.csv") {
            std::ostringstream csv;
            WriteCsv(csv, rows);
            return Download(csv.str(), "text/csv; charset=utf-8", "korvo-ledger.csv");
        }
        std::string why;
        std::string bytes = XlsxBytes(rows, &why);
        if (!why.empty()) return Refusal(500, why);
        return Download(std::move(bytes), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                        "korvo-ledger.xlsx");
    }
    return Refusal(404, "no such page: " + ValidUtf8(path));
}

// A page file, or Chart.js, on the event thread: they are in memory.
Reply PageReply(const std::string& path) {
    for (const PageFile& file : PageFiles()) {
        if (path == file.path) return Reply{200, file.type, std::string(file.content), {}};
    }
    if (path == "/chart.js") {
        static const std::string chart = ReadFile(kChartJsPath);
        if (chart.empty()) {
            return Reply{404, "text/plain; charset=utf-8",
                         std::string("Chart.js is missing: install libjs-chart.js (") + kChartJsPath + ")", {}};
        }
        return Reply{200, "text/javascript; charset=utf-8", chart, {}};
    }
    return Refusal(404, "no such page: " + ValidUtf8(path));
}

// One request while it is served: made on its first call, freed when
// libmicrohttpd is done with the connection's request.
struct Exchange {
    bool handedOver = false;
    std::optional<Reply> reply;  // set by the worker before it resumes the connection
};

class LineHttpServer {
public:
    LineHttpServer(LineApi& api, PageAccess& access) : m_api(api), m_access(access) {}
    ~LineHttpServer() { Stop(); }

    // Listens on `address`; the port it listens on, or -1 with `why`.
    int Start(const sockaddr* address, unsigned connections, unsigned idleTimeoutS, std::string* why) {
        unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
        if (address->sa_family == AF_INET6) flags |= MHD_USE_IPv6;
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &LineHttpServer::Access, this,
            MHD_OPTION_SOCK_ADDR, address,
            MHD_OPTION_CONNECTION_LIMIT, connections,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxPerClient,
            MHD_OPTION_CONNECTION_TIMEOUT, idleTimeoutS,
            // The request line and header must fit in this: a longer one
            // is refused (414, 431) before it costs more.
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(16 * 1024),
            MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
            MHD_OPTION_NOTIFY_COMPLETED, &LineHttpServer::Completed, this,
            MHD_OPTION_EXTERNAL_LOGGER, &LineHttpServer::Log, this,
            MHD_OPTION_END);
        if (m_daemon == nullptr) {
            *why = "the HTTP server did not start";
            return -1;
        }
        const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
        return info == nullptr ? -1 : info->port;
    }

    // Answers what was handed to the workers, then closes every connection.
    void Stop() {
        m_worker.Stop();
        m_slowWorker.Stop();
        if (m_daemon != nullptr) MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }

private:
    static void Log(void*, const char*, va_list) {
        // libmicrohttpd tells of every refused or timed-out client; a busy
        // line's page would fill the terminal with them.
    }

    static void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        delete static_cast<Exchange*>(*context);
        *context = nullptr;
    }

    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char*, size_t* uploadSize, void** context) {
        return static_cast<LineHttpServer*>(self)->Serve(connection, url, method, uploadSize, context);
    }

    static std::string Header(MHD_Connection* connection, const char* name) {
        const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
        return value == nullptr ? std::string() : std::string(value);
    }

    static MHD_Result Params(void* params, MHD_ValueKind, const char* key, const char* value) {
        static_cast<ApiParams*>(params)->emplace(key, value == nullptr ? "" : value);
        return MHD_YES;
    }

    MHD_Result Serve(MHD_Connection* connection, const char* url, const char* method, size_t* uploadSize,
                     void** context) {
        auto* exchange = static_cast<Exchange*>(*context);
        if (exchange == nullptr) {
            exchange = new Exchange;
            *context = exchange;
        }
        if (exchange->reply) return Send(connection, *exchange->reply);
        if (exchange->handedOver) return MHD_YES;  // resumed with no answer yet: cannot happen, wait on

        const std::string path = url;
        ApiParams params;
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &LineHttpServer::Params, &params);
        if (std::string(method) != MHD_HTTP_METHOD_GET && std::string(method) != MHD_HTTP_METHOD_HEAD) {
            *uploadSize = 0;
            Reply refused = Refusal(405, "this server only reads: " + ValidUtf8(method) + " is refused");
            refused.headers.emplace_back("Allow", "GET, HEAD");
            return Send(connection, refused);
        }
        AccessRequest request{path, {}, Header(connection, MHD_HTTP_HEADER_AUTHORIZATION),
                              Header(connection, MHD_HTTP_HEADER_COOKIE)};
        if (const auto token = params.find("token"); token != params.end()) request.tokenParam = token->second;
        switch (m_access.Check(request)) {
        case Access::kRefused: {
            Reply refused = Refusal(401, "a token is needed: open the page once as /?token=TOKEN, or send "
                                         "Authorization: Bearer TOKEN");
            refused.headers.emplace_back("WWW-Authenticate", "Bearer");
            return Send(connection, refused);
        }
        case Access::kLogIn: {
            // The token leaves the address bar: the page and its calls carry the cookie.
            Reply moved{303, "text/plain; charset=utf-8", "see /", {{"Location", "/"}}};
            moved.headers.emplace_back("Set-Cookie", m_access.NewSessionCookie());
            return Send(connection, moved);
        }
        case Access::kGranted:
            break;
        }
        if (!IsApiPath(path)) return Send(connection, PageReply(path));

        // The ledger may take its time: the connection waits aside, and the
        // event thread goes on with every other one. A long read has a
        // thread of its own, so the page's figures do not wait behind it.
        exchange->handedOver = true;
        MHD_suspend_connection(connection);
        ApiWorker& worker = IsSlowCall(path, params) ? m_slowWorker : m_worker;
        const bool posted = worker.Post([this, connection, exchange, path, params = std::move(params)] {
            exchange->reply = CallApi(m_api, path, params);
            MHD_resume_connection(connection);
        });
        if (!posted) {
            exchange->reply = Refusal(503, "the server is stopping");
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }

    static MHD_Result Send(MHD_Connection* connection, const Reply& reply) {
        MHD_Response* response =
            MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type.c_str());
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
        MHD_destroy_response(response);
        return queued;
    }

    LineApi& m_api;
    PageAccess& m_access;
    ApiWorker m_worker;
    ApiWorker m_slowWorker;  // exports and searches
    MHD_Daemon* m_daemon = nullptr;
};

// Raises the open-file limit as far as the process may, and gives the
// connections it leaves room for (a few files stay for the ledger).
unsigned RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
        (void)getrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr rlim_t kSpare = 64;
    if (limit.rlim_cur <= kSpare * 2) return static_cast<unsigned>(limit.rlim_cur / 2);
    return static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, limit.rlim_cur - kSpare));
}

// The line's time zone for every later local time of the process; false
// when the system knows no such zone. Before any thread starts: the C
// library reads TZ unguarded.
bool UseTimeZone(const std::string& zone) {
    if (zone.empty()) return true;
    const bool known = zone.find("..") == std::string::npos && zone.front() != '/' &&
                       std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone);
    if (!known) return false;
    setenv("TZ", zone.c_str(), 1);
    tzset();
    return true;
}

}  // namespace

int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
    std::string address;
    int port = 0;
    if (!SplitListen(options.listen, &address, &port)) {
        err << "korvo-ledger: --listen: not ADDRESS:PORT: " << options.listen << '\n';
        return kExitUsage;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        err << "korvo-ledger: --listen: no such address: " << address << '\n';
        return kExitUsage;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> listenAddress(found, &freeaddrinfo);
    if (!UseTimeZone(options.timeZone)) {
        err << "korvo-ledger: --time-zone: no such time zone: " << options.timeZone
            << " (a name of /usr/share/zoneinfo, such as Asia/Shanghai)\n";
        return kExitUsage;
    }
    std::string token;
    if (!options.tokenFile.empty()) {
        std::string why;
        token = ReadToken(options.tokenFile, &why);
        if (!why.empty()) {
            err << "korvo-ledger: " << why << '\n';
            return kExitUsage;
        }
    } else if (!IsLoopback(address)) {
        err << "korvo-ledger: listening on " << address
            << " lets other machines read the ledger: give --token-file FILE (a secret of 16 characters or more)\n";
        return kExitUsage;
    }
    if (!IsLoopback(address)) {
        err << "korvo-ledger: warning: the page and its token travel as plain HTTP on " << address
            << "; use it on the factory network only\n";
    }

    // The signals end the server; every thread started below leaves them to this one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    LineApiOptions apiOptions;
    apiOptions.ledgerPath = options.ledgerPath;
    apiOptions.connection = options.connection;
    apiOptions.rangeFrom = options.rangeFrom;
    apiOptions.rangeEnd = options.rangeEnd;
    apiOptions.rangeFromIsNext = options.rangeFromIsNext;
    LineApi api(apiOptions);
    PageAccess access(token);
    LineHttpServer server(api, access);
    std::string why;
    const int bound = server.Start(listenAddress->ai_addr, RaiseFileLimit(), options.idleTimeoutS, &why);
    if (bound < 0) {
        err << "korvo-ledger: cannot listen on " << options.listen << ": " << why << '\n';
        return kExitFault;
    }
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    out << "serving http://" << host << ":" << bound << "/ (ledger "
        // Not the connection string: it may hold a password.
        << (options.connection.empty() ? options.ledgerPath : std::string("shared, in PostgreSQL")) << ")" << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

}  // namespace korvo::ledger
