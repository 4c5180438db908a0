/*
 * Answers the line page's JSON requests by reading the ledger through two lanes, each holding one
 * lazily opened read-only store behind its own mutex. Each public call checks its query with
 * Filter, then reads through ListRows or SearchRows, or, for Summary, through one held turn on the
 * quick lane that also gathers the in-doubt rows, the day's failures and the range figures. Any
 * ledger error drops the lane's store through Failed, so the next call opens it again. Failures
 * answer 503 and bad parameters 400, each with an "error" text.
 */
#include "LineApi.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <set>

#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/TimeBound.h>

#include "LineFailures.h"

namespace korvo::ledger {

namespace {

// The reason is passed through ValidUtf8 so that the JSON body can hold it, since ledger errors
// and echoed parameters may carry any bytes.
ApiAnswer Refuse(int status, const std::string& why) { return ApiAnswer{status, Json{{"error", ValidUtf8(why)}}}; }

Json RowsJson(const std::vector<Attempt>& rows) {
    Json array = Json::array();
    for (const Attempt& row : rows) array.push_back(RowJson(row));
    return array;
}

// A missing key and an empty value both give "", so every check below treats an empty parameter as
// if it were not given.
std::string Param(const ApiParams& params, const std::string& key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

}  // namespace

std::chrono::system_clock::time_point LineApi::Now() const {
    return m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
}

// A connection string chooses PostgreSQL and a failure to open it answers 503 with no fallback to
// the file. The opened store stays in the lane and is reused until Failed resets it.
std::optional<ApiAnswer> LineApi::Store(Lane& lane, LedgerStore** store) {
    std::unique_ptr<LedgerStore>& held = lane.store;
    if (!held && !m_options.connection.empty()) {
        PgLedgerOptions options;
        options.connection = m_options.connection;
        options.readOnly = true;
        // Read-only with a 2 s statement timeout, so a slow query ends in an error rather than
        // holding the lane's mutex without bound.
        options.statementTimeout = std::chrono::milliseconds{2000};
        auto opened = OpenPgLedger(options);
        if (!opened) return Refuse(503, opened.Error().message);
        held = std::move(opened.Value());
    }
    if (!held) {
        LedgerOptions options;
        options.readOnly = true;
        // busyWait bounds how long a read waits on a file locked by a writer, with the same 2 s as
        // the PostgreSQL timeout.
        options.busyWait = std::chrono::milliseconds{2000};
        auto opened = OpenSqliteLedger(m_options.ledgerPath, options);
        if (!opened) return Refuse(503, opened.Error().message);
        held = std::move(opened.Value());
    }
    *store = held.get();
    return std::nullopt;
}

ApiAnswer LineApi::Failed(Lane& lane, const LedgerError& error) {
    lane.store.reset();  // opened again on the next call: the file may have been replaced or repaired
    return Refuse(503, error.message);
}

std::optional<ApiAnswer> LineApi::Filter(const ApiParams& params, int defaultLimit, AttemptFilter* filter,
                                         std::string* search) const {
    static const char* const known[] = {"q", "mac", "sn", "address", "outcome", "since", "until", "limit", "token"};
    // Each key is checked against the known names, the length cap and duplicates before any value
    // is read, so one bad parameter refuses the whole request.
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
    // Only spaces are trimmed, so a q of tabs stays non-empty and is searched as text.
    if (!q.empty()) {
        // A whole MAC is found through the ledger's index; anything else
        // may be part of an SN, a device's name, address or MAC.
        if (auto mac = ParseMacText(q)) {
            filter->mac = mac;
        } else {
            *search = q;
        }
    }
    // Runs after q, so an explicit mac replaces a MAC parsed from q.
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
    // Rows passes 50 and ExportRows passes 0; SearchRows reads a limit of 0 as no cap on the rows
    // found.
    filter->limit = defaultLimit;
    if (const std::string limit = Param(params, "limit"); !limit.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), value);
        // from_chars must consume the whole text, so "10x", "+5" and " 5" are refused, as is any
        // value outside 1..kApiMaxRows, e.g. 0 or 1001.
        if (error != std::errc() || end != limit.data() + limit.size() || value < 1 || value > kApiMaxRows) {
            return Refuse(400, "limit: not a whole number from 1 to " + std::to_string(kApiMaxRows) + ": " + limit);
        }
        filter->limit = value;
    }
    return std::nullopt;
}

