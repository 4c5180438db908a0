/*
 * Parses the korvo-ledger command line with CLI11 and runs one subcommand against the ledger.
 * RunLedgerCli declares every subcommand and option, parses, then picks where the ledger lives:
 * serve hands the path and connection to RunServe, which opens the ledger itself; range and lease
 * need a shared database; the remaining commands open the shared database or the local file and go
 * to one of the Run functions. Each Run function works through LedgerDesk, prints a table or JSON
 * to out and errors to err, and returns one of the exit codes below.
 */
#include "LedgerCli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/LockAccount.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/core/TextTable.h>
#include <korvo/station/LedgerDesk.h>
#include <korvo/station/LedgerFactory.h>
#include <korvo/version/Version.h>

#include "CsvExport.h"
#include "ExportFile.h"
#include "LineServer.h"
#include "RangeCli.h"
#include "RowJson.h"
#include "XlsxExport.h"

namespace korvo::ledger {

namespace {

// Beyond done, kExitOk also ends help and version requests; kExitFault also ends an unconfirmed
// resolve and a check that found a fault.
constexpr int kExitOk = 0;
constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

// Rows as a table for people: columns as wide as their widest text.
void PrintTable(std::ostream& out, const std::vector<Attempt>& rows) {
    // Ten heads for the ten cells pushed for each row below, in the same order.
    const std::vector<std::string> heads = {"ID", "TIME", "STATION", "ITEM", "OUTCOME", "MAC", "SN", "DEVICE",
                                            "MESSAGE", "VERIFIED"};
    std::vector<std::vector<std::string>> lines = {heads};
    for (const Attempt& row : rows) {
        std::string device = row.device.deviceType + " " + row.device.address + ":" + std::to_string(row.device.port);
        if (!row.device.name.empty()) device += " " + row.device.name;
        if (!row.device.model.empty()) device += " " + row.device.model;
        if (row.device.reportedMac) device += " (" + MacToUpperHex(*row.device.reportedMac) + ")";
        std::string message = row.message;
        // A resolved row shows its resolution after the message, joined by "; " only when there is
        // a message: "resolved <resolution> <time> at <station>".
        if (row.resolution) {
            message += (message.empty() ? "" : "; ") + std::string("resolved ") +
                       std::string(ResolutionText(*row.resolution)) + " " + row.resolvedTime + " at " +
                       row.resolvedStation;
        }
        lines.push_back({std::to_string(row.id), row.time, row.station, std::string(ItemText(row.item)),
                         std::string(OutcomeText(row.outcome)), row.mac ? MacToUpperHex(*row.mac) : "", row.sn,
                         device, message, row.verified ? "yes" : ""});
    }
    // Station names, device names and messages come from the ledger, so the aligned text goes
    // through ValidUtf8 before it reaches the terminal.
    out << ValidUtf8(AlignColumns(lines));
}

CLI::Validator TimeValidator() {
    return CLI::Validator(
        [](const std::string& text) {
            // A CLI11 validator returns an empty string to accept the text and any other string as
            // the error shown.
            return ParseTimeBound(text) ? "" : "not a time: " + text + "; use " + kTimeBoundForms;
        },
        "TIME");
}

// A whole number from `low` to `high`, said in the message with what it means.
CLI::Validator WholeNumber(int64_t low, int64_t high, const std::string& meaning) {
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            int64_t value = 0;
            // The text passes only if from_chars reads all of it and the value lies in range:
            // "12x" and " 12" fail on the end check, a number past int64_t fails on the error, and
            // "-1" parses but fails against a low of 0.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error == std::errc() && end == text.data() + text.size() && value >= low && value <= high) return "";
            return "not " + meaning + ": " + text;
        },
        "N");
}

// The filters of `list` and `export`, as typed.
struct FilterOptions {
    std::string mac, sn, address, outcome, since, until;
    int limit = 0;

