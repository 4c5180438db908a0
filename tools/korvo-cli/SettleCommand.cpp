// `settle`: the MACs in doubt, each decided by asking the device the ledger
// names for it.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <korvo/core/Ipv4.h>
#include <korvo/core/TextTable.h>
#include <korvo/station/BlockMacSource.h>
#include <korvo/station/DeviceRead.h>
#include <korvo/station/Station.h>

#include "Commands.h"
#include "ExitCode.h"
#include "FlagOperator.h"
#include "Passwords.h"
#include "RunEvents.h"
#include "RunLock.h"
#include "StationFolder.h"

namespace korvo::cli {

namespace {

namespace fs = std::filesystem;
using station::Attempt;

// One output row per in-doubt MAC of this station. An empty decision means the MAC stays in doubt;
// a non-empty recorded means a decision exists but was not stored.
struct Finding {
    Attempt row;
    std::string found;     // what the device said, or why it said nothing
    std::string decision;  // "written", "free" or "" (stays in doubt)
    std::string recorded;  // empty, or why the decision could not be stored
};

// A device is named only by a non-empty address and a positive port; any other row prints
// "(none)".
bool NamesADevice(const Attempt& row) { return !row.device.address.empty() && row.device.port > 0; }

// In a dry run the last heading reads WOULD DECIDE, since nothing is stored.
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

// The checks run in order: password, exclusive lock, ledger present, ledger opened, then reading.
// Each failure returns its own exit code before anything is resolved.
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
    // The lock is exclusive and taken without waiting, so a set or batch holding it shared makes
    // settle refuse at once. It is held until this function returns, which covers every Resolve
    // below.
    if (!alone.Held()) {
        context.err << "korvo-cli: korvo-cli is provisioning devices on this station; settle once it has ended\n";
        return kExitSomeFailed;
    }
    FlagOperator nobody(false, false);
    RunEvents events;
    station::Station station(settings, nobody, events);
    if (!station.HasLedger()) {
        context.err << "korvo-cli: there is no ledger in " << context.stationDir << '\n';
        return kExitLedger;
    }
    if (auto opened = station.OpenLedger(); !opened) {
        context.err << "korvo-cli: the ledger cannot be used: " << opened.Error().message << '\n';
        return kExitLedger;
    }
    station::ReadCredentials credentials{request.user, *password, station::WaitsOf(request.device.waitMs)};
    // The same credentials serve every row, whatever device it names.
    auto read = station.SettleByReading([&](const station::Attempt&) { return credentials; }, !request.dryRun);
    if (!read) {
        context.err << "korvo-cli: the ledger cannot be read: " << read.Error().message << '\n';
        return kExitLedger;
    }
    std::vector<Finding> findings;
    size_t elsewhere = 0;
    for (const station::InDoubtFinding& found : read.Value()) {
        // Rows from other stations are only counted, for the note below.
        if (!found.own) {
            ++elsewhere;
            continue;
        }
        // recorded starts from whatever the station reported it could not store.
        Finding f{found.row, "", "", found.notRecorded};
        if (!NamesADevice(f.row)) {
            // Taken ahead for a batch that ended before it handed the MAC out:
            // the handing out is stored before anything is sent.
            f.found = station::IsTakenAhead(f.row) ? "never handed to a device" : "the ledger names no device";
            // A MAC is freed without asking a device only with freeUnhanded and a taken-ahead row.
            // In a dry run the decision is shown, but Resolve is never called.
            if (request.freeUnhanded && station::IsTakenAhead(f.row)) {
                f.decision = "free";
                if (!request.dryRun) {
                    auto done = station.Resolve(*f.row.mac, station::Resolution::kFree);
                    if (!done) f.recorded = done.Error().message;
                }
            }
        } else if (!found.read) {
            // The device could not be read, so its reason is shown and the MAC stays in doubt.
            f.found = found.reading.why.en;
        } else if (!found.reading.mac) {
            f.found = "the device reported no MAC it could be read by";
        } else {
            f.found = "reports " + MacToUpperHex(*found.reading.mac);
            // Any decision other than kWritten prints as "free".
            f.decision = found.decision == station::Resolution::kWritten ? "written" : "free";
        }
        findings.push_back(std::move(f));
    }
    // Printed only in text output, so JSON output holds nothing but JSON.
    if (elsewhere > 0 && !request.device.json) {
        context.out << elsewhere << " MAC" << (elsewhere == 1 ? " is" : "s are")
                    << " in doubt from other stations: settle them there\n";
    }
    // Having no own findings is success, even when other stations have MACs in doubt.
    if (findings.empty()) {
        if (request.device.json) {
            context.out << nlohmann::json{{"in_doubt", 0}}.dump() << '\n';
        } else {
            context.out << "No MAC is in doubt.\n";
        }
        return kExitOk;
    }
    int undecided = 0;
    // A MAC counts as undecided when it got no decision or its decision was not stored. For
    // example, two freed MACs and one unreadable device give 1.
    for (const Finding& f : findings) undecided += f.decision.empty() || !f.recorded.empty();
    if (request.device.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const Finding& f : findings) {
            // "recorded" is true only for a decision that was stored outside a dry run.
            array.push_back({{"mac", MacToUpperHex(*f.row.mac)},
                             {"row", f.row.id},
                             {"type", f.row.device.deviceType},
                             {"address", f.row.device.address},
                             {"port", f.row.device.port},
                             {"found", f.found},
                             {"decision", f.decision},
                             {"recorded", !request.dryRun && !f.decision.empty() && f.recorded.empty()}});
        }
        // The replace handler substitutes invalid UTF-8 in device text instead of throwing while
        // dumping.
        context.out << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        PrintTable(context.out, findings, request.dryRun);
        if (request.dryRun) context.out << "Dry run: nothing was recorded.\n";
        if (undecided > 0) {
            context.out << undecided << " MAC" << (undecided == 1 ? "" : "s")
                        << " stay in doubt: look at those devices, then korvo-ledger resolve MAC written|free\n";
        }
    }
    // Any undecided MAC gives kExitSomeFailed, in a dry run too.
    return undecided > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace korvo::cli