// The lane's mutex is held across opening, listing and resetting the store, so one store object is
// never used by two threads at once.
std::optional<ApiAnswer> LineApi::ListRows(Lane& lane, const AttemptFilter& filter, std::vector<Attempt>* rows) {
    std::lock_guard lock(lane.mutex);
    LedgerStore* store = nullptr;
    if (auto refused = Store(lane, &store)) return refused;
    auto found = store->List(filter);
    if (!found) return Failed(lane, found.Error());
    *rows = std::move(found.Value());
    return std::nullopt;
}

namespace {

// The cast to unsigned char keeps bytes above 127 in the range std::tolower accepts; the case
// folding is byte by byte.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Both the attempt's MAC and the MAC the device reported are matched as text, so a part such as
// "4d:5e" finds either.
bool RowHolds(const Attempt& row, const std::string& lowerText) {
    const std::string texts[] = {row.sn, row.device.name, row.device.address, MacText(row.mac),
                                 MacText(row.device.reportedMac)};
    return std::any_of(std::begin(texts), std::end(texts),
                       [&](const std::string& text) { return Lower(text).find(lowerText) != std::string::npos; });
}

}  // namespace

std::optional<ApiAnswer> LineApi::SearchRows(AttemptFilter filter, const std::string& text, std::vector<Attempt>* rows) {
    // The ledger has no index for parts of texts: it is read newest first,
    // a part at a time, so that no answer of the ledger grows without bound.
    constexpr int kPart = 5000;
    const std::string lowerText = Lower(text);
    // The caller's limit is kept as the number of matches wanted, and the store's limit becomes
    // the part size.
    const size_t wanted = filter.limit > 0 ? static_cast<size_t>(filter.limit) : SIZE_MAX;
    filter.limit = kPart;
    // Rows sharing the oldest time of a part sit on both sides of the part's edge, so the next
    // part reads them again and their ids are skipped.
    std::set<int64_t> seen;  // the rows of the last part's oldest time, which the next part reads again
    for (;;) {
        std::vector<Attempt> part;
        if (auto refused = ListRows(m_slow, filter, &part)) return refused;
        // fresh marks a part that gave at least one unseen row. If all 5000 rows of a part share
        // one time, the next part holds only those, fresh stays false and the loop stops instead
        // of reading them again.
        bool fresh = false;
        std::set<int64_t> atOldest;
        for (const Attempt& row : part) {
            // An empty part never enters this loop and ends at the size test below, so part.back()
            // is only read on a non-empty part.
            if (row.time == part.back().time) atOldest.insert(row.id);
            if (seen.count(row.id)) continue;
            fresh = true;
            if (RowHolds(row, lowerText)) rows->push_back(row);
            if (rows->size() >= wanted) return std::nullopt;
        }
        // A short part means the ledger has no older rows under this filter.
        if (part.size() < static_cast<size_t>(kPart) || !fresh) break;
        // The next part ends with the oldest time of this one, which it reads again.
        filter.until = part.back().time + '\x01';
        seen = std::move(atOldest);
    }
    return std::nullopt;
}

ApiAnswer LineApi::Rows(const ApiParams& params) {
    AttemptFilter filter;
    std::string search;
    if (auto refused = Filter(params, 50, &filter, &search)) return *refused;
    std::vector<Attempt> rows;
    // Plain filters go to the quick lane; text searches go to the slow lane, so they never hold up
    // Summary.
    if (auto refused = search.empty() ? ListRows(m_quick, filter, &rows) : SearchRows(filter, search, &rows)) {
        return *refused;
    }
    return ApiAnswer{200, RowsJson(rows)};
}

