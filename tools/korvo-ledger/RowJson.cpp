#include "RowJson.h"

namespace korvo::ledger {

std::string MacText(const std::optional<MacAddress>& mac) { return mac ? MacToUpperHex(*mac) : std::string(); }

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
    };
}

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is
// not one (overlong forms, surrogates and code points past U+10FFFF included).
size_t SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = SequenceLength(text);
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
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvo::ledger
