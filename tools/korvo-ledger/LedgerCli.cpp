#include "LedgerCli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include <korvo/core/SettingsPath.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/version/Version.h>

namespace korvo::ledger {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitOk = 0;
constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

// The columns of a row, in the order of the CSV header and the JSON keys.
Json RowJson(const Attempt& row) {
    auto mac = [](const std::optional<MacAddress>& m) { return m ? MacToUpperHex(*m) : std::string(); };
    return Json{
        {"id", row.id},
        {"time", row.time},
        {"updated", row.updated},
        {"station", row.station},
        {"item", ItemText(row.item)},
        {"device_type", row.device.deviceType},
        {"address", row.device.address},
        {"port", row.device.port},
        {"device_name", row.device.name},
        {"device_model", row.device.model},
        {"device_mac", mac(row.device.reportedMac)},
        {"device_key", row.device.key},
        {"mac", mac(row.mac)},
        {"sn", row.sn},
        {"outcome", OutcomeText(row.outcome)},
        {"message", row.message},
        {"resolution", row.resolution ? std::string(ResolutionText(*row.resolution)) : std::string()},
        {"resolved_time", row.resolvedTime},
        {"resolved_station", row.resolvedStation},
    };
}

std::string FieldText(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// One field of RFC 4180: quoted when it holds a comma, a quote or a line
// break, with its quotes doubled.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvField(fields[i]);
    out << "\r\n";
}

// Rows as a table for people: columns as wide as their widest text.
void PrintTable(std::ostream& out, const std::vector<Attempt>& rows) {
    const std::vector<std::string> heads = {"ID", "TIME", "STATION", "ITEM", "OUTCOME", "MAC", "SN", "DEVICE",
                                            "MESSAGE"};
    std::vector<std::vector<std::string>> lines = {heads};
    for (const Attempt& row : rows) {
        std::string device = row.device.deviceType + " " + row.device.address + ":" + std::to_string(row.device.port);
        if (!row.device.name.empty()) device += " " + row.device.name;
        if (!row.device.model.empty()) device += " " + row.device.model;
        if (row.device.reportedMac) device += " (" + MacToUpperHex(*row.device.reportedMac) + ")";
        std::string message = row.message;
        if (row.resolution) {
            message += (message.empty() ? "" : "; ") + std::string("resolved ") +
                       std::string(ResolutionText(*row.resolution)) + " " + row.resolvedTime + " at " +
                       row.resolvedStation;
        }
        lines.push_back({std::to_string(row.id), row.time, row.station, std::string(ItemText(row.item)),
                         std::string(OutcomeText(row.outcome)), row.mac ? MacToUpperHex(*row.mac) : "", row.sn,
                         device, message});
    }
    std::vector<size_t> widths(heads.size(), 0);
    for (const auto& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    }
    for (const auto& line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << '\n';
    }
}

// The filters of `list` and `export`, as typed.
struct FilterOptions {
    std::string mac, sn, address, outcome, since, until;
    int limit = 0;

