// A ZPL II label template and the fields of one unit's label.
//
// A template is ZPL text with fields written {{NAME}}: MAC, SN, MODEL, DATE,
// STATION, RANGE, COPY ("COPY" on a reprint, else empty), QR (what the QR
// code holds: both MAC and SN, see QrText), and from the settings WIDTH_DOTS,
// HEIGHT_DOTS and COPIES. Every field put into a ^FD is escaped for ^FH, so
// a template puts ^FH before each ^FD that holds a field: an SN holding '^'
// or '~' can then never end the field or start a command on the printer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <korvo/label/LabelSettings.h>

namespace korvo::label {

// One unit's label (UTF-8 text).
struct LabelFields {
    std::string mac;      // as the ledger writes it: "00:11:22:33:44:55"
    std::string sn;
    std::string model;
    std::string date;     // "2026-12-13"
    std::string station;
    std::string range;    // the shared range's name; empty for a station's own
    bool copy = false;    // a reprint: marked COPY
};

// The shipped template, laid out for 8 dots per millimetre on 80 x 40 mm.
std::string_view DefaultTemplate();

// What the QR code holds: "MAC=<mac>;SN=<sn>" (the SN last, so it may hold
// any character).
std::string QrText(const LabelFields& fields);

// `text` escaped for a ^FH field: '_', '^', '~' and every byte below 0x20 as
// _XX (hexadecimal), the rest as it is.
std::string EscapeFieldData(std::string_view text);

struct FilledLabel {
    std::string zpl;      // the label, ready for the printer
    std::string error;    // non-empty: the template is unusable (zpl empty)
};

// Fills `templateText` for `fields` under `settings`. Fails on a field name
// it does not know and on a template without ^XA ... ^XZ.
FilledLabel FillTemplate(std::string_view templateText, const LabelFields& fields, const LabelSettings& settings);

// The template `settings` names (read from its file), or the shipped one; the
// error says why the file cannot be read.
FilledLabel LoadTemplate(const LabelSettings& settings);

}  // namespace korvo::label
