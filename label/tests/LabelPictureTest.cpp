// The label's picture read back as a scanner would: zbarimg must find
// exactly the unit's MAC and SN in the barcodes and both in the QR code.
#include <korvo/label/preview/LabelPicture.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>

namespace korvo::label {
namespace {

std::set<std::string> Decode(const std::string& png) {
    std::set<std::string> symbols;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("zbarimg -q '" + png + "' 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) return symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string symbol(line);
        if (!symbol.empty() && symbol.back() == '\n') symbol.pop_back();
        symbols.insert(symbol);
    }
    return symbols;
}

bool ZbarInstalled() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// The expected set has exactly three entries, so a missing symbol, an extra one or any changed
// text fails the test; each is written as zbarimg prints it, "TYPE:text".
TEST(LabelPictureTest, PictureDecodesToExactlyTheUnitsMacAndSn) {
    if (!ZbarInstalled()) GTEST_SKIP() << "zbarimg (zbar-tools, scripts/deps) is not installed";
    korvo::testing::TempDir dir;
    // The second SN holds '^' and '_', which the template escapes in its ZPL, yet the picture must
    // still carry the SN text as given.
    const std::vector<LabelFields> units = {
        {"00:1A:2B:3C:4D:01", "KV2026120001", "IPC", "2026-12-13", "line-a", "", false},
        {"00:1A:2B:3C:4D:02", "KV_2026^0002", "NVR", "2026-12-13", "line-a", "r1", true},
    };
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(units[i].sn);
        // Every unit is drawn to the same path, so the copy below has to run before the next unit
        // overwrites the file.
        const std::string png = dir.File("preview.png");
        std::string error;
        ASSERT_TRUE(DrawLabelPng(units[i], LabelSettings{}, png, &error)) << error;
        // An empty error means nothing had to be left out of the barcodes, unlike in the next
        // test.
        EXPECT_EQ(error, "");
        EXPECT_EQ(Decode(png), (std::set<std::string>{"CODE-128:" + units[i].mac, "CODE-128:" + units[i].sn,
                                                       "QR-Code:" + QrText(units[i])}));
        // Keeps each picture in the build directory after TempDir removes its own, replacing any
        // from an earlier run.
        std::filesystem::copy_file(png, std::string(KORVO_LABEL_BUILD_DIR) + "/label-preview-" + std::to_string(i) + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// Code 128 holds Latin-1 only: an SN beyond it is told and left to the QR code.
TEST(LabelPictureTest, AnSnCode128CannotHoldIsToldAndStaysInTheQrCode) {
    if (!ZbarInstalled()) GTEST_SKIP() << "zbarimg (zbar-tools, scripts/deps) is not installed";
    korvo::testing::TempDir dir;
    // The SN holds characters outside Latin-1, so Code 128 cannot carry it.
    const LabelFields unit{"00:1A:2B:3C:4D:03", "序列号-3", "IPC", "2026-12-13", "line-a", "", false};
    std::string error;
    ASSERT_TRUE(DrawLabelPng(unit, LabelSettings{}, dir.File("p.png"), &error));
    // Drawing still succeeds, but the error string must say what was left out.
    EXPECT_FALSE(error.empty());
    const auto symbols = Decode(dir.File("p.png"));
    EXPECT_TRUE(symbols.count("CODE-128:" + unit.mac));
    EXPECT_TRUE(symbols.count("QR-Code:" + QrText(unit)));
    // Exactly two symbols, the MAC barcode and the QR code, so no Code 128 symbol was drawn for
    // the SN.
    EXPECT_EQ(symbols.size(), 2u);
}

}  // namespace
}  // namespace korvo::label