    // Registers the same filter options on a subcommand, bound to this struct's fields, which is
    // why list and export each get their own FilterOptions.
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
        command.add_option("--since", since,
                         "rows made at or after this time: 2026-12-12 or 2026-12-12T08:30 (UTC), or ISO 8601 with Z "
                         "or an offset")
            ->check(TimeValidator());
        command.add_option("--until", until, "rows made before this time, in the same forms")->check(TimeValidator());
        // The bounds match int's range, so any accepted text fits the int field.
        command.add_option("--limit", limit, "at most this many rows, newest first (0: all)")
            ->check(WholeNumber(0, std::numeric_limits<int>::max(),
                                "a whole number from 0 (all rows) to " +
                                    std::to_string(std::numeric_limits<int>::max())));
    }
    // The validators already accepted these texts, so each parse here succeeds; an option not
    // typed leaves its field as in a default AttemptFilter.
    AttemptFilter Filter() const {
        AttemptFilter filter;
        if (!mac.empty()) filter.mac = ParseMacText(mac);
        filter.sn = sn;
        filter.address = address;
        if (!outcome.empty()) filter.outcome = OutcomeFromText(outcome);
        filter.since = since.empty() ? "" : ParseTimeBound(since).value_or("");
        filter.until = until.empty() ? "" : ParseTimeBound(until).value_or("");
        filter.limit = limit;
        return filter;
    }
};

int Fail(std::ostream& err, const std::string& message) {
    err << "korvo-ledger: " << message << '\n';
    return kExitFault;
}

// Prints the matching rows as one JSON array of RowJson objects, or as a table.
int RunList(station::LedgerDesk& store, const AttemptFilter& filter, bool json, std::ostream& out, std::ostream& err) {
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    if (json) {
        Json array = Json::array();
        for (const Attempt& row : rows.Value()) array.push_back(RowJson(row));
        out << DumpJson(array) << '\n';
    } else {
        PrintTable(out, rows.Value());
    }
    return kExitOk;
}

struct ExportRequest {
    std::string csv, xlsx;  // exactly one is set
    bool force = false;
};

int RunExport(station::LedgerDesk& store, AttemptFilter filter, const ExportRequest& request, const std::string& ledgerPath,
              bool json, std::ostream& out, std::ostream& err) {
    // The export always takes every matching row, whatever --limit says, which is why the filter
    // is taken by value.
    filter.limit = 0;
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    // Oldest first: the order in which things happened.
    std::reverse(rows.Value().begin(), rows.Value().end());
    const bool csv = !request.csv.empty();
    const std::string& file = csv ? request.csv : request.xlsx;
    // PlaceExport passes the temporary path; the callback writes CSV or XLSX there and returns
    // empty on success, and its messages name the target file rather than the temporary one.
    auto failed = PlaceExport({file, ledgerPath, request.force}, [&](const std::string& path) -> std::string {
        if (!csv) return WriteXlsx(path, rows.Value());
        std::ofstream stream(path, std::ios::binary | std::ios::trunc);
        WriteCsv(stream, rows.Value());
        // Closing before the check makes a failure to flush the buffered rows show in the stream's
        // state.
        stream.close();
        return stream ? "" : "cannot write " + file + ": " + std::strerror(errno);
    });
    if (failed) return Fail(err, failed->message);
    if (json) {
        // The JSON form gives the file and the row count, e.g. {"file":"day.csv","rows":120}.
        out << DumpJson(Json{{"file", file}, {"rows", rows.Value().size()}}) << '\n';
    } else {
        out << rows.Value().size() << " rows written to " << file << '\n';
    }
    return kExitOk;
}

int RunInDoubt(station::LedgerDesk& store, bool json, std::ostream& out, std::ostream& err) {
    AttemptFilter filter;
    filter.outcome = Outcome::kInDoubt;
    auto rows = store.List(filter);
    if (!rows) return Fail(err, rows.Error().message);
    // JSON goes through RunList with the same filter, so no rows prints an empty array rather than
    // the sentence below.
    if (json) return RunList(store, filter, true, out, err);
    if (rows.Value().empty()) {
        out << "No MAC is in doubt.\n";
        return kExitOk;
    }
    PrintTable(out, rows.Value());
    out << "\nLook at each device, then: korvo-ledger resolve MAC written|free\n";
    return kExitOk;
}

