#include "LineServer.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "CsvExport.h"
#include "LineApi.h"
#include "PageFiles.h"
#include "XlsxExport.h"

namespace korvo::ledger {

namespace {

// Debian's libjs-chart.js, read when first asked for: security updates of
// the package reach the page without a new build of this program.
constexpr char kChartJsPath[] = "/usr/share/javascript/chart.js/chart.min.js";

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

// Compares in a time that does not tell how much of the token was right.
bool SameToken(const std::string& given, const std::string& token) {
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

ApiParams ParamsOf(const httplib::Request& request) { return ApiParams(request.params.begin(), request.params.end()); }

void Answer(httplib::Response& response, const ApiAnswer& answer) {
    response.status = answer.status;
    response.set_content(DumpJson(answer.body), "application/json; charset=utf-8");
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

void AddPage(httplib::Server& server) {
    for (const PageFile& file : PageFiles()) {
        server.Get(file.path, [&file](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(file.content), file.type);
        });
    }
    server.Get("/chart.js", [](const httplib::Request&, httplib::Response& response) {
        static const std::string chart = ReadFile(kChartJsPath);
        if (chart.empty()) {
            response.status = 404;
            response.set_content(std::string("Chart.js is missing: install libjs-chart.js (") + kChartJsPath + ")",
                                 "text/plain; charset=utf-8");
            return;
        }
        response.set_content(chart, "text/javascript; charset=utf-8");
    });
}

void AddApi(httplib::Server& server, LineApi& api) {
    server.Get("/api/summary", [&](const httplib::Request&, httplib::Response& r) { Answer(r, api.Summary()); });
    server.Get("/api/rows", [&](const httplib::Request& q, httplib::Response& r) { Answer(r, api.Rows(ParamsOf(q))); });
    server.Get("/api/in-doubt", [&](const httplib::Request&, httplib::Response& r) { Answer(r, api.InDoubt()); });
    server.Get("/api/ranges", [&](const httplib::Request&, httplib::Response& r) { Answer(r, api.Ranges()); });
    server.Get("/api/export.csv", [&](const httplib::Request& q, httplib::Response& r) {
        std::vector<Attempt> rows;
        if (auto refused = api.ExportRows(ParamsOf(q), &rows)) return Answer(r, *refused);
        std::ostringstream csv;
        WriteCsv(csv, rows);
        r.set_header("Content-Disposition", "attachment; filename=\"korvo-ledger.csv\"");
        r.set_content(csv.str(), "text/csv; charset=utf-8");
    });
    server.Get("/api/export.xlsx", [&](const httplib::Request& q, httplib::Response& r) {
        std::vector<Attempt> rows;
        if (auto refused = api.ExportRows(ParamsOf(q), &rows)) return Answer(r, *refused);
        std::string why;
        const std::string bytes = XlsxBytes(rows, &why);
        if (!why.empty()) return Answer(r, ApiAnswer{500, Json{{"error", why}}});
        r.set_header("Content-Disposition", "attachment; filename=\"korvo-ledger.xlsx\"");
        r.set_content(bytes, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    });
}

// Refuses what the page never sends, and a request without the token.
void AddGuards(httplib::Server& server, const std::string& token) {
    server.set_pre_routing_handler([token](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        auto refuse = [&](int status, const std::string& why) {
            Answer(response, ApiAnswer{status, Json{{"error", why}}});
            return httplib::Server::HandlerResponse::Handled;
        };
        if (request.method != "GET" && request.method != "HEAD") {
            response.set_header("Allow", "GET, HEAD");
            return refuse(405, "this server only reads: " + request.method + " is refused");
        }
        if (!token.empty()) {
            std::string given = request.get_param_value("token");
            const std::string header = request.get_header_value("Authorization");
            if (header.rfind("Bearer ", 0) == 0) given = header.substr(7);
            if (!SameToken(given, token)) {
                response.set_header("WWW-Authenticate", "Bearer");
                return refuse(401, "a token is needed: Authorization: Bearer TOKEN, or ?token=TOKEN");
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        const std::string why = response.status == 404 ? "no such page: " + ValidUtf8(request.path)
                                                       : "request refused (HTTP " + std::to_string(response.status) + ")";
        response.set_content(DumpJson(Json{{"error", why}}), "application/json; charset=utf-8");
    });
}

}  // namespace

int RunServe(const ServeOptions& options, std::ostream& out, std::ostream& err) {
    std::string address;
    int port = 0;
    if (!SplitListen(options.listen, &address, &port)) {
        err << "korvo-ledger: --listen: not ADDRESS:PORT: " << options.listen << '\n';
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

    // The signals end the server from a thread of their own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LineApi api(LineApiOptions{options.ledgerPath, options.connection, options.rangeFrom, options.rangeEnd, nullptr});
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    server.set_payload_max_length(4096);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(100);
    AddGuards(server, token);
    AddPage(server);
    AddApi(server, api);

    const int bound = port == 0 ? server.bind_to_any_port(address) : (server.bind_to_port(address, port) ? port : -1);
    if (bound < 0) {
        err << "korvo-ledger: cannot listen on " << options.listen << '\n';
        return kExitFault;
    }
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    out << "serving http://" << host << ":" << bound << "/ (ledger "
        // Not the connection string: it may hold a password.
        << (options.connection.empty() ? options.ledgerPath : std::string("shared, in PostgreSQL")) << ")" << std::endl;
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    // A listen that ended without a signal: wake the waiting thread itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return listened ? 0 : kExitFault;
}

}  // namespace korvo::ledger
