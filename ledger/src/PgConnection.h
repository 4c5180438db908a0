// One libpq connection of the PostgreSQL ledger, with every value a bound
// text parameter and every failure turned into a LedgerError of one line.
// Internal to the ledger library. Blocking, but never past a deadline of its
// own (each call is sent asynchronously and waited for); one thread at a time.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <korvo/ledger/LedgerResult.h>

namespace korvo::ledger::pg {

// A bound parameter: a text, or SQL NULL.
using Param = std::optional<std::string>;

// The rows of one statement. Owns its PGresult.
class Rows {
public:
    explicit Rows(PGresult* result) : m_result(result, &PQclear) {}
    int Count() const { return PQntuples(m_result.get()); }
    bool Null(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    std::string Text(int row, int column) const { return PQgetvalue(m_result.get(), row, column); }
    // 0 for NULL.
    int64_t Int(int row, int column) const;
    int64_t Affected() const;

    // One row, for code that reads a row as Text(column) and Int(column).
    struct Row {
        const Rows& rows;
        int row;
        std::string Text(int column) const { return rows.Text(row, column); }
        int64_t Int(int column) const { return rows.Int(row, column); }
    };
    Row At(int row) const { return Row{*this, row}; }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_result;
};

struct ConnectOptions {
    std::string connection;  // libpq's key=value or URI syntax
    std::chrono::milliseconds connectTimeout{5000};
    // The longest any statement (or lock wait) may take on the server.
    std::chrono::milliseconds statementTimeout{5000};
    bool readOnly = false;  // the server refuses every write of the session
};

class Connection {
public:
    // Connects, or says why not: a bad connection string (kCannotOpen),
    // refused credentials (kLoginRefused), no answer (kUnreachable).
    static LedgerResult<std::unique_ptr<Connection>> Open(const ConnectOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    LedgerResult<Rows> Query(const char* sql, const std::vector<Param>& params = {});
    LedgerStatus Run(const char* sql, const std::vector<Param>& params = {});
    // Several statements without values, as a schema's script.
    LedgerStatus RunScript(const char* sql);
    // Still connected, as far as libpq knows from the last call. A call
    // whose outcome is unknown (no answer by its deadline, the connection
    // lost, a commit whose wait for the synchronous standby was cancelled)
    // gives the connection up: kUnreachable, and every later call too.
    bool Alive() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }
    // "host:port/database", for messages.
    const std::string& Where() const { return m_where; }
    // A one-line error about this database.
    LedgerError Error(LedgerErrorKind kind, const std::string& detail) const;

private:
    Connection(PGconn* conn, std::string where, std::chrono::milliseconds statementTimeout)
        : m_conn(conn), m_where(std::move(where)), m_statementTimeout(statementTimeout) {}
    // How long past the server's statement time-out the client waits for
    // an answer: the time-out's own error takes that long to come back.
    static constexpr std::chrono::milliseconds kAnswerMargin{1500};

    LedgerError ErrorOf(const PGresult* result);
    // Waits, up to the client's deadline, for the answer to what was sent.
    LedgerResult<PGresult*> Await();
    // The answer to a call sent (`sent`: libpq took it) as rows, or its error.
    LedgerResult<Rows> Finish(bool sent);
    // Gives the connection up after a call whose outcome is unknown.
    LedgerError Abandon(const std::string& why);
    static void OnNotice(void* self, const PGresult* notice);

    PGconn* m_conn;  // nullptr once given up
    std::string m_uncertain;  // the warning of a commit that may not be on the standby
    // Each statement is prepared once per connection: a press runs the same
    // few, and planning them anew costs more than running them.
    std::unordered_map<std::string, std::string> m_prepared;  // SQL -> statement name
    std::string m_where;
    std::chrono::milliseconds m_statementTimeout;
};

// A transaction that rolls back at scope end unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection) : m_connection(connection) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    LedgerStatus Begin();
    LedgerStatus Commit();

private:
    Connection& m_connection;
    bool m_open = false;
};

std::string ToText(int64_t value);

}  // namespace korvo::ledger::pg