// The in-doubt or decided row of `mac`, for the question before a change.
std::optional<Attempt> RowOfMac(station::LedgerDesk& store, const MacAddress& mac) {
    // The --mac filter also matches rows of a device that only reported this MAC, so the loop
    // keeps the first row that hands out this MAC as a MAC item and was not skipped.
    AttemptFilter filter;
    filter.mac = mac;
    auto rows = store.List(filter);
    // A ledger that cannot be listed only leaves the row line out of the question; it does not
    // stop the confirmation.
    if (!rows) return std::nullopt;
    for (const Attempt& row : rows.Value()) {
        if (row.item == Item::kMac && row.mac == mac && row.outcome != Outcome::kSkipped) return row;
    }
    return std::nullopt;
}

// Asks on the terminal before `decision` changes the ledger; true to go on.
bool Confirmed(station::LedgerDesk& store, const MacAddress& mac, const std::string& decision, const CliConsole& console) {
    const std::string macText = MacToUpperHex(mac);
    if (auto row = RowOfMac(store, mac)) {
        console.err << "MAC " << macText << ": row " << row->id << ", " << OutcomeText(row->outcome) << ", "
                    << row->device.deviceType << " " << row->device.address << ":" << row->device.port << " "
                    << ValidUtf8(row->device.name) << ", taken " << row->time << " at " << ValidUtf8(row->station)
                    << "\n";
    }
    // RunResolve passes only written, free or undo, so the last branch is undo.
    if (decision == "free") {
        console.err << "Free: no device has " << macText << ", and it will go to the next device pressed.\n";
    } else if (decision == "written") {
        console.err << "Written: a device has " << macText << ", and it is never handed out again.\n";
    } else {
        console.err << "Undo: " << macText << " is in doubt again, as before the decision.\n";
    }
    console.err << "Type yes to record this: " << std::flush;
    std::string answer;
    std::getline(console.in, answer);
    // Only an exact "yes" or "y" goes on; an empty line, end of input or any other word leaves the
    // ledger as it was.
    return answer == "yes" || answer == "y";
}

int RunResolve(station::LedgerDesk& store, const std::string& macText, const std::string& decision, bool yes, bool json,
               const CliConsole& console) {
    // The MAC argument was checked with ParseMacText while parsing, so it parses again here.
    const MacAddress mac = *ParseMacText(macText);
    if (!yes) {
        // With no terminal and no --yes, nobody can answer, so the command ends with the usage
        // code instead of reading an answer from a pipe.
        if (!console.terminal) {
            console.err << "korvo-ledger: resolve changes the ledger: run it on a terminal to confirm, or add --yes\n";
            return kExitUsage;
        }
        if (!Confirmed(store, mac, decision, console)) {
            console.err << "Not confirmed; nothing changed.\n";
            return kExitFault;
        }
    }
    // undo takes the last decision back through UndoResolve; written and free record a Resolution
    // through Resolve.
    auto row = decision == "undo" ? store.UndoResolve(mac)
                                  : store.Resolve(mac, decision == "written" ? Resolution::kWritten : Resolution::kFree);
    if (!row) return Fail(console.err, row.Error().message);
    if (json) {
        console.out << DumpJson(RowJson(row.Value())) << '\n';
    } else if (decision == "undo") {
        console.out << "MAC " << MacToUpperHex(mac) << ": decision taken back (row " << row.Value().id
                    << ", now in doubt)\n";
    } else {
        console.out << "MAC " << MacToUpperHex(mac) << " resolved as " << decision << " (row " << row.Value().id
                    << ", now " << OutcomeText(row.Value().outcome) << ")\n";
    }
    return kExitOk;
}

