/*
 * Wraps one libpq connection so that every statement is sent asynchronously and waited for against
 * a client-side deadline. Query prepares each distinct SQL text once and then runs it. Query and
 * RunScript hand what they sent to Finish, which calls Await and turns the answer into Rows or a
 * one-line LedgerError. A call whose outcome cannot be known, because of a timeout, a lost socket
 * or a standby warning caught by OnNotice, runs through Abandon, which closes the connection for
 * good. Transaction issues BEGIN, COMMIT and ROLLBACK through the same connection.
 */
#include "PgConnection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvo::ledger::pg {

namespace {

// libpq's messages run over several lines; the operator gets one.
std::string OneLine(std::string text) {
    // Example: "could not connect\n\tto server." becomes "could not connect to server"; line
    // breaks and tabs turn into spaces, trailing spaces and periods are cut, and runs of spaces
    // shrink to one.
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    std::string squeezed;
    for (char c : text) {
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    return squeezed;
}

std::string Seconds(std::chrono::milliseconds time) {
    // Keeps four characters of the decimal text: 6500 ms gives "6.500000" and then "6.50", while
    // 11500 ms gives "11.5".
    return std::to_string(static_cast<double>(time.count()) / 1000.0).substr(0, 4);
}

// Exact codes are tried first, then the two prefixes; any other state, including an empty one,
// becomes kIo.
LedgerErrorKind KindOfState(const std::string& state) {
    if (state == "28P01" || state == "28000") return LedgerErrorKind::kLoginRefused;
    if (state == "57014" || state == "55P03" || state == "40P01") return LedgerErrorKind::kLocked;
    if (state == "23505" || state == "23P01" || state == "23514") return LedgerErrorKind::kRefused;
    if (state == "53100") return LedgerErrorKind::kDiskFull;
    if (state == "25006") return LedgerErrorKind::kReadOnly;
    if (state == "3D000") return LedgerErrorKind::kCannotOpen;
    if (state == "KV404") return LedgerErrorKind::kNotFound;  // raised by the schema's functions
    if (state == "KV423" || state == "KV409") return LedgerErrorKind::kRefused;
    if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) return LedgerErrorKind::kUnreachable;
    return LedgerErrorKind::kIo;
}

}  // namespace

int64_t Rows::Int(int row, int column) const {
    if (Null(row, column)) return 0;
    // strtoll yields 0 for text that is not a number, the same value NULL gives.
    return std::strtoll(PQgetvalue(m_result.get(), row, column), nullptr, 10);
}

// PQcmdTuples gives an empty string for commands that report no count, and that reads as 0.
int64_t Rows::Affected() const { return std::strtoll(PQcmdTuples(m_result.get()), nullptr, 10); }

std::string ToText(int64_t value) { return std::to_string(value); }

