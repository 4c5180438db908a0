// `settle`: the MACs in doubt, each decided by asking the device the ledger
// names for it.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextTable.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/provision/DeviceTimeouts.h>
#include <korvo/provision/OutcomeText.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/station/BlockMacSource.h>
#include <korvo/station/LedgerFactory.h>
#include <korvo/web/TextConversion.h>

#include "BatchRunner.h"
#include "Commands.h"
#include "ExitCode.h"
#include "MacProbe.h"
#include "Passwords.h"
#include "RunEvents.h"
#include "RunLock.h"
#include "StationFolder.h"

namespace korvo::cli {

namespace {

namespace fs = std::filesystem;
using ledger::Attempt;

// How many devices are asked at once.
constexpr int kProbesAtOnce = 16;

struct Finding {
    Attempt row;
    std::string found;     // what the device said, or why it said nothing
    std::string decision;  // "written", "free" or "" (stays in doubt)
    std::string recorded;  // empty, or why the decision could not be stored
};

bool NamesADevice(const Attempt& row) { return !row.device.address.empty() && row.device.port > 0; }

// Asks every device named by `rows` for its MAC; fills the findings.
void AskDevices(std::vector<Finding>& findings, const SettleRequest& request, const std::string& password) {
    MacProbe probe;
    RunEvents events;
    provision::ProvisionEngine engine(probe, events);
    std::map<provision::JobId, size_t> running;
    web::HttpTimeouts timeouts = DeviceHttpTimeouts();
    if (request.device.waitMs > 0) timeouts = {request.device.waitMs, request.device.waitMs};
    size_t next = 0;
    const auto wide = [](const std::string& text) { return web::AnsiToWide(text, "UTF-8"); };
    for (;;) {
        while (running.size() < kProbesAtOnce && next < findings.size()) {
            Finding& finding = findings[next++];
            if (!NamesADevice(finding.row)) continue;
            provision::Job job;
            job.deviceType = DeviceTypeFromText(finding.row.device.deviceType);
            job.deviceIp = ParseIpv4(finding.row.device.address);
            job.port = wide(std::to_string(finding.row.device.port));
            job.user = wide(request.user);
            job.password = wide(password);
            job.setMac = true;
            // Any range that is not used up: the probe hands out nothing from it.
            job.range.end = MacFromNumber(1);
            job.httpTimeouts = timeouts;
            const provision::JobId id = engine.Start(std::move(job));
            if (id == 0) {
                finding.found = "could not be asked";
                continue;
            }
            running[id] = next - 1;
        }
        if (running.empty()) break;
        for (const provision::Outcome& outcome :
             events.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1)).outcomes) {
            auto it = running.find(outcome.job);
            if (it == running.end()) continue;
            Finding& finding = findings[it->second];
            running.erase(it);
            const bool asked = outcome.end == provision::JobEnd::kMacUnavailable && outcome.error == kProbeOnly;
            const std::optional<MacAddress> reported =
                asked ? probe.Reported(ParseIpv4(finding.row.device.address), std::to_string(finding.row.device.port))
                      : std::nullopt;
            if (!asked) {
                finding.found = provision::DescribeEnd(outcome).en;
                if (finding.found.empty()) finding.found = "the device did not tell its MAC";
            } else if (!reported) {
                finding.found = "the device reported no MAC it could be read by";
            } else {
                finding.found = "reports " + MacToUpperHex(*reported);
                finding.decision = *reported == *finding.row.mac ? "written" : "free";
            }
        }
    }
    engine.Close();
}

void PrintTable(std::ostream& out, const std::vector<Finding>& findings, bool dryRun) {
    std::vector<std::vector<std::string>> lines = {{"MAC", "DEVICE", "FOUND", dryRun ? "WOULD DECIDE" : "DECIDED"}};
    for (const Finding& f : findings) {
        const std::string device = NamesADevice(f.row) ? f.row.device.deviceType + " " + f.row.device.address + ":" +
                                                             std::to_string(f.row.device.port)
                                                       : "(none)";
        std::string decision = f.decision.empty() ? "stays in doubt" : f.decision;
        if (!f.recorded.empty()) decision += " NOT RECORDED: " + f.recorded;
        lines.push_back({MacToUpperHex(*f.row.mac), device, f.found, decision});
    }
    out << AlignColumns(lines);
}

}  // namespace