// Reports the database's integrity lines and each MAC written by more than one row, with those
// rows' ids.
int RunCheck(station::LedgerDesk& store, bool json, std::ostream& out, std::ostream& err) {
    auto report = store.Check();
    if (!report) return Fail(err, report.Error().message);
    const CheckReport& r = report.Value();
    if (json) {
        Json twice = Json::array();
        for (const auto& d : r.writtenTwice) twice.push_back(Json{{"mac", MacToUpperHex(d.mac)}, {"rows", d.rows}});
        out << DumpJson(Json{{"clean", r.Clean()}, {"integrity", r.integrity}, {"written_twice", twice}}) << '\n';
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
    // A check that ran but found damage or a MAC written twice still ends with kExitFault, so
    // scripts can act on the exit code alone.
    return r.Clean() ? kExitOk : kExitFault;
}

// The range a page shows: as given, else the one of Account.ini beside the ledger.
void ChooseRange(const std::vector<std::string>& given, const std::string& ledgerPath, ServeOptions& serve) {
    // With FROM and END both given they are used as they stand, and rangeFromIsNext stays false.
    if (given.size() == 2) {
        serve.rangeFrom = ParseMacText(given[0]);
        serve.rangeEnd = ParseMacText(given[1]);
        return;
    }
    // Account.ini holds the next MAC, not the first: the range's start is
    // found from the ledger (LineApiOptions::rangeFromIsNext).
    serve.rangeFromIsNext = true;
    const auto settings = std::filesystem::path(ledgerPath).parent_path() / "Account.ini";
    if (!std::filesystem::exists(settings)) return;
    const AccountSettings account = LoadAccountSettings(settings.string());
    // The Account.ini range is taken only when its begin lies below its end; otherwise the range
    // stays unset while rangeFromIsNext remains true.
    if (MacToNumber(account.macBegin) < MacToNumber(account.macEnd)) {
        serve.rangeFrom = account.macBegin;
        serve.rangeEnd = account.macEnd;
    }
}

}  // namespace

