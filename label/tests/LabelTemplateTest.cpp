/*
 * Tests filling ZPL templates and reading label settings. FillTemplate must put each field of a
 * unit into the default template, with both barcodes, the QR text and the size commands, and must
 * escape field text so it can neither end its field nor command the printer. Broken templates come
 * back with an error instead of ZPL. ReadLabelSettings reads the [LABEL] section of an ini file
 * with defaults and bounds, and LoadTemplate reads the template file it names.
 */
#include <korvo/label/LabelSettings.h>
#include <korvo/label/LabelTemplate.h>

#include <gtest/gtest.h>

#include <korvo/core/testing/TempDir.h>

namespace korvo::label {
namespace {

using korvo::testing::TempDir;

LabelFields Unit() { return {"00:11:22:33:44:55", "SN0001", "IPC-200", "2026-12-13", "line-a", "r1", false}; }

TEST(LabelTemplateTest, DefaultTemplateHoldsEveryFieldAndBothBarcodesAndTheQrCode) {
    const FilledLabel label = FillTemplate(DefaultTemplate(), Unit(), LabelSettings{});
    ASSERT_TRUE(label.error.empty()) << label.error;
    // ^PW, ^LL and ^PQ are ZPL's print width, label length and quantity, here filled from default
    // LabelSettings.
    for (const char* part : {"^XA", "^FD00:11:22:33:44:55^FS", "^FDSN0001^FS", "IPC-200", "2026-12-13", "line-a",
                             "^FDLA,MAC=00:11:22:33:44:55;SN=SN0001^FS", "^PW640", "^LL320", "^PQ1", "^XZ"}) {
        EXPECT_NE(label.zpl.find(part), std::string::npos) << part << " in\n" << label.zpl;
    }
    // No placeholder may be left unfilled.
    EXPECT_EQ(label.zpl.find("{{"), std::string::npos);
    // The COPY mark appears only when the unit's copy flag is set.
    EXPECT_EQ(label.zpl.find("COPY"), std::string::npos);
    LabelFields copy = Unit();
    copy.copy = true;
    EXPECT_NE(FillTemplate(DefaultTemplate(), copy, LabelSettings{}).zpl.find("^FDCOPY^FS"), std::string::npos);
}

// An SN from a batch file reaches the printer: no byte of it may end the field
// or start a command (^XZ ends the label, ~JR resets the printer).
TEST(LabelTemplateTest, FieldsCannotEndTheirFieldOrCommandThePrinter) {
    // Each SN with the text its ^FD must hold: a special character becomes '_' and its hex code,
    // e.g. '^' becomes _5E and '~' becomes _7E, and '_' itself becomes _5F so that "C_5E" cannot
    // read back as "C^"; non-ASCII text passes unchanged.
    const struct {
        const char* sn;
        const char* written;
    } cases[] = {
        {"A^XZ^XA", "A_5EXZ_5EXA"},
        {"B~JR", "B_7EJR"},
        {"C_5E", "C_5F5E"},
        {"D\nE", "D_0AE"},
        {"型号-1", "型号-1"},
    };
    for (const auto& c : cases) {
        LabelFields fields = Unit();
        fields.sn = c.sn;
        const std::string zpl = FillTemplate(DefaultTemplate(), fields, LabelSettings{}).zpl;
        EXPECT_NE(zpl.find(std::string("^FD") + c.written + "^FS"), std::string::npos) << c.sn << "\n" << zpl;
        // No '~' may appear anywhere in the label.
        EXPECT_EQ(zpl.find('~'), std::string::npos) << c.sn;
        // rfind equals find only when ^XZ occurs at most once, so the SN added no label end.
        EXPECT_EQ(zpl.rfind("^XZ"), zpl.find("^XZ")) << c.sn;
    }
}

TEST(LabelTemplateTest, UnusableTemplatesAreRefused) {
    // An unknown placeholder is named in the error.
    EXPECT_NE(FillTemplate("^XA^FD{{SERIAL}}^FS^XZ", Unit(), {}).error.find("{{SERIAL}}"), std::string::npos);
    // A placeholder without its closing braces is refused.
    EXPECT_FALSE(FillTemplate("^XA^FD{{SN^FS^XZ", Unit(), {}).error.empty());
    // A template without ^XA and ^XZ around it is refused.
    EXPECT_FALSE(FillTemplate("^FD{{SN}}^FS", Unit(), {}).error.empty());
}

TEST(LabelSettingsTest, LabelSectionIsReadBesideTheWindowsKeysWithDefaultsAndBounds) {
    TempDir dir;
    const std::string ini = dir.File("Account.ini");
    // With no file yet, no printer is set.
    EXPECT_FALSE(ReadLabelSettings(ini).PrinterSet());
    korvo::testing::WriteFile(ini,
                              "[MAC]\nMACBEGIN=00:11:22:33:44:00\n[LABEL]\nPRINTER=10.0.0.9\nTEMPLATE=box.zpl\n"
                              "DPMM=12\nWIDTH=60\nHEIGHT=999\nCOPIES=2\nPORT=0\n");
    const LabelSettings settings = ReadLabelSettings(ini);
    EXPECT_TRUE(settings.PrinterSet());
    EXPECT_EQ(settings.printer, "10.0.0.9");
    EXPECT_EQ(settings.port, 9100);  // 0 is no port: the default stays
    // A relative template path is taken from the ini file's directory.
    EXPECT_EQ(settings.templatePath, dir.File("box.zpl"));
    EXPECT_EQ(settings.dotsPerMm, 12);
    EXPECT_EQ(settings.widthMm, 60);
    EXPECT_EQ(settings.heightMm, 40);  // out of bounds: the default stays
    EXPECT_EQ(settings.copies, 2);
    // The template file does not exist yet, so loading fails; once written, it loads exactly as
    // written.
    EXPECT_FALSE(LoadTemplate(settings).error.empty());
    korvo::testing::WriteFile(dir.File("box.zpl"), "^XA^FD{{SN}}^FS^XZ");
    EXPECT_EQ(LoadTemplate(settings).zpl, "^XA^FD{{SN}}^FS^XZ");
}

}  // namespace
}  // namespace korvo::label
