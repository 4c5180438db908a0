// What a station's [LABEL] section of Account.ini says about its label
// printer:
//   [LABEL]
//   PRINTER=192.168.1.50       the printer's address; empty or missing: no labels
//   PORT=9100                  its raw TCP port
//   TEMPLATE=label.zpl         a ZPL II template (relative to Account.ini's folder);
//                              empty: the template that ships (DefaultTemplate)
//   DPMM=8                     dots per millimetre (8, 12 or 24)
//   WIDTH=80                   the label's size in millimetres
//   HEIGHT=40
//   COPIES=1                   labels printed per unit
// The section is new beside the window's keys, which stay as they are; it is
// read with the same profile rules as every other key.
#pragma once

#include <cstdint>
#include <string>

namespace korvo::label {

inline constexpr char kSectionLabel[] = "LABEL";

struct LabelSettings {
    std::string printer;       // empty: no printer is set, nothing is printed
    uint16_t port = 9100;
    std::string templatePath;  // absolute, or empty for the shipped template
    int dotsPerMm = 8;
    int widthMm = 80;
    int heightMm = 40;
    int copies = 1;

    bool PrinterSet() const { return !printer.empty(); }
};

// Reads [LABEL] of the settings file at `settingsPath`. Never fails: a
// missing file, section or key gives the defaults above; a number out of its
// sensible bounds (port 1..65535, dots 6..24, size 5..300 mm, copies 1..10)
// keeps its default rather than reaching the printer.
LabelSettings ReadLabelSettings(const std::string& settingsPath);

}  // namespace korvo::label