    void AddTo(CLI::App& command) {
        command.add_option("--mac", mac, "rows of this MAC (handed out, or reported by the device)")
            ->check(CLI::Validator(
                [](const std::string& text) { return ParseMacText(text) ? "" : "not a MAC: " + text; }, "MAC"));
        command.add_option("--sn", sn, "rows of this SN");
        command.add_option("--address", address, "rows of the device at this IPv4 address");
        command.add_option("--outcome", outcome, "taken, written, failed, in-doubt or skipped")
            ->check(CLI::Validator(
                [](const std::string& text) { return OutcomeFromText(text) ? "" : "no such outcome: " + text; },
                "OUTCOME"));
        command.add_option("--since", since, "rows made at or after this UTC time (2026-12-12 or 2026-12-12T08:30)");
        command.add_option("--until", until, "rows made before this UTC time");
        command.add_option("--limit", limit, "at most this many rows")->check(CLI::NonNegativeNumber);
    }
    AttemptFilter Filter() const {
        AttemptFilter filter;
        if (!mac.empty()) filter.mac = ParseMacText(mac);
        filter.sn = sn;
        filter.address = address;
        if (!outcome.empty()) filter.outcome = OutcomeFromText(outcome);
        filter.since = since;
        filter.until = until;
        filter.limit = limit;
        return filter;
    }
};

int Fail(std::ostream& err, const std::string& message) {
    err << "korvo-ledger: " << message << '\n';
    return kExitFault;
}

int RunList(LedgerStore& store, const AttemptFilter& filter, bool json, std::ostream& out, std::ostream& err) {
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    if (json) {
        Json array = Json::array();
        for (const Attempt& row : rows.Value()) array.push_back(RowJson(row));
        out << array.dump(2) << '\n';
    } else {
        PrintTable(out, rows.Value());
    }
    return kExitOk;
}

int RunExport(LedgerStore& store, AttemptFilter filter, const std::string& file, bool json, std::ostream& out,
              std::ostream& err) {
    filter.limit = 0;
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    std::ofstream csv(file, std::ios::binary | std::ios::trunc);
    if (!csv) return Fail(err, "cannot write " + file + ": " + std::strerror(errno));
    // The byte order mark makes spreadsheets read the file as UTF-8.
    csv << "\xEF\xBB\xBF";
    std::vector<std::string> header;
    const Json columns = RowJson(Attempt{});
    for (const auto& column : columns.items()) header.push_back(column.key());
    WriteCsvLine(csv, header);
    // Oldest first: the order in which things happened.
    for (auto row = rows.Value().rbegin(); row != rows.Value().rend(); ++row) {
        std::vector<std::string> fields;
        const Json values = RowJson(*row);
        for (const auto& column : values.items()) fields.push_back(FieldText(column.value()));
        WriteCsvLine(csv, fields);
    }
    csv.close();
    if (!csv) return Fail(err, "cannot write " + file + ": " + std::strerror(errno));
    if (json) {
        out << Json{{"file", file}, {"rows", rows.Value().size()}}.dump(2) << '\n';
    } else {
        out << rows.Value().size() << " rows written to " << file << '\n';
    }
    return kExitOk;
}

int RunInDoubt(LedgerStore& store, bool json, std::ostream& out, std::ostream& err) {
    AttemptFilter filter;
    filter.outcome = Outcome::kInDoubt;
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    if (json) return RunList(store, filter, true, out, err);
    if (rows.Value().empty()) {
        out << "No MAC is in doubt.\n";
        return kExitOk;
    }
    PrintTable(out, rows.Value());
    out << "\nLook at each device, then: korvo-ledger resolve MAC written|free\n";
    return kExitOk;
}

int RunResolve(LedgerStore& store, const std::string& macText, const std::string& decision, bool json,
               std::ostream& out, std::ostream& err) {
    const Resolution resolution = decision == "written" ? Resolution::kWritten : Resolution::kFree;
    auto row = store.Resolve(*ParseMacText(macText), resolution);
    if (!row) return Fail(err, row.Error().message);
    if (json) {
        out << RowJson(row.Value()).dump(2) << '\n';
    } else {
        out << "MAC " << MacToUpperHex(*row.Value().mac) << " resolved as " << ResolutionText(resolution)
            << " (row " << row.Value().id << ", now " << OutcomeText(row.Value().outcome) << ")\n";
    }
    return kExitOk;
}

int RunCheck(LedgerStore& store, bool json, std::ostream& out, std::ostream& err) {
    auto report = store.Check();
    if (!report) return Fail(err, report.Error().message);
    const CheckReport& r = report.Value();
    if (json) {
        Json twice = Json::array();
        for (const auto& d : r.writtenTwice) twice.push_back(Json{{"mac", MacToUpperHex(d.mac)}, {"rows", d.rows}});
        out << Json{{"clean", r.Clean()}, {"integrity", r.integrity}, {"written_twice", twice}}.dump(2) << '\n';
    } else {
        out << "integrity: " << (r.integrity.empty() ? "ok" : "DAMAGED") << '\n';
        for (const std::string& line : r.integrity) out << "  " << line << '\n';
        out << "MACs written twice: " << (r.writtenTwice.empty() ? "none" : std::to_string(r.writtenTwice.size()))
            << '\n';
        for (const auto& d : r.writtenTwice) {
            out << "  " << MacToUpperHex(d.mac) << " rows";
            for (int64_t id : d.rows) out << ' ' << id;
            out << '\n';
        }
    }
    return r.Clean() ? kExitOk : kExitFault;
}

}  // namespace

int RunLedgerCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"korvo-ledger: which MAC and SN went to which device.\n"
                 "Reads and settles the ledger that Korvo keeps beside Account.ini.",
                 "korvo-ledger"};
    app.footer(
        "Exit codes: 0 done (check: sound), 1 the ledger could not be used, refused the request or check found a "
        "fault, 2 wrong usage.");
    app.require_subcommand(1);
    app.fallthrough();  // "list --json" as well as "--json list"
    app.set_version_flag("--version", std::string("korvo-ledger ") + KORVO_VERSION, "print the version and exit");
    std::string path = LedgerPathBeside(GetSettingsPath());
    bool json = false;
    app.add_option("--ledger", path, "the ledger file (default: " + std::string(kLedgerFileName) +
                                         " beside this program, where Korvo keeps it)");
    app.add_flag("--json", json, "print JSON for scripts");

    FilterOptions listFilter;
    CLI::App* list = app.add_subcommand("list", "the attempts, newest first");
    listFilter.AddTo(*list);

    FilterOptions exportFilter;
    std::string csvFile;
    CLI::App* exportCommand = app.add_subcommand("export", "every attempt into a CSV file (UTF-8), oldest first");
    exportCommand->add_option("--csv", csvFile, "the file to write")->required();
    exportFilter.AddTo(*exportCommand);

    CLI::App* inDoubt = app.add_subcommand("in-doubt", "the MACs whose outcome is unknown: check those devices");

    std::string macText, decision;
    CLI::App* resolve =
        app.add_subcommand("resolve", "record what you found on the device of an in-doubt MAC (itself recorded)");
    resolve->add_option("MAC", macText, "the MAC in doubt")
        ->required()
        ->check(CLI::Validator([](const std::string& text) { return ParseMacText(text) ? "" : "not a MAC: " + text; },
                               "MAC"));
    resolve->add_option("DECISION", decision, "written: a device has it; free: none has it")
        ->required()
        ->check(CLI::IsMember({"written", "free"}));

    CLI::App* check = app.add_subcommand("check", "the database's own integrity check, and no MAC written twice");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp& e) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "korvo-ledger: " << e.what() << "\nRun with --help for more information.\n";
        return kExitUsage;
    }

    LedgerOptions options;
    options.mustExist = true;
    auto opened = OpenSqliteLedger(path, options);
    if (!opened) return Fail(err, opened.Error().message);
    LedgerStore& store = *opened.Value();
    if (list->parsed()) return RunList(store, listFilter.Filter(), json, out, err);
    if (exportCommand->parsed()) return RunExport(store, exportFilter.Filter(), csvFile, json, out, err);
    if (inDoubt->parsed()) return RunInDoubt(store, json, out, err);
    if (resolve->parsed()) return RunResolve(store, macText, decision, json, out, err);
    if (check->parsed()) return RunCheck(store, json, out, err);
    return kExitUsage;
}

}  // namespace korvo::ledger
