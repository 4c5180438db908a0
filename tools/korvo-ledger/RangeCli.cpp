/*
 * Carries out the range subcommand against a LedgerDesk: create, lock and unlock change the shared
 * ledger, show prints a RangeReport, and every other action lists the ranges. A failing ledger
 * call's status is returned as it came, before anything is printed. On success the result goes to
 * `out` and Done is returned. RangeJson gives one range its JSON shape, and create, list and show
 * all share it, so scripts see the same keys from each.
 */
#include "RangeCli.h"

#include <cstdio>

#include "RowJson.h"

namespace korvo::ledger {

namespace {

// The stored end is exclusive, so the last MAC is end minus one, worked on the number form: end
// 00:11:22:00:01:00 gives 00:11:22:00:00:FF.
std::string LastMac(const SharedRange& range) { return MacToUpperHex(MacFromNumber(MacToNumber(range.end) - 1)); }

Json RangeJson(const SharedRange& range) {
    return Json{{"name", range.name},
                {"begin", MacToUpperHex(range.begin)},
                {"last", LastMac(range)},
                {"locked", range.locked},
                {"created", range.created}};
}

// Always one decimal place: 12.345 prints as 12.3, and 0 prints as 0.0.
std::string Rate(double perHour) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", perHour);
    return text;
}

// JSON mode starts from the range's own keys and adds the counts, leases and gaps under fixed
// names. Text mode prints the same facts as sentences, one lease or gap per line.
void PrintReport(const RangeReport& report, bool json, std::ostream& out) {
    if (json) {
        Json object = RangeJson(report.range);
        object["size"] = report.size;
        object["written"] = report.written;
        object["in_doubt"] = report.inDoubt;
        object["taken"] = report.taken;
        object["leased"] = report.leased;
        object["free"] = report.free;
        Json leases = Json::array();
        for (const RangeReport::Lease& lease : report.leases) {
            leases.push_back(Json{{"station", lease.station}, {"macs", lease.macs}, {"since", lease.since}});
        }
        object["leases"] = leases;
        object["gap"] = report.gap;
        Json gaps = Json::array();
        for (const RangeReport::Gap& gap : report.gaps) {
            gaps.push_back(Json{{"mac", MacToUpperHex(gap.mac)},
                                {"outcome", std::string(OutcomeText(gap.outcome))},
                                {"station", gap.station},
                                {"since", gap.since},
                                {"cause", gap.cause}});
        }
        object["gaps"] = gaps;
        object["given_back"] = report.givenBack;
        object["rate_per_hour_last_hour"] = report.ratePerHourLastHour;
        object["rate_per_hour_last_day"] = report.ratePerHourLastDay;
        object["runs_out_at_hour_rate"] = report.runsOutAtHourRate;
        object["runs_out_at_day_rate"] = report.runsOutAtDayRate;
        out << DumpJson(object) << '\n';
        return;
    }
    const SharedRange& range = report.range;
    out << "range " << range.name << ": " << MacToUpperHex(range.begin) << " to " << LastMac(range)
        << (range.locked ? ", locked" : "") << '\n';
    out << "  " << report.size << " MACs: " << report.written << " written, " << report.inDoubt << " in doubt, "
        << report.taken << " taken by a press, " << report.leased << " leased, " << report.free << " free ("
        << report.givenBack << " of them given back)\n";
    for (const RangeReport::Lease& lease : report.leases) {
        out << "  leased by " << lease.station << ": " << lease.macs << " since " << lease.since << '\n';
    }
    // A gap with an empty cause gets no trailing colon.
    for (const RangeReport::Gap& gap : report.gaps) {
        out << "  " << OutcomeText(gap.outcome) << ": " << MacToUpperHex(gap.mac) << " at " << gap.station << " since "
            << gap.since << (gap.cause.empty() ? "" : ": " + gap.cause) << '\n';
    }
    // Printed only when some handed-out MACs are held by nothing, so a consistent range shows no
    // such line.
    if (report.gap != 0) out << "  " << report.gap << " MACs handed out are held by no row, lease or give-back\n";
    out << "  written per hour: " << Rate(report.ratePerHourLastHour) << " over the last hour, "
        << Rate(report.ratePerHourLastDay) << " over the last day\n";
    // An empty time means the range never runs out at that rate, and it is shown as the word
    // never.
    const auto runsOut = [](const std::string& when) { return when.empty() ? std::string("never") : when; };
    out << "  runs out: " << runsOut(report.runsOutAtHourRate) << " at the last hour's rate, "
        << runsOut(report.runsOutAtDayRate) << " at the last day's\n";
}

}  // namespace

station::LedgerStatus RunRange(station::LedgerDesk& ledger, const RangeRequest& request, bool json, std::ostream& out) {
    // The range is built from the request. CreateRange refuses, for example, a range that overlaps
    // an existing one, and that error is returned unprinted.
    if (request.action == "create") {
        SharedRange range;
        range.name = request.name;
        range.begin = request.begin;
        range.end = request.end;
        if (auto done = ledger.CreateRange(range); !done) return done;
        out << (json ? DumpJson(RangeJson(range)) : "range " + range.name + " created") << '\n';
        return Done{};
    }
    if (request.action == "lock" || request.action == "unlock") {
        // Only the word lock locks, since the outer test has already limited the action to lock or
        // unlock.
        const bool locked = request.action == "lock";
        if (auto done = ledger.LockRange(request.name, locked); !done) return done;
        out << "range " << request.name << (locked ? " locked" : " unlocked") << '\n';
        return Done{};
    }
    if (request.action == "show") {
        auto report = ledger.ShowRange(request.name);
        if (!report) return report.Error();
        PrintReport(report.Value(), json, out);
        return Done{};
    }
    // Any action not matched above, "list" among them, lists every range.
    auto ranges = ledger.ListRanges();
    if (!ranges) return ranges.Error();
    // In JSON mode the ranges are collected and dumped once, so no ranges prints an empty array,
    // while text mode prints nothing.
    Json array = Json::array();
    for (const SharedRange& range : ranges.Value()) {
        if (json) {
            array.push_back(RangeJson(range));
        } else {
            out << range.name << "  " << MacToUpperHex(range.begin) << " to " << LastMac(range)
                << (range.locked ? "  locked" : "") << '\n';
        }
    }
    if (json) out << DumpJson(array) << '\n';
    return Done{};
}

}  // namespace korvo::ledger
