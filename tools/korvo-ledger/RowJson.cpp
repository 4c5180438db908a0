/*
 * Renders ledger rows and MACs as JSON and text, and repairs text that is not UTF-8 so that output
 * never breaks on what devices report.
 */
#include "RowJson.h"

#include <korvo/core/Utf8.h>

namespace korvo::ledger {

std::string MacText(const std::optional<MacAddress>& mac) { return mac ? MacToUpperHex(*mac) : std::string(); }

// Key order is column order, since Json is an ordered type. The workbook export takes its header
// from the keys of an empty row.
Json RowJson(const Attempt& row) {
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
        {"device_mac", MacText(row.device.reportedMac)},
        {"device_key", row.device.key},
        {"mac", MacText(row.mac)},
        {"sn", row.sn},
        {"outcome", OutcomeText(row.outcome)},
        {"message", row.message},
        {"resolution", row.resolution ? std::string(ResolutionText(*row.resolution)) : std::string()},
        {"resolved_time", row.resolvedTime},
        {"resolved_station", row.resolvedStation},
        {"verified", row.verified},
    };
}

// Each byte that begins no valid sequence becomes one U+FFFD, and the walk then moves on by a
// single byte, so a valid sequence right after it survives.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string DumpJson(const Json& value, int indent) {
    // ensure_ascii set to false keeps non-ASCII text as it is, and the replace handler substitutes
    // bad bytes instead of throwing.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvo::ledger