std::optional<ApiAnswer> LineApi::ExportRows(const ApiParams& params, std::vector<Attempt>* rows) {
    AttemptFilter filter;
    std::string search;
    if (auto refused = Filter(params, 0, &filter, &search)) return refused;
    if (auto refused = search.empty() ? ListRows(m_slow, filter, rows) : SearchRows(filter, search, rows)) return refused;
    // The store lists newest first, so reversing gives the oldest-first order an export needs.
    std::reverse(rows->begin(), rows->end());
    return std::nullopt;
}

ApiAnswer LineApi::InDoubt() {
    AttemptFilter filter;
    filter.outcome = Outcome::kInDoubt;
    std::vector<Attempt> rows;
    if (auto refused = ListRows(m_quick, filter, &rows)) return *refused;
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

// The start of the local day of `now`, in the process's time zone.
std::chrono::system_clock::time_point LocalDayStart(std::chrono::system_clock::time_point now) {
    // localtime_r and mktime use the process's TZ, which defines the line's "today".
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime decide whether daylight time holds at midnight, which may differ from the
    // hour of now.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The end of a count that reads no row: every row's time is before it.
constexpr char kNoRowsFrom[] = "9999-12-31T23:59:59.999Z";

}  // namespace

// Needs m_quick.mutex held: m_dayRows is shared state refreshed from this store up to Now().
std::optional<ApiAnswer> LineApi::FailedToday(Lane& lane, LedgerStore& store, const std::string& dayStart, Json* failures,
                                              std::map<std::string, int64_t>* byStation) {
    *failures = Json::array();
    if (auto error = m_dayRows.Refresh(store, dayStart, Now())) return Failed(lane, *error);
    const FailedDevices counted = CountFailedDevices(m_dayRows.Rows());
    for (const FailureGroup& group : counted.groups) {
        Json examples = Json::array();
        for (const FailureExample& e : group.examples) {
            examples.push_back(Json{{"station", ValidUtf8(e.station)},
                                    {"device", ValidUtf8(e.device)},
                                    {"time", e.time},
                                    {"message", ValidUtf8(e.message)}});
        }
        // Each group gives its cause, its device count and its examples, each text passed through
        // ValidUtf8.
        failures->push_back(Json{{"cause", FailureKindText(group.kind)}, {"devices", group.devices}, {"examples", examples}});
    }
    *byStation = counted.byStation;
    return std::nullopt;
}

std::optional<ApiAnswer> LineApi::RangeFigures(Lane& lane, LedgerStore& store, const LineSummary& summary, Json* range) {
    *range = nullptr;
    // Without a range size the store counted no range, and "range" stays null.
    if (!summary.rangeSize) return std::nullopt;
    int64_t size = *summary.rangeSize;
    if (m_options.rangeFromIsNext) {
        // The MACs the range handed out before its next one: those in use
        // below it, down to the start of its block of 2^24.
        SummaryQuery below;
        // Starting every time count at the far-future kNoRowsFrom makes them read no rows, so this
        // query counts only the range.
        below.hourStart = below.dayStart = below.rateStart = kNoRowsFrom;
        // Clearing the low 24 bits gives the block start, e.g. rangeFrom 0x001A2B3C4D5E counts
        // from 0x001A2B000000 up to rangeFrom.
        below.rangeFrom = MacFromNumber(MacToNumber(*m_options.rangeFrom) & ~uint64_t{0xFFFFFF});
        below.rangeEnd = m_options.rangeFrom;
        auto counted = store.Summarize(below);
        if (!counted) return Failed(lane, counted.Error());
        // rangeSize minus rangeLeft is the number of MACs below rangeFrom that are in use, added
        // to the size.
        if (counted.Value().rangeSize) size += *counted.Value().rangeSize - *counted.Value().rangeLeft;
    }
    int64_t lastHour = 0;
    for (const StationFigures& f : summary.stations) lastHour += f.macsWrittenHour;
    Json runsOut = nullptr;
    if (lastHour > 0) {
        // Remaining MACs over the last hour's pace, e.g. 7200 left at 1800 an hour gives
        // 7200*3600000/1800 = 14,400,000 ms, four hours ahead. With no MACs written in that hour
        // runs_out stays null.
        const auto left = std::chrono::milliseconds(*summary.rangeLeft * 3600000 / lastHour);
        runsOut = FormatUtcTime(Now() + left);
    }
    *range = Json{{"from", MacToUpperHex(*m_options.rangeFrom)},
                  {"end", MacToUpperHex(*m_options.rangeEnd)},
                  {"size", size},
                  {"left", *summary.rangeLeft},
                  {"macs_per_hour", lastHour},
                  {"runs_out", runsOut}};
    return std::nullopt;
}

ApiAnswer LineApi::Summary() {
    using namespace std::chrono;
    const auto now = Now();
    SummaryQuery query;
    // The ledger counts by ten minutes: the hour is the ten minutes now and
    // the five before them.
    const auto tenMinutes = floor<minutes>(now) - minutes{floor<minutes>(now).time_since_epoch().count() % 10};
    query.hourStart = FormatUtcTime(tenMinutes - minutes{50});
    query.dayStart = FormatUtcTime(LocalDayStart(now));
    query.rateStart = FormatUtcTime(tenMinutes - hours{12});
    query.rangeFrom = m_options.rangeFrom;
    query.rangeEnd = m_options.rangeEnd;

    // One turn on the quick lane covers every read below, so all figures come from the same store
    // and m_dayRows is guarded.
    std::lock_guard lock(m_quick.mutex);
    LedgerStore* store = nullptr;
    if (auto refused = Store(m_quick, &store)) return *refused;
    auto summary = store->Summarize(query);
    if (!summary) return Failed(m_quick, summary.Error());
    AttemptFilter doubtful;
    doubtful.outcome = Outcome::kInDoubt;
    // Only the newest 100 in-doubt rows go into the summary; the in-doubt counts come from
    // Summarize.
    doubtful.limit = 100;
    auto inDoubt = store->List(doubtful);
    if (!inDoubt) return Failed(m_quick, inDoubt.Error());
    Json failures;
    std::map<std::string, int64_t> failedByStation;
    if (auto refused = FailedToday(m_quick, *store, query.dayStart, &failures, &failedByStation)) return *refused;
    Json range;
    if (auto refused = RangeFigures(m_quick, *store, summary.Value(), &range)) return *refused;

    std::vector<StationFigures> figures = summary.Value().stations;
    // A station with failures today but no writes still gets a row, with zero figures apart from
    // its failures.
    for (const auto& [station, count] : failedByStation) {
        const auto found = std::find_if(figures.begin(), figures.end(), [&](const StationFigures& f) { return f.station == station; });
        if (found == figures.end()) figures.push_back(StationFigures{station});
    }
    // Stations are sorted by name so that the page's order does not depend on the store.
    std::sort(figures.begin(), figures.end(), [](const StationFigures& a, const StationFigures& b) { return a.station < b.station; });
    StationFigures line;
    Json stations = Json::array();
    for (StationFigures& f : figures) {
        const auto failed = failedByStation.find(f.station);
        f.failedToday = failed == failedByStation.end() ? 0 : failed->second;
        stations.push_back(FiguresJson(f));
        line.macsWrittenHour += f.macsWrittenHour;
        line.macsWrittenToday += f.macsWrittenToday;
        line.snsWrittenHour += f.snsWrittenHour;
        line.snsWrittenToday += f.snsWrittenToday;
        line.failedToday += f.failedToday;
        line.inDoubt += f.inDoubt;
    }
    // The line's totals use the same JSON shape without the station name.
    Json lineJson = FiguresJson(line);
    lineJson.erase("station");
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
              {"range", range}};
    return ApiAnswer{200, std::move(body)};
}

ApiAnswer LineApi::Ranges() {
    // Ranges reads the whole summary, so it is refused whenever Summary is, and lists at most one
    // range.
    ApiAnswer summary = Summary();
    if (summary.status != 200) return summary;
    Json ranges = Json::array();
    if (!summary.body["range"].is_null()) ranges.push_back(summary.body["range"]);
    return ApiAnswer{200, Json{{"ranges", ranges}}};
}

}  // namespace korvo::ledger
