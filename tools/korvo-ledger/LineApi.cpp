#include "LineApi.h"

#include <arpa/inet.h>

#include <charconv>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/TimeBound.h>

namespace korvo::ledger {

namespace {

ApiAnswer Refuse(int status, const std::string& why) { return ApiAnswer{status, Json{{"error", ValidUtf8(why)}}}; }

Json RowsJson(const std::vector<Attempt>& rows) {
    Json array = Json::array();
    for (const Attempt& row : rows) array.push_back(RowJson(row));
    return array;
}

std::string Param(const ApiParams& params, const std::string& key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

bool IsIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::chrono::system_clock::time_point LineApi::Now() const {
    return m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
}

std::optional<ApiAnswer> LineApi::Store(LedgerStore** store) {
    if (!m_store && !m_options.connection.empty()) {
        PgLedgerOptions options;
        options.connection = m_options.connection;
        options.readOnly = true;
        options.statementTimeout = std::chrono::milliseconds{2000};
        auto opened = OpenPgLedger(options);
        if (!opened) return Refuse(503, opened.Error().message);
        m_store = std::move(opened.Value());
    }
    if (!m_store) {
        LedgerOptions options;
        options.readOnly = true;
        options.busyWait = std::chrono::milliseconds{2000};
        auto opened = OpenSqliteLedger(m_options.ledgerPath, options);
        if (!opened) return Refuse(503, opened.Error().message);
        m_store = std::move(opened.Value());
    }
    *store = m_store.get();
    return std::nullopt;
}

ApiAnswer LineApi::Failed(const LedgerError& error) {
    m_store.reset();  // opened again on the next call: the file may have been replaced or repaired
    return Refuse(503, error.message);
}

std::optional<ApiAnswer> LineApi::Filter(const ApiParams& params, int defaultLimit, AttemptFilter* filter) const {
    static const char* const known[] = {"q", "mac", "sn", "address", "outcome", "since", "until", "limit", "token"};
    for (const auto& [key, value] : params) {
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            return Refuse(400, "unknown parameter " + key);
        }
        if (value.size() > kApiMaxValue) return Refuse(400, "parameter " + key + " is too long");
        if (params.count(key) > 1) return Refuse(400, "parameter " + key + " given twice");
    }
    // q: what a person types into the search box.
    std::string q = Param(params, "q");
    while (!q.empty() && q.back() == ' ') q.pop_back();
    while (!q.empty() && q.front() == ' ') q.erase(0, 1);
    if (!q.empty()) {
        if (auto mac = ParseMacText(q)) {
            filter->mac = mac;
        } else if (IsIpv4(q)) {
            filter->address = q;
        } else {
            filter->sn = q;
        }
    }
    if (const std::string mac = Param(params, "mac"); !mac.empty()) {
        filter->mac = ParseMacText(mac);
        if (!filter->mac) return Refuse(400, "mac: not a MAC: " + mac);
    }
    if (const std::string sn = Param(params, "sn"); !sn.empty()) filter->sn = sn;
    if (const std::string address = Param(params, "address"); !address.empty()) filter->address = address;
    if (const std::string outcome = Param(params, "outcome"); !outcome.empty()) {
        filter->outcome = OutcomeFromText(outcome);
        if (!filter->outcome) return Refuse(400, "outcome: no such outcome: " + outcome);
    }
    for (const char* key : {"since", "until"}) {
        const std::string text = Param(params, key);
        if (text.empty()) continue;
        const auto bound = ParseTimeBound(text);
        if (!bound) return Refuse(400, std::string(key) + ": not a time: " + text + "; use " + kTimeBoundForms);
        (std::string(key) == "since" ? filter->since : filter->until) = *bound;
    }
    filter->limit = defaultLimit;
    if (const std::string limit = Param(params, "limit"); !limit.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), value);
        if (error != std::errc() || end != limit.data() + limit.size() || value < 1 || value > kApiMaxRows) {
            return Refuse(400, "limit: not a whole number from 1 to " + std::to_string(kApiMaxRows) + ": " + limit);
        }
        filter->limit = value;
    }
    return std::nullopt;
}

std::optional<ApiAnswer> LineApi::ListRows(const AttemptFilter& filter, std::vector<Attempt>* rows) {
    std::lock_guard lock(m_mutex);
    LedgerStore* store = nullptr;
    if (auto refused = Store(&store)) return refused;
    auto found = store->List(filter);
    if (!found) return Failed(found.Error());
    *rows = std::move(found.Value());
    return std::nullopt;
}

ApiAnswer LineApi::Rows(const ApiParams& params) {
    AttemptFilter filter;
    if (auto refused = Filter(params, 50, &filter)) return *refused;
    std::vector<Attempt> rows;
    if (auto refused = ListRows(filter, &rows)) return *refused;
    return ApiAnswer{200, RowsJson(rows)};
}