LedgerResult<std::unique_ptr<Connection>> Connection::Open(const ConnectOptions& options) {
    char* parseError = nullptr;
    // Parsing first catches a malformed string with libpq's own reason before any attempt to
    // connect.
    PQconninfoOption* parsed = PQconninfoParse(options.connection.c_str(), &parseError);
    if (parsed == nullptr) {
        std::string detail = parseError ? OneLine(parseError) : "cannot be read";
        PQfreemem(parseError);
        return LedgerError{LedgerErrorKind::kCannotOpen, "Ledger database connection string is wrong: " + detail};
    }
    PQconninfoFree(parsed);
    // Ours go first, so that the same keys in the connection string win: a
    // site may want a longer time-out. The TCP settings make a server that
    // vanished mid-call an error within seconds instead of a hang.
    const std::string connectSeconds = std::to_string(std::max<int64_t>(1, options.connectTimeout.count() / 1000));
    // Commits do not wait for the disk by themselves: what must be on disk
    // before the caller goes on is followed by a flush (korvo_flush), so that
    // no lock is held while the disk turns.
    const std::string statement = "-c statement_timeout=" + std::to_string(options.statementTimeout.count()) +
                                  " -c lock_timeout=" + std::to_string(options.statementTimeout.count()) +
                                  " -c synchronous_commit=off" +
                                  (options.readOnly ? " -c default_transaction_read_only=on" : "");
    // The TCP user timeout runs one second past the statement timeout, for example 6000 ms for
    // 5000 ms, so the server's own timeout error can arrive first.
    const std::string userTimeout = std::to_string(options.statementTimeout.count() + 1000);
    const char* keys[] = {"connect_timeout", "options", "tcp_user_timeout", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "application_name", "dbname", nullptr};
    const char* values[] = {connectSeconds.c_str(), statement.c_str(), userTimeout.c_str(), "5", "2", "2", "korvo",
                            options.connection.c_str(), nullptr};
    // The final 1 makes libpq expand the dbname value as a full connection string, so the keys
    // inside it are applied after the ones listed before it.
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    std::string where = std::string(PQhost(conn) ? PQhost(conn) : "?") + ":" + (PQport(conn) ? PQport(conn) : "?") +
                        "/" + (PQdb(conn) ? PQdb(conn) : "?");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = OneLine(PQerrorMessage(conn));
        PQfinish(conn);
        LedgerErrorKind kind = LedgerErrorKind::kUnreachable;
        // libpq gives no code for these failures, so the kind is chosen by searching the message
        // text; anything unmatched counts as unreachable.
        if (message.find("password authentication failed") != std::string::npos ||
            message.find("no password supplied") != std::string::npos ||
            message.find("pg_hba.conf") != std::string::npos ||
            message.find("authentication failed") != std::string::npos) {
            kind = LedgerErrorKind::kLoginRefused;
        } else if (message.find("does not exist") != std::string::npos) {
            kind = LedgerErrorKind::kCannotOpen;
        }
        const char* says = kind == LedgerErrorKind::kLoginRefused ? "refused the login"
                           : kind == LedgerErrorKind::kCannotOpen ? "cannot be opened"
                                                                  : "cannot be reached";
        return LedgerError{kind, "Ledger database " + where + " " + says + " (" + message + ")"};
    }
    auto connection = std::unique_ptr<Connection>(new Connection(conn, std::move(where), options.statementTimeout));
    // The notice receiver keeps a raw pointer to the Connection; this is valid because the heap
    // object owns conn and finishes it in its destructor.
    PQsetNoticeReceiver(conn, &Connection::OnNotice, connection.get());
    return connection;
}

Connection::~Connection() {
    if (m_conn) PQfinish(m_conn);
}

void Connection::OnNotice(void* self, const PGresult* notice) {
    // A commit whose wait for the synchronous standby was cancelled (by a
    // time-out, an operator, a shutdown) is reported as done, with only this
    // warning to say that the standby may not have it.
    const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    // Either a cancel-class state or the words "synchronous replication" is enough; the stored
    // warning is later consumed by Finish.
    const bool cancelled = state && (std::strcmp(state, "57014") == 0 || std::strncmp(state, "57P", 3) == 0);
    const bool replication = text && std::strstr(text, "synchronous replication") != nullptr;
    if (cancelled || replication) static_cast<Connection*>(self)->m_uncertain = text ? OneLine(text) : "cancelled";
}

LedgerError Connection::Abandon(const std::string& why) {
    // Whatever the call did on the server is unknown, and an answer that
    // comes late would be taken for the next call's: the connection goes.
    if (m_conn) PQfinish(m_conn);
    // With m_conn null, Alive is false and Query and RunScript refuse at once.
    m_conn = nullptr;
    return Error(LedgerErrorKind::kUnreachable, why + "; what the call stored is unknown until it is read back");
}

LedgerResult<PGresult*> Connection::Await() {
    // The server's statement time-out does not bound everything (a commit
    // waiting for a synchronous standby waits for ever): the client keeps a
    // deadline of its own.
    const auto deadline = std::chrono::steady_clock::now() + m_statementTimeout + kAnswerMargin;
    PGresult* kept = nullptr;
    for (;;) {
        while (PQisBusy(m_conn)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                PQclear(kept);
                return Abandon("no answer within " + Seconds(m_statementTimeout + kAnswerMargin) + " s");
            }
            pollfd socket{PQsocket(m_conn), POLLIN, 0};
            // A poll that times out returns 0 and loops back, and the deadline check above then
            // abandons the call; an interrupted poll simply waits again.
            const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (ready > 0 && PQconsumeInput(m_conn) == 0)) {
                PQclear(kept);
                return Abandon("the connection was lost (" + OneLine(PQerrorMessage(m_conn)) + ")");
            }
        }
        // Reads results until libpq returns null, the only point at which the connection is ready
        // for the next call.
        PGresult* next = PQgetResult(m_conn);
        if (next == nullptr) break;
        // Of several (a script), the first that failed tells.
        const auto failed = [](PGresult* r) {
            const ExecStatusType status = PQresultStatus(r);
            return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
        };
        // The first result is always kept; it is replaced only when it succeeded and a later one
        // failed, and the result not kept is freed right away.
        if (kept == nullptr || (!failed(kept) && failed(next))) std::swap(kept, next);
        PQclear(next);
    }
    // A call that produced no result at all leaves its effect unknown.
    if (kept == nullptr) return Abandon("the connection was lost (" + OneLine(PQerrorMessage(m_conn)) + ")");
    return kept;
}

