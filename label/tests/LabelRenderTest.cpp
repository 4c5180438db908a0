// The printed label, read as a scanner on the line would read it: the ZPL the
// emulated printer received is drawn by a ZPL renderer this project did not
// write and decoded by zbarimg.
#include <korvo/label/LabelSpooler.h>
#include <korvo/label/LabelTemplate.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>

namespace korvo::label {
namespace {

using korvo::testing::TempDir;
using namespace std::chrono_literals;

// Returns everything the command wrote to stdout, read in chunks until fread returns 0; it is
// empty when popen fails, which callers cannot tell apart from a command that printed nothing.
std::string Shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// "command -v" prints a path only when the program is found, so an empty result means missing; the
// renderer also needs its zpl-renderer-js package in node_modules beside the script.
bool RendererInstalled() {
    const auto modules = std::filesystem::path(KORVO_ZPL_RENDERER).parent_path() / "node_modules" / "zpl-renderer-js";
    return std::filesystem::exists(modules) && !Shell("command -v node").empty() && !Shell("command -v zbarimg").empty();
}

// Each symbol zbarimg finds, as "TYPE:text".
std::set<std::string> Decode(const std::string& png) {
    std::set<std::string> symbols;
    const std::string out = Shell("zbarimg -q '" + png + "' 2>/dev/null");
    size_t at = 0;
    // Splits the output on '\n'; a last line without a newline is taken whole through npos, and a
    // trailing newline leaves no empty entry because the loop ends when at reaches the size.
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        symbols.insert(out.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return symbols;
}

// The labels go the full way, template to spooler to emulated printer, and only the ZPL the
// printer received is rendered and scanned.
TEST(LabelRenderTest, EveryPrintedLabelDecodesToExactlyItsUnitsMacAndSn) {
    if (!RendererInstalled()) GTEST_SKIP() << "the ZPL renderer (scripts/deps), node or zbarimg is not installed";
    TempDir dir;
    devsim::EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    auto queue = LabelQueue::Open(dir.File(kLabelQueueFileName), &error);
    ASSERT_TRUE(queue) << error;
    // No news callback is given here; the test looks only at what the printer received.
    LabelSpooler spooler(*queue, {"127.0.0.1", printer.Port()}, {}, 1h);
    const LabelSettings settings;
    const std::vector<LabelFields> units = {
        {"00:1A:2B:3C:4D:01", "KV2026120001", "IPC-200", "2026-12-13", "line-a", "", false},
        {"00:1A:2B:3C:4D:02", "KV_2026^0002", "NVR-8", "2026-12-13", "line-a", "r1", false},
        {"00:1A:2B:3C:4D:03", "kv-0003", "DVR-4", "2026-12-13", "line-a", "r1", true},
    };
    for (const auto& unit : units) {
        const FilledLabel label = FillTemplate(DefaultTemplate(), unit, settings);
        ASSERT_TRUE(label.error.empty()) << label.error;
        spooler.Submit(unit.mac, unit.sn, label.zpl, unit.copy);
    }
    // Fails if labels are still waiting after 20 seconds.
    ASSERT_TRUE(spooler.WaitUntilNoneWaiting(20s));
    const auto printed = printer.Labels();
    // One received label per unit, in submit order, so printed[i] belongs to units[i].
    ASSERT_EQ(printed.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(units[i].sn);
        const std::string zpl = dir.File("label" + std::to_string(i) + ".zpl");
        const std::string png = dir.File("label" + std::to_string(i) + ".png");
        korvo::testing::WriteFile(zpl, printed[i]);
        // The renderer takes the ZPL path, the PNG path, then width and height in millimetres and
        // dots per millimetre, all from the same settings the template was filled with; 2>&1 folds
        // its errors into the output.
        const std::string render = "node '" KORVO_ZPL_RENDERER "' '" + zpl + "' '" + png + "' " +
                                   std::to_string(settings.widthMm) + " " + std::to_string(settings.heightMm) +
                                   " " + std::to_string(settings.dotsPerMm) + " 2>&1";
        // The renderer prints nothing on success, so any message fails here.
        ASSERT_EQ(Shell(render), "");
        const std::set<std::string> expected = {"CODE-128:" + units[i].mac, "CODE-128:" + units[i].sn,
                                                "QR-Code:" + QrText(units[i])};
        EXPECT_EQ(Decode(png), expected);
        // Only the first printed label is kept in the build directory.
        if (i == 0) std::filesystem::copy_file(png, std::string(KORVO_LABEL_BUILD_DIR) + "/label-printed.png",
                                               std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace korvo::label