int RunSettle(const SettleRequest& request, const CliContext& context) {
    std::string error;
    const std::optional<std::string> password = ReadPassword(request.device.password, &error);
    if (!password) {
        context.err << "korvo-cli: " << error << '\n';
        return kExitUsage;
    }
    const std::string settings = SettingsPathIn(context.stationDir);
    // A running batch holds the MACs it has sent in doubt until the device answers.
    const RunLock alone(context.stationDir, RunLock::Mode::kAlone);
    if (!alone.Held()) {
        context.err << "korvo-cli: korvo-cli is provisioning devices on this station; settle once it has ended\n";
        return kExitSomeFailed;
    }
    if (!fs::exists(ledger::LedgerPathBeside(settings))) {
        context.err << "korvo-cli: there is no ledger in " << context.stationDir << '\n';
        return kExitLedger;
    }
    auto opened = station::LedgerOpenerFor(settings)();
    if (!opened) {
        context.err << "korvo-cli: the ledger cannot be used: " << opened.Error().message << '\n';
        return kExitLedger;
    }
    ledger::LedgerStore& store = *opened.Value();
    ledger::AttemptFilter filter;
    filter.outcome = ledger::Outcome::kInDoubt;
    auto rows = store.List(filter);
    if (!rows) {
        context.err << "korvo-cli: the ledger cannot be read: " << rows.Error().message << '\n';
        return kExitLedger;
    }
    std::vector<Finding> findings, elsewhere;
    for (auto it = rows.Value().rbegin(); it != rows.Value().rend(); ++it) {
        if (it->item != ledger::Item::kMac || !it->mac) continue;
        // Another station's batch may still be running: its rows are its own to settle.
        const bool own = it->station == store.Station();
        (own ? findings : elsewhere).push_back(Finding{*it, own ? "" : "made by station " + it->station, "", ""});
    }
    if (!elsewhere.empty() && !request.device.json) {
        context.out << elsewhere.size() << " MAC" << (elsewhere.size() == 1 ? " is" : "s are")
                    << " in doubt from other stations: settle them there\n";
    }
    if (findings.empty()) {
        if (request.device.json) {
            context.out << nlohmann::json{{"in_doubt", 0}}.dump() << '\n';
        } else {
            context.out << "No MAC is in doubt.\n";
        }
        return kExitOk;
    }
    AskDevices(findings, request, *password);
    for (Finding& f : findings) {
        if (!NamesADevice(f.row)) {
            // Taken ahead for a batch that ended before it handed the MAC out:
            // the handing out is stored before anything is sent.
            f.found = station::IsTakenAhead(f.row) ? "never handed to a device" : "the ledger names no device";
            if (request.freeUnhanded && station::IsTakenAhead(f.row)) f.decision = "free";
        }
        if (f.decision.empty() || request.dryRun) continue;
        auto done = store.Resolve(*f.row.mac, f.decision == "written" ? ledger::Resolution::kWritten
                                                                      : ledger::Resolution::kFree);
        if (!done) f.recorded = done.Error().message;
    }
    int undecided = 0;
    for (const Finding& f : findings) undecided += f.decision.empty() || !f.recorded.empty();
    if (request.device.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const Finding& f : findings) {
            array.push_back({{"mac", MacToUpperHex(*f.row.mac)},
                             {"row", f.row.id},
                             {"type", f.row.device.deviceType},
                             {"address", f.row.device.address},
                             {"port", f.row.device.port},
                             {"found", f.found},
                             {"decision", f.decision},
                             {"recorded", !request.dryRun && !f.decision.empty() && f.recorded.empty()}});
        }
        context.out << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        PrintTable(context.out, findings, request.dryRun);
        if (request.dryRun) context.out << "Dry run: nothing was recorded.\n";
        if (undecided > 0) {
            context.out << undecided << " MAC" << (undecided == 1 ? "" : "s")
                        << " stay in doubt: look at those devices, then korvo-ledger resolve MAC written|free\n";
        }
    }
    return undecided > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace korvo::cli
