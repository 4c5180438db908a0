/*
 * Reads the label section of the settings profile into a LabelSettings. Numbers that are missing
 * or outside their range fall back to defaults, such as port 9100 and 8 dots per millimetre, and a
 * relative template path is taken from the settings file's directory.
 */
#include <korvo/label/LabelSettings.h>

#include <filesystem>

#include <korvo/core/Profile.h>

namespace korvo::label {
namespace {

// The value is checked as unsigned against low and high, which are all positive here: a DPMM of 30
// lies outside 6 to 24 and gives the fallback 8.
int Bounded(const std::string& path, const char* key, int fallback, int low, int high) {
    const std::string text = ReadProfileWholeText(path, kSectionLabel, key);
    if (text.empty()) return fallback;
    const uint32_t value = ParseProfileInt(text);
    if (value < static_cast<uint32_t>(low) || value > static_cast<uint32_t>(high)) return fallback;
    return static_cast<int>(value);
}

}  // namespace

LabelSettings ReadLabelSettings(const std::string& settingsPath) {
    LabelSettings settings;
    settings.printer = ReadProfileWholeText(settingsPath, kSectionLabel, "PRINTER");
    settings.port = static_cast<uint16_t>(Bounded(settingsPath, "PORT", 9100, 1, 65535));
    const std::string templateFile = ReadProfileWholeText(settingsPath, kSectionLabel, "TEMPLATE");
    if (!templateFile.empty()) {
        const std::filesystem::path file(templateFile);
        // A template named "label.zpl" beside settings at "/etc/korvo/settings.ini" resolves to
        // "/etc/korvo/label.zpl".
        settings.templatePath =
            file.is_absolute() ? file.string() : (std::filesystem::path(settingsPath).parent_path() / file).string();
    }
    settings.dotsPerMm = Bounded(settingsPath, "DPMM", 8, 6, 24);
    settings.widthMm = Bounded(settingsPath, "WIDTH", 80, 5, 300);
    settings.heightMm = Bounded(settingsPath, "HEIGHT", 40, 5, 300);
    settings.copies = Bounded(settingsPath, "COPIES", 1, 1, 10);
    return settings;
}

}  // namespace korvo::label