LedgerResult<Rows> Connection::Finish(bool sent) {
    if (!sent) return Abandon("the call could not be sent (" + OneLine(PQerrorMessage(m_conn)) + ")");
    auto result = Await();
    if (!result) return result.Error();
    // Rows takes ownership before the status check, so the PGresult is freed on the error path as
    // well.
    Rows rows(result.Value());
    const ExecStatusType status = PQresultStatus(result.Value());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return ErrorOf(result.Value());
    if (!m_uncertain.empty()) {
        // The warning is cleared before abandoning, even though the server answered with success.
        const std::string warning = std::exchange(m_uncertain, std::string());
        return Abandon("the server stored the call but may not have it on its standby (" + warning + ")");
    }
    return rows;
}

LedgerError Connection::Error(LedgerErrorKind kind, const std::string& detail) const {
    return LedgerError{kind, "Ledger database " + m_where + ": " + detail};
}

LedgerError Connection::ErrorOf(const PGresult* result) {
    // A missing result or a connection that has dropped means the outcome of the call is unknown,
    // not refused.
    if (result == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
        return Abandon("the connection was lost (" + OneLine(PQerrorMessage(m_conn)) + ")");
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const LedgerErrorKind kind = KindOfState(state ? state : "");
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string detail = OneLine(primary ? primary : PQresultErrorMessage(result));
    // A server-side statement timeout is reported with the time it allowed.
    if (state && std::strcmp(state, "57014") == 0) {
        detail = "no answer within " + Seconds(m_statementTimeout) + " s (" + detail + ")";
    }
    return Error(kind, detail);
}

LedgerResult<Rows> Connection::Query(const char* sql, const std::vector<Param>& params) {
    if (!m_conn) return Error(LedgerErrorKind::kUnreachable, "the connection was given up after a call without answer");
    std::vector<const char*> values;
    values.reserve(params.size());
    // A null pointer is what libpq reads as SQL NULL; the pointers stay valid because `params`
    // outlives the call.
    for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
    auto prepared = m_prepared.find(sql);
    if (prepared == m_prepared.end()) {
        // The name comes from the current map size, giving korvo_0, korvo_1 and so on; a failed
        // prepare adds nothing, so the next attempt reuses the same name.
        const std::string name = "korvo_" + std::to_string(m_prepared.size());
        auto made = Finish(PQsendPrepare(m_conn, name.c_str(), sql, static_cast<int>(values.size()), nullptr) != 0);
        if (!made) return made.Error();
        prepared = m_prepared.emplace(sql, name).first;
    }
    // Parameters and results are all text (null lengths and formats, result format 0).
    return Finish(PQsendQueryPrepared(m_conn, prepared->second.c_str(), static_cast<int>(values.size()),
                                      values.data(), nullptr, nullptr, 0) != 0);
}

LedgerStatus Connection::Run(const char* sql, const std::vector<Param>& params) {
    auto rows = Query(sql, params);
    if (!rows) return rows.Error();
    return Done{};
}

LedgerStatus Connection::RunScript(const char* sql) {
    if (!m_conn) return Error(LedgerErrorKind::kUnreachable, "the connection was given up after a call without answer");
    // The simple protocol accepts several statements in one string but takes no parameters.
    auto rows = Finish(PQsendQuery(m_conn, sql) != 0);
    if (!rows) return rows.Error();
    return Done{};
}

Transaction::~Transaction() {
    // No ROLLBACK is sent over a connection already given up, and the result of the rollback is
    // ignored.
    if (m_open && m_connection.Alive()) (void)m_connection.Run("ROLLBACK");
}

LedgerStatus Transaction::Begin() {
    auto done = m_connection.Run("BEGIN");
    m_open = done.Ok();
    return done;
}

LedgerStatus Transaction::Commit() {
    auto done = m_connection.Run("COMMIT");
    // m_open is cleared even when COMMIT fails, so the destructor sends no ROLLBACK afterwards.
    m_open = false;
    return done;
}

}  // namespace korvo::ledger::pg