// Options are bound to locals declared here, so every Run function reads what CLI11 filled in
// during parse.
int RunLedgerCli(const std::vector<std::string>& args, const CliConsole& console) {
    std::ostream& out = console.out;
    std::ostream& err = console.err;
    CLI::App app{"korvo-ledger: which MAC and SN went to which device.\n"
                 "Reads and settles the ledger that Korvo keeps beside Account.ini.",
                 "korvo-ledger"};
    app.footer(
        "Exit codes: 0 done (check: sound), 1 the ledger could not be used, refused the request or check found a "
        "fault, 2 wrong usage.");
    app.require_subcommand(1);
    // Fallthrough lets an option of the main app, such as --json or --ledger, follow the
    // subcommand's name.
    app.fallthrough();  // "list --json" as well as "--json list"
    app.set_version_flag("--version", std::string("korvo-ledger ") + KORVO_VERSION, "print the version and exit");
    // The default ledger sits beside the settings file; --ledger replaces it.
    std::string path = LedgerPathBeside(GetSettingsPath());
    bool json = false;
    app.add_option("--ledger", path, "the ledger file (default: " + std::string(kLedgerFileName) +
                                         " beside this program, where Korvo keeps it)");
    app.add_flag("--json", json, "print JSON for scripts");
    std::string connection;
    app.add_option("--connection", connection,
                   "a shared ledger: libpq's connection string (default: [LEDGER] CONNECTION of Account.ini beside "
                   "this program, unless --ledger is given)");

    FilterOptions listFilter;
    CLI::App* list = app.add_subcommand("list", "the attempts, newest first");
    listFilter.AddTo(*list);

    FilterOptions exportFilter;
    ExportRequest exportRequest;
    CLI::App* exportCommand =
        app.add_subcommand("export", "the attempts into a CSV file (UTF-8) or an Excel workbook, oldest first");
    auto* csvOption = exportCommand->add_option("--csv", exportRequest.csv, "write a CSV file");
    exportCommand->add_option("--xlsx", exportRequest.xlsx, "write an Excel workbook")->excludes(csvOption);
    exportCommand->add_flag("--force", exportRequest.force, "replace an existing file (never the ledger)");
    exportFilter.AddTo(*exportCommand);

    CLI::App* inDoubt = app.add_subcommand("in-doubt", "the MACs whose outcome is unknown: check those devices");

    std::string macText, decision;
    bool yes = false;
    CLI::App* resolve =
        app.add_subcommand("resolve", "record what you found on the device of an in-doubt MAC (itself recorded)");
    resolve->add_option("MAC", macText, "the MAC in doubt")
        ->required()
        ->check(CLI::Validator([](const std::string& text) { return ParseMacText(text) ? "" : "not a MAC: " + text; },
                               "MAC"));
    resolve
        ->add_option("DECISION", decision,
                     "written: a device has it; free: none has it; undo: take the last decision back while the MAC "
                     "was not taken again")
        ->required()
        ->check(CLI::IsMember({"written", "free", "undo"}));
    resolve->add_flag("--yes", yes, "do not ask (for scripts; on a terminal it asks first)");

    CLI::App* check = app.add_subcommand("check", "the database's own integrity check, and no MAC written twice");

    const auto macCheck =
        CLI::Validator([](const std::string& text) { return ParseMacText(text) ? "" : "not a MAC: " + text; }, "MAC");
    RangeRequest rangeRequest;
    std::string rangeBegin, rangeEnd;
    CLI::App* rangeCommand =
        app.add_subcommand("range", "the named MAC ranges of a shared ledger, which stations draw from");
    rangeCommand->require_subcommand(1);
    CLI::App* rangeCreate = rangeCommand->add_subcommand("create", "a new range; refused when it overlaps another");
    rangeCreate->add_option("NAME", rangeRequest.name, "its name")->required();
    rangeCreate->add_option("BEGIN", rangeBegin, "its first MAC")->required()->check(macCheck);
    rangeCreate->add_option("END", rangeEnd, "the MAC after its last, as Account.ini's end MAC")
        ->required()
        ->check(macCheck);
    CLI::App* rangeList = rangeCommand->add_subcommand("list", "every range");
    std::string lockUser, lockPassword;
    // show, lock and unlock all write the range's name into rangeRequest.name; lock and unlock
    // also require the lock account's --user and --password.
    for (const char* action : {"show", "lock", "unlock"}) {
        const bool show = std::string(action) == "show";
        CLI::App* sub = rangeCommand->add_subcommand(
            action, show ? "where every MAC of the range is, and when it runs out"
                         : std::string(action) + " the range for every station (the lock dialog's account)");
        sub->add_option("NAME", rangeRequest.name, "the range")->required();
        if (show) continue;
        sub->add_option("--user", lockUser, "the lock account's user name")->required();
        sub->add_option("--password", lockPassword, "its password")->required();
    }
    (void)rangeList;
    std::string leaseStation;
    CLI::App* leaseCommand = app.add_subcommand("lease", "the MACs a station of a shared range holds ahead");
    leaseCommand->require_subcommand(1);
    CLI::App* leaseRelease = leaseCommand->add_subcommand(
        "release",
        "only once its ledger is gone: end the lease of a station whose own ledger is lost for good; its MACs that "
        "no row on the server uses are in doubt, and that ledger is refused should it come back");
    leaseRelease->add_option("STATION", leaseStation, "the station's name")->required();

    ServeOptions serve;
    std::vector<std::string> range;
    CLI::App* serveCommand = app.add_subcommand(
        "serve", "a read-only web page of the whole line and its JSON API, until Ctrl+C (README: the line's page)");
    serveCommand->add_option("--listen", serve.listen, "ADDRESS:PORT to listen on (0: a free port)")
        ->capture_default_str();
    serveCommand->add_option("--token-file", serve.tokenFile,
                             "a file holding the token every request must carry; needed off loopback");
    serveCommand
        ->add_option("--range", range,
                     "FROM END: the MAC range whose MACs left are shown (default: the one of Account.ini beside the "
                     "ledger)")
        ->expected(2)
        ->check(CLI::Validator([](const std::string& text) { return ParseMacText(text) ? "" : "not a MAC: " + text; },
                               "MAC"));
    serveCommand->add_option("--time-zone", serve.timeZone,
                             "the line's time zone, where its day begins for \"today\", e.g. Asia/Shanghai (default: "
                             "the server's)");
    serveCommand
        ->add_option("--idle-timeout", serve.idleTimeoutS,
                     "SECONDS a connection may send nothing, within a request's header or between requests")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));

    // CLI11's vector form of parse takes the arguments in reverse order, last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        // --xlsx excludes --csv, so this catches neither being given, and an empty file name given
        // for the only one.
        if (exportCommand->parsed() && exportRequest.csv.empty() == exportRequest.xlsx.empty()) {
            throw CLI::RequiredError("export needs --csv FILE or --xlsx FILE");
        }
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

    // A connection typed on the command line wins; otherwise ChooseConnection is told whether
    // --ledger was typed, since the help says Account.ini's connection is then not the default.
    connection = station::ChooseConnection(GetSettingsPath(), connection, app.get_option("--ledger")->count() > 0);
    if (serveCommand->parsed()) {
        // The page opens the ledger itself, read-only, and says so when it cannot.
        serve.ledgerPath = path;
        serve.connection = connection;
        // END is the MAC after the last, so FROM must lie below it numerically: FROM equal to END
        // is a range of no MACs and is refused.
        if (range.size() == 2 && MacToNumber(*ParseMacText(range[0])) >= MacToNumber(*ParseMacText(range[1]))) {
            err << "korvo-ledger: --range: FROM " << range[0] << " is not before END " << range[1]
                << " (END is the MAC after the last, as Account.ini's end)\n";
            return kExitUsage;
        }
        ChooseRange(range, path, serve);
        return RunServe(serve, out, err);
    }
    // Owns whichever desk was opened; store below only borrows it.
    std::unique_ptr<station::LedgerDesk> opened;
    if (!connection.empty()) {
        auto shared = station::LedgerDesk::OpenDatabase(connection);
        if (!shared) return Fail(err, shared.Error().message);
        if (rangeCommand->parsed()) {
            // With a subcommand required, exactly one range subcommand was parsed, and its name
            // becomes the action.
            for (CLI::App* sub : rangeCommand->get_subcommands()) rangeRequest.action = sub->get_name();
            // show and list take no MACs, so an unset BEGIN or END becomes a default MacAddress.
            rangeRequest.begin = ParseMacText(rangeBegin).value_or(MacAddress{});
            rangeRequest.end = ParseMacText(rangeEnd).value_or(MacAddress{});
            // The lock account is checked before RunRange, so a wrong name or password leaves the
            // range untouched.
            if ((rangeRequest.action == "lock" || rangeRequest.action == "unlock") &&
                !IsLockAccount(lockUser, lockPassword)) {
                return Fail(err, "wrong user name or password: range " + rangeRequest.name + " is left as it is");
            }
            auto done = RunRange(*shared.Value(), rangeRequest, json, out);
            return done ? kExitOk : Fail(err, done.Error().message);
        }
        if (leaseRelease->parsed()) {
            auto doubted = shared.Value()->ReleaseLease(leaseStation);
            if (!doubted) return Fail(err, doubted.Error().message);
            out << "lease of " << leaseStation << " released as its ledger is gone: " << doubted.Value()
                << " MACs it may have handed out are in doubt (korvo-ledger in-doubt)\n";
            return kExitOk;
        }
        opened = std::move(shared.Value());
    } else if (rangeCommand->parsed() || leaseCommand->parsed()) {
        return Fail(err, "ranges and leases live in a shared ledger: give --connection, or [LEDGER] CONNECTION in Account.ini");
    } else {
        auto local = station::LedgerDesk::OpenFile(path);
        if (!local) return Fail(err, local.Error().message);
        opened = std::move(local.Value());
    }
    station::LedgerDesk& store = *opened;
    // list, export, in-doubt, resolve and check run on either kind of ledger, shared or local.
    if (list->parsed()) return RunList(store, listFilter.Filter(), json, out, err);
    if (exportCommand->parsed()) {
        return RunExport(store, exportFilter.Filter(), exportRequest, path, json, out, err);
    }
    if (inDoubt->parsed()) return RunInDoubt(store, json, out, err);
    if (resolve->parsed()) return RunResolve(store, macText, decision, yes, json, console);
    if (check->parsed()) return RunCheck(store, json, out, err);
    return kExitUsage;
}

}  // namespace korvo::ledger
