// `label reprint KEY` and `label preview KEY --out FILE`: a unit's label,
// found in the ledger by its MAC or SN.
#include <chrono>

#include <korvo/label/preview/LabelPicture.h>
#include <korvo/station/Station.h>

#include "Commands.h"
#include "ExitCode.h"
#include "FlagOperator.h"
#include "LabelLines.h"
#include "RunEvents.h"
#include "StationFolder.h"

namespace korvo::cli {
int RunLabel(const LabelRequest& request, const CliContext& context) {
    // Both answers are no: a held MAC is kept and an SN seen on another device is not sent.
    FlagOperator nobody(false, false);
    RunEvents events;
    LabelLines lines(context.err);
    station::StationOptions options;
    options.labels = &lines;
    station::Station station(SettingsPathIn(context.stationDir), nobody, events, options);
    // An unusable ledger ends the command with 3 before any key is looked up.
    if (auto opened = station.OpenLedger(); !opened) {
        context.err << "korvo-cli: the ledger cannot be used: " << opened.Error().message << '\n';
        return kExitLedger;
    }
    std::string error;
    if (request.action == LabelRequest::Action::kPreview) {
        const auto fields = station.LabelOf(request.key, &error);
        // An unknown key is a usage error (2); a failed drawing below is exit 1.
        if (!fields) {
            context.err << "korvo-cli: " << error << '\n';
            return kExitUsage;
        }
        if (!label::DrawLabelPng(*fields, station.LabelSettingsNow(), request.out, &error)) {
            context.err << "korvo-cli: " << error << '\n';
            return kExitSomeFailed;
        }
        // A drawing can succeed yet leave a message in error; it is shown as a note and the exit
        // stays 0.
        if (!error.empty()) context.err << "korvo-cli: a barcode was left out: " << error << '\n';
        context.out << "label of " << fields->mac << " " << fields->sn << " written to " << request.out << '\n';
        return kExitOk;
    }
    if (!station.ReprintLabel(request.key, &error)) {
        context.err << "korvo-cli: " << error << '\n';
        return kExitUsage;
    }
    // The copy is on disk; waiting here only tells whether it printed now.
    if (!lines.Finish(station)) return kExitSomeFailed;
    const auto queued = station.LabelsOf(request.key);
    // Exit 0 only when the first label listed for the key is in the printed state; otherwise the
    // operator is told to check the printer.
    if (!queued.empty() && queued.front().state == station::LabelState::kPrinted) {
        context.out << "copy printed: " << queued.front().mac << " " << queued.front().sn << '\n';
        return kExitOk;
    }
    context.err << "korvo-cli: the copy may not have printed: check the printer\n";
    return kExitSomeFailed;
}

}  // namespace korvo::cli
