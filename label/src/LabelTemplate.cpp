/*
 * Builds a label's ZPL by filling a template's {{NAME}} placeholders from the unit's fields and
 * the label settings. Text fields are escaped so their bytes cannot act as ZPL commands; sizes and
 * copies are inserted as numbers. The template comes from the file in the settings, or from the
 * default compiled into the program when none is set.
 */
#include <korvo/label/LabelTemplate.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvo::label {
namespace {

// The text is embedded at build time from the included file, which holds the string literal.
constexpr char kDefault[] =
#include <korvo/label/DefaultTemplate.inc>
    ;

}  // namespace

std::string_view DefaultTemplate() { return kDefault; }

std::string QrText(const LabelFields& fields) { return "MAC=" + fields.mac + ";SN=" + fields.sn; }

// Control bytes and the ZPL characters _, ^ and ~ become _ and two hex digits, so "A_B" becomes
// "A_5FB"; bytes of 0x80 and above pass through unchanged because the comparison is unsigned.
std::string EscapeFieldData(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '_' || c == '^' || c == '~') {
            char hex[4];
            // The buffer holds "_", two hex digits and the terminating NUL.
            std::snprintf(hex, sizeof hex, "_%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

FilledLabel FillTemplate(std::string_view templateText, const LabelFields& fields, const LabelSettings& settings) {
    // Only the presence of both commands is checked, not their order.
    if (templateText.find("^XA") == std::string_view::npos || templateText.find("^XZ") == std::string_view::npos) {
        return {{}, "the label template holds no ^XA ... ^XZ"};
    }
    FilledLabel filled;
    size_t at = 0;
    while (at < templateText.size()) {
        const size_t open = templateText.find("{{", at);
        if (open == std::string_view::npos) {
            filled.zpl.append(templateText.substr(at));
            break;
        }
        // The name runs to the first }} after the {{, so "{{SN}}" gives SN.
        const size_t close = templateText.find("}}", open + 2);
        if (close == std::string_view::npos) return {{}, "the label template has a {{ without }}"};
        filled.zpl.append(templateText.substr(at, open - at));
        const std::string_view name = templateText.substr(open + 2, close - open - 2);
        if (name == "MAC") filled.zpl += EscapeFieldData(fields.mac);
        else if (name == "SN") filled.zpl += EscapeFieldData(fields.sn);
        else if (name == "MODEL") filled.zpl += EscapeFieldData(fields.model);
        else if (name == "DATE") filled.zpl += EscapeFieldData(fields.date);
        else if (name == "STATION") filled.zpl += EscapeFieldData(fields.station);
        else if (name == "RANGE") filled.zpl += EscapeFieldData(fields.range);
        else if (name == "COPY") filled.zpl += fields.copy ? "COPY" : "";
        else if (name == "QR") filled.zpl += EscapeFieldData(QrText(fields));
        else if (name == "WIDTH_DOTS") filled.zpl += std::to_string(settings.widthMm * settings.dotsPerMm);
        else if (name == "HEIGHT_DOTS") filled.zpl += std::to_string(settings.heightMm * settings.dotsPerMm);
        else if (name == "COPIES") filled.zpl += std::to_string(settings.copies);
        else return {{}, "the label template names an unknown field {{" + std::string(name) + "}}"};
        at = close + 2;
    }
    return filled;
}

FilledLabel LoadTemplate(const LabelSettings& settings) {
    // With no template path set, no file is read.
    if (settings.templatePath.empty()) return {std::string(DefaultTemplate()), {}};
    std::ifstream in(settings.templatePath, std::ios::binary);
    if (!in) return {{}, "the label template " + settings.templatePath + " cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    return {text.str(), {}};
}

}  // namespace korvo::label