std::optional<ApiAnswer> LineApi::ExportRows(const ApiParams& params, std::vector<Attempt>* rows) {
    AttemptFilter filter;
    if (auto refused = Filter(params, 0, &filter)) return refused;
    if (auto refused = ListRows(filter, rows)) return refused;
    std::reverse(rows->begin(), rows->end());
    return std::nullopt;
}

ApiAnswer LineApi::InDoubt() {
    AttemptFilter filter;
    filter.outcome = Outcome::kInDoubt;
    std::vector<Attempt> rows;
    if (auto refused = ListRows(filter, &rows)) return *refused;
    return ApiAnswer{200, RowsJson(rows)};
}

namespace {

Json FiguresJson(const StationFigures& f) {
    return Json{{"station", ValidUtf8(f.station)},
                {"macs_written_hour", f.macsWrittenHour},
                {"macs_written_today", f.macsWrittenToday},
                {"sns_written_hour", f.snsWrittenHour},
                {"sns_written_today", f.snsWrittenToday},
                {"failed_today", f.failedToday},
                {"in_doubt", f.inDoubt}};
}

// The range, and when it runs out at the pace of the last hour.
Json RangeJson(const LineApiOptions& options, const LineSummary& summary, std::chrono::system_clock::time_point now) {
    if (!summary.rangeSize) return nullptr;
    int64_t lastHour = 0;
    for (const StationFigures& f : summary.stations) lastHour += f.macsWrittenHour;
    Json runsOut = nullptr;
    if (lastHour > 0) {
        const auto left = std::chrono::milliseconds(*summary.rangeLeft * 3600000 / lastHour);
        runsOut = FormatUtcTime(now + left);
    }
    return Json{{"from", MacToUpperHex(*options.rangeFrom)},
                {"end", MacToUpperHex(*options.rangeEnd)},
                {"size", *summary.rangeSize},
                {"left", *summary.rangeLeft},
                {"macs_per_hour", lastHour},
                {"runs_out", runsOut}};
}

}  // namespace

ApiAnswer LineApi::Summary() {
    using namespace std::chrono;
    const auto now = Now();
    SummaryQuery query;
    // The ledger counts by ten minutes: the hour is the ten minutes now and
    // the five before them.
    const auto tenMinutes = floor<minutes>(now) - minutes{floor<minutes>(now).time_since_epoch().count() % 10};
    query.hourStart = FormatUtcTime(tenMinutes - minutes{50});
    query.dayStart = FormatUtcTime(floor<days>(now));
    query.rateStart = FormatUtcTime(tenMinutes - hours{12});
    query.rangeFrom = m_options.rangeFrom;
    query.rangeEnd = m_options.rangeEnd;

    std::lock_guard lock(m_mutex);
    LedgerStore* store = nullptr;
    if (auto refused = Store(&store)) return *refused;
    auto summary = store->Summarize(query);
    if (!summary) return Failed(summary.Error());
    AttemptFilter doubtful;
    doubtful.outcome = Outcome::kInDoubt;
    doubtful.limit = 100;
    auto inDoubt = store->List(doubtful);
    if (!inDoubt) return Failed(inDoubt.Error());

    StationFigures line;
    Json stations = Json::array();
    for (const StationFigures& f : summary.Value().stations) {
        stations.push_back(FiguresJson(f));
        line.macsWrittenHour += f.macsWrittenHour;
        line.macsWrittenToday += f.macsWrittenToday;
        line.snsWrittenHour += f.snsWrittenHour;
        line.snsWrittenToday += f.snsWrittenToday;
        line.failedToday += f.failedToday;
        line.inDoubt += f.inDoubt;
    }
    Json lineJson = FiguresJson(line);
    lineJson.erase("station");
    Json failures = Json::array();
    for (const FailureCause& f : summary.Value().failures) {
        failures.push_back(Json{{"station", ValidUtf8(f.station)}, {"cause", ValidUtf8(f.message)}, {"count", f.count}});
    }
    Json rate = Json::array();
    for (const RateBucket& b : summary.Value().rate) {
        // "2026-12-12T08:3" names the ten minutes from 08:30.
        rate.push_back(Json{{"start", b.start + "0:00.000Z"}, {"station", ValidUtf8(b.station)}, {"macs_written", b.macsWritten}});
    }
    Json body{{"time", FormatUtcTime(now)},
              {"hour_start", query.hourStart},
              {"day_start", query.dayStart},
              {"line", lineJson},
              {"stations", stations},
              {"failures", failures},
              {"rate", Json{{"bucket_minutes", 10}, {"since", query.rateStart}, {"buckets", rate}}},
              {"in_doubt", RowsJson(inDoubt.Value())},
              {"range", RangeJson(m_options, summary.Value(), now)}};
    return ApiAnswer{200, std::move(body)};
}

ApiAnswer LineApi::Ranges() {
    ApiAnswer summary = Summary();
    if (summary.status != 200) return summary;
    Json ranges = Json::array();
    if (!summary.body["range"].is_null()) ranges.push_back(summary.body["range"]);
    return ApiAnswer{200, Json{{"ranges", ranges}}};
}

}  // namespace korvo::ledger
