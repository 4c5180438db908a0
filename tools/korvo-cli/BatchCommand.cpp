// `set` and `batch`: devices through the station, with the window's rules.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include <korvo/core/AccountSettings.h>
#include <korvo/core/Ipv4.h>
#include <korvo/station/Station.h>

#include "BatchRunner.h"
#include "Commands.h"
#include "ExitCode.h"
#include "FlagOperator.h"
#include "LabelLines.h"
#include "Interrupts.h"
#include "Passwords.h"
#include "ProgressView.h"
#include "Resume.h"
#include "RunLock.h"
#include "StationFolder.h"

namespace korvo::cli {

namespace {

namespace fs = std::filesystem;

constexpr size_t kErrorsShown = 50;

void PrintErrors(std::ostream& err, const std::string& file, const std::vector<BatchError>& errors) {
    for (size_t i = 0; i < errors.size() && i < kErrorsShown; ++i) {
        const BatchError& e = errors[i];
        err << file << ": row " << e.row;
        if (!e.column.empty()) err << ", column " << e.column;
        err << ": " << e.message << '\n';
    }
    if (errors.size() > kErrorsShown) err << "... and " << errors.size() - kErrorsShown << " more\n";
    err << "korvo-cli: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
        << " in the input; no device was touched\n";
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "batch-report-20261213T101500Z.csv" beside the batch file.
std::string DefaultReportPath(const std::string& batchFile) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const fs::path path(batchFile);
    return (path.parent_path() / (path.stem().string() + "-report-" + stamp + ".csv")).string();
}

std::string Quoted(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t'\"\\$`!*?;&|<>()") == std::string::npos) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ResumeCommand(const BatchRequest& request, const CliContext& context, const std::string& report) {
    std::string command = "korvo-cli";
    if (context.stationGiven) command += " --station " + Quoted(context.stationDir);
    command += " batch --resume " + Quoted(report);
    const PasswordSource& password = request.device.password;
    if (password.kind == PasswordSource::Kind::kFile) command += " --password-file " + Quoted(password.value);
    if (password.kind == PasswordSource::Kind::kEnv) command += " --password-env " + Quoted(password.value);
    if (request.device.replaceHeldMac) command += " --rework new";
    if (request.device.sendSnAnyway) command += " --sn-on-other-device write";
    if (request.jobs != 16) command += " --jobs " + std::to_string(request.jobs);
    return command;
}

int ExitCodeOf(const ProgressView& view, bool interrupted) {
    if (interrupted) return kExitInterrupted;
    if (view.Count(RowEnd::kLedgerUnavailable) > 0) return kExitLedger;
    if (view.Count(RowEnd::kRangeExhausted) > 0) return kExitRangeOut;
    return view.Failed() > 0 ? kExitSomeFailed : kExitOk;
}

// A station ready to run `tasks`, or the exit code that says why not.
struct Ready {
    std::unique_ptr<LabelLines> labels;  // outlives the station
    std::unique_ptr<station::Station> station;
    MacRange range;
    int exitCode = kExitOk;
};

Ready OpenStation(const CliContext& context, FlagOperator& op, RunEvents& events, int macBlock) {
    Ready ready;
    const std::string settings = SettingsPathIn(context.stationDir);
    if (!fs::exists(settings)) {
        context.err << "korvo-cli: there is no Account.ini in " << context.stationDir
                    << ": --station names the folder of Korvo's Account.ini and ledger\n";
        ready.exitCode = kExitUsage;
        return ready;
    }
    ready.labels = std::make_unique<LabelLines>(context.err);
    station::StationOptions options;
    options.macBlock = macBlock;
    options.labels = ready.labels.get();
    ready.station = std::make_unique<station::Station>(settings, op, events, std::move(options));
    if (auto opened = ready.station->OpenLedger(); !opened) {
        context.err << "korvo-cli: the ledger cannot be used: " << opened.Error().message << '\n';
        ready.exitCode = kExitLedger;
        return ready;
    }
    // Read after the ledger was opened: the opening may move the begin on.
    const AccountSettings account = ready.station->LoadSettings();
    ready.range = MacRange{account.macBegin, account.macEnd, account.macCount};
    // The window refuses every press once the range is used up; so does a
    // batch, before it starts: the station's range, the shared one when
    // [LEDGER] names one.
    if (ready.station->RangeUsedUp(ready.range)) {
        const MacRange range = ready.station->RangeFor(ready.range);
        context.err << "korvo-cli: MAC addresses has been completed, please update (the range is used up: "
                    << MacToUpperHex(range.begin) << " to " << MacToUpperHex(range.end) << ")\n";
        ready.exitCode = kExitRangeOut;
    }
    return ready;
}

// Runs `tasks` on the ready station with Ctrl+C going to the run, then
// closes the station (which frees the MACs taken ahead); false when
// interrupted.
bool RunDevices(Ready& ready, RunEvents& events, RunOptions options, const DeviceOptions& device, RunSink& sink,
                const std::vector<DeviceTask>& tasks, const std::string& stationDir) {
    // A settle now waits until this run has ended (a shared lock cannot fail
    // but for a settle that runs, which decides nothing of this run's).
    const RunLock running(stationDir, RunLock::Mode::kShared);
    options.range = ready.range;
    options.waits = station::WaitsOf(device.waitMs);
    BatchRunner runner(*ready.station, events, options, sink);
    SetInterruptTarget(&events);
    const bool finished = runner.Run(tasks);
    ready.station->Close();
    ready.labels->Finish(*ready.station);
    SetInterruptTarget(nullptr);
    return finished;
}

// A resumed run first reads the devices whose MAC the run before left in
// doubt: one that holds it has it settled as written, so its job finds a
// device that holds a MAC of the range and keeps it (kept_device_mac, no new
// MAC, unless --rework new); one that holds another has it freed.
void SettleRunBefore(station::Station& station, const std::vector<DeviceTask>& tasks, const DeviceOptions& device) {
    std::map<std::string, const DeviceTask*> byWhere;
    for (const DeviceTask& task : tasks) byWhere[FormatIpv4(task.row.address) + ":" + std::to_string(task.row.port)] = &task;
    (void)station.SettleByReading(
        [&](const station::Attempt& row) -> std::optional<station::ReadCredentials> {
            auto it = byWhere.find(row.device.address + ":" + std::to_string(row.device.port));
            if (it == byWhere.end()) return std::nullopt;
            return station::ReadCredentials{it->second->row.user, it->second->password, station::WaitsOf(device.waitMs)};
        },
        true);
}

// Keeps the one device's end for `set`.
class OneDevice : public RunSink {
public:
    void OnTaskEnd(const TaskEnd& end, const RunCounts&) override { m_end = end; }
    TaskEnd m_end;
};

}  // namespace

int RunSet(const SetRequest& request, const CliContext& context) {
    std::vector<BatchError> errors;
    std::vector<DeviceTask> tasks = ResolvePasswords({request.row}, request.device.password, errors);
    if (errors.empty()) errors = CheckTasks(tasks);
    if (errors.empty() && request.snGiven && request.row.sn.empty()) {
        // --sn "" asks for an SN and gives none: the station's rule for it.
        station::DeviceRequest asked = RequestOf(tasks.front(), {}, {});
        asked.setSn = true;
        if (const auto fault = station::CheckInput(asked)) errors.push_back({0, "sn", fault->words.en});
    }
    if (!errors.empty()) {
        context.err << "korvo-cli: " << errors.front().message << "\n";
        return kExitUsage;
    }
    FlagOperator op(request.device.replaceHeldMac, request.device.sendSnAnyway);
    RunEvents events;
    Ready ready = OpenStation(context, op, events, 1);
    if (ready.exitCode != kExitOk) return ready.exitCode;

    OneDevice sink;
    RunOptions options;
    options.jobs = 1;
    options.retries = 0;
    const bool finished = RunDevices(ready, events, options, request.device, sink, tasks, context.stationDir);

    const RowResult& result = sink.m_end.result;
    if (request.device.json) {
        nlohmann::json object = {{"type", DeviceTypeText(request.row.type)},
                                 {"address", request.row.addressText},
                                 {"port", request.row.port},
                                 {"outcome", RowEndText(result.end)},
                                 {"mac_written", result.macWritten},
                                 {"sn_written", result.snWritten ? request.row.sn : ""},
                                 {"message", result.message},
                                 {"seconds", std::round(sink.m_end.seconds * 100) / 100}};
        context.out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        context.out << RowEndText(result.end) << ": " << result.message << '\n';
    }
    if (!finished) return kExitInterrupted;
    if (result.end == RowEnd::kLedgerUnavailable) return kExitLedger;
    if (result.end == RowEnd::kRangeExhausted) return kExitRangeOut;
    return IsDone(result.end) ? kExitOk : kExitSomeFailed;
}

int RunBatch(const BatchRequest& request, const CliContext& context) {
    std::string error;
    std::optional<ResumePlan> plan;
    std::string batchFile = request.file;
    if (!request.resume.empty()) {
        auto text = ReadWholeFile(request.resume, &error);
        if (text) plan = ReadResumePlan(*text, request.resume, &error);
        if (!plan) {
            context.err << "korvo-cli: " << error << '\n';
            return kExitUsage;
        }
        batchFile = plan->batchFile;
    }
    const auto text = ReadWholeFile(batchFile, &error);
    if (!text) {
        context.err << "korvo-cli: " << error << '\n';
        return kExitUsage;
    }
    BatchFile file = ReadBatchFile(*text);
    if (plan) {
        std::map<int, std::string> whereOfRow;
        for (const BatchRow& row : file.rows) whereOfRow[row.row] = row.addressText + ":" + std::to_string(row.port);
        if (const std::string changed = CheckSameDevices(*plan, whereOfRow); !changed.empty()) {
            context.err << "korvo-cli: " << changed << "; run the batch file again instead\n";
            return kExitUsage;
        }
        std::erase_if(file.rows, [&](const BatchRow& row) { return plan->doneRows.count(row.row) != 0; });
    }
    std::vector<DeviceTask> tasks = ResolvePasswords(file.rows, request.device.password, file.errors);
    if (file.errors.empty()) file.errors = CheckTasks(tasks);
    if (!file.errors.empty()) {
        PrintErrors(context.err, batchFile, file.errors);
        return kExitUsage;
    }

    FlagOperator op(request.device.replaceHeldMac, request.device.sendSnAnyway);
    RunEvents events;
    // No more taken ahead than the batch can use: what is left is freed at
    // the end, but stays in the ledger as rows.
    const int wanting = static_cast<int>(
        std::count_if(tasks.begin(), tasks.end(), [](const DeviceTask& task) { return task.row.setMac; }));
    const int block = std::clamp(request.block > 0 ? request.block : request.jobs, 1, std::max(1, wanting));
    Ready ready = OpenStation(context, op, events, block);
    if (ready.exitCode != kExitOk) return ready.exitCode;
    if (plan) SettleRunBefore(*ready.station, tasks, request.device);

    const std::string reportPath = request.report.empty() ? DefaultReportPath(batchFile) : request.report;
    std::unique_ptr<ReportFile> report =
        ReportFile::Create(reportPath, file.columns, fs::absolute(batchFile).string(), &error);
    if (!report) {
        context.err << "korvo-cli: " << error << '\n';
        return kExitUsage;
    }
    if (plan) {
        for (const auto& row : plan->done) report->WriteEarlier(plan->columns, row);
    }

    const ViewMode mode = request.device.json ? ViewMode::kJson
                          : context.terminal  ? ViewMode::kTerminal
                                              : ViewMode::kPlain;
    ProgressView view(context.out, context.err, mode, tasks, report.get());
    RunOptions options;
    options.jobs = request.jobs;
    options.retries = request.retries;
    options.retryPause = std::chrono::milliseconds(static_cast<int64_t>(request.retryPause * 1000));
    const bool finished = RunDevices(ready, events, options, request.device, view, tasks, context.stationDir);

    const int exitCode = ExitCodeOf(view, !finished);
    const int earlierOk = plan ? static_cast<int>(plan->done.size()) : 0;
    view.PrintSummary(view.Failed() > 0 ? ResumeCommand(request, context, reportPath) : "", exitCode, earlierOk,
                      !finished);
    if (!report->Ok()) context.err << "korvo-cli: the report could not be written whole: " << reportPath << '\n';
    return exitCode;
}

}  // namespace korvo::cli
