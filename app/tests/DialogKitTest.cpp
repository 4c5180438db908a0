/*
 * Tests the dialog toolkit under a running Qt application. The cases cover dialog-unit conversion,
 * the building of a TemplateDialog from a control table, the focus, paint and text rules of its
 * controls, and the four-field IPv4 edit. Most cases build their own dialog from the shared sample
 * table below. The IPv4 cases use a fixture that makes and shows a single edit for each test.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "QtTestSupport.h"
#include <korvo/dialogkit/DialogUnits.h>
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/dialogkit/MultiLineCheckBox.h>
#include <korvo/dialogkit/TemplateDialog.h>

namespace {

using dlgkit::DialogUnits;

// Each case is checked as units*base/4 across and units*base/8 down, rounded to nearest. For
// example, 4 units at bases 6 and 13 give 6 and 6.5, which become 6 and 7. Zero units give zero
// pixels at any base.
TEST(DialogUnitsTest, ConvertsWithQuarterAndEighthOfTheBasesRoundedToNearest) {
    struct Case {
        int baseX, baseY, units, expectX, expectY;
    };
    const Case cases[] = {
        {7, 14, 722, 1264, 1264},  // 722*7/4 = 1263.5 rounds up; 722*14/8 = 1263.5 likewise
        {7, 14, 294, 515, 515},
        {6, 13, 4, 6, 7},
        {6, 13, 1, 2, 2},          // 1.5 and 1.625
        {8, 16, 0, 0, 0},
        {5, 11, 3, 4, 4},          // 3.75 and 4.125
    };
    for (const Case& c : cases) {
        const DialogUnits units(c.baseX, c.baseY);
        EXPECT_EQ(units.ToPixelsX(c.units), c.expectX) << c.baseX << " " << c.units;
        EXPECT_EQ(units.ToPixelsY(c.units), c.expectY) << c.baseY << " " << c.units;
    }
}

// Only orderings are checked, because the pixel bases depend on the fonts the platform has. A
// larger point size must give larger bases both across and down.
TEST(DialogUnitsTest, BasesComeFromTheFont) {
    korvotest::App();
    QFont small = dlgkit::DialogFont(8);
    QFont large = dlgkit::DialogFont(16);
    const DialogUnits a(small), b(large);
    EXPECT_GT(a.BaseX(), 0);
    EXPECT_GT(a.BaseY(), a.BaseX());  // characters are taller than wide
    EXPECT_GT(b.BaseX(), a.BaseX());
    EXPECT_GT(b.BaseY(), a.BaseY());
}

// One row for each kind the checks need: a text label, a plain edit, an edit hidden by style, a
// list filled from newline-separated text, a wrapping check box, and an anonymous frame that
// cannot be looked up.
const dlgkit::ControlTemplate kControls[] = {
    {10, "IDC_LABEL", dlgkit::ControlKind::Label, 4, 8, 40, 10, u"标签"},
    {11, "IDC_EDIT", dlgkit::ControlKind::Edit, 50, 8, 40, 12, nullptr},
    {12, "IDC_HIDDEN", dlgkit::ControlKind::Edit, 50, 24, 40, 12, nullptr, dlgkit::kStyleHidden},
    {13, "IDC_COMBO", dlgkit::ControlKind::DropDownList, 4, 40, 60, 14, u"A\nB\nC"},
    {14, "IDC_WRAP", dlgkit::ControlKind::CheckBox, 4, 60, 40, 20, u"a long text", dlgkit::kStyleMultiLine},
    {dlgkit::kIdStatic, "IDC_STATIC", dlgkit::ControlKind::BlackFrame, 2, 2, 96, 90, nullptr},
};
// Dialog id 900 with a size of 100 by 100 units. The size check compares against the same units
// object the dialog measured itself with.
const dlgkit::DialogTemplate kTemplate = {900, "IDD_SAMPLE", u"Sample", 100, 100, 9, false, kControls};

// A button disabled while it has the focus must not hand it to an edit,
// where the next stray keystroke would change the form.
TEST(TemplateDialogTest, DisablingTheFocusedButtonLeavesNoEditFocused) {
    korvotest::App();
    // Only an edit and a button, so when the button gives up the focus, the edit is the one
    // control an ordinary focus move could land on.
    const dlgkit::ControlTemplate controls[] = {
        {11, "IDC_EDIT", dlgkit::ControlKind::Edit, 4, 8, 40, 12, nullptr},
        {15, "IDC_BUTTON", dlgkit::ControlKind::PushButton, 50, 8, 40, 14, u"Set"},
    };
    const dlgkit::DialogTemplate dialogTemplate = {901, "IDD_FOCUS", u"Focus", 100, 40, 9, false, controls};
    dlgkit::TemplateDialog dialog(dialogTemplate);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Qt reports focus only for widgets of the active window, so the dialog must be active before
    // the focus checks below mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* edit = dialog.GetDlgItemAs<QLineEdit>(11);
    edit->setText(QStringLiteral("127"));
    dialog.GetDlgItem(15)->setFocus();
    ASSERT_TRUE(dialog.GetDlgItem(15)->hasFocus());

    dialog.EnableDlgItem(15, false);
    EXPECT_FALSE(edit->hasFocus());
    // The key goes to whatever holds the focus now, or to the dialog if nothing does. The
    // unchanged text then shows that no keystroke reached the edit.
    QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, "5");
    EXPECT_EQ(edit->text(), "127");

    // Disabling a control without the focus leaves the focus where it is.
    dialog.EnableDlgItem(15, true);
    // The edit takes the focus back here, so the second disable acts on a control that does not
    // hold it.
    edit->setFocus();
    dialog.EnableDlgItem(15, false);
    EXPECT_TRUE(edit->hasFocus());
}

TEST(TemplateDialogTest, MakesEveryControlAtItsPlaceNamedAfterItsId) {
    korvotest::App();
    dlgkit::TemplateDialog dialog(kTemplate);
    const DialogUnits& units = dialog.Units();
    EXPECT_EQ(dialog.objectName(), "IDD_SAMPLE");
    EXPECT_EQ(dialog.windowTitle(), "Sample");
    EXPECT_EQ(dialog.size(), QSize(units.ToPixelsX(100), units.ToPixelsY(100)));
    for (const auto& control : kControls) {
        // Anonymous rows share kIdStatic and have no single widget behind them to find.
        if (control.id == dlgkit::kIdStatic) continue;
        QWidget* widget = dialog.GetDlgItem(control.id);
        ASSERT_NE(widget, nullptr) << control.name;
        EXPECT_EQ(widget->objectName(), control.name);
        // The expected rectangle goes through the dialog's own units, so the check holds whatever
        // font the platform supplies.
        EXPECT_EQ(widget->geometry(), units.ToPixels(control.x, control.y, control.cx, control.cy)) << control.name;
        EXPECT_EQ(widget, dialog.findChild<QWidget*>(control.name));
    }
    // An id with no row yields null rather than some other widget.
    EXPECT_EQ(dialog.GetDlgItem(99), nullptr);
    EXPECT_EQ(dialog.GetDlgItemText(10), QStringLiteral(u"标签"));
    EXPECT_TRUE(dialog.GetDlgItem(12)->isHidden());
    EXPECT_FALSE(dialog.GetDlgItem(11)->isHidden());
    auto* combo = dialog.GetDlgItemAs<QComboBox>(13);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), "C");
    // The list starts with no item chosen, even though it holds three.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_NE(dialog.GetDlgItemAs<dlgkit::MultiLineCheckBox>(14), nullptr);

    dialog.SetDlgItemText(11, "typed");
    EXPECT_EQ(dialog.GetDlgItemAs<QLineEdit>(11)->text(), "typed");
    // Setting text on the wrapping check box must reach its visible text too, not only the
    // edit-style controls.
    dialog.SetDlgItemText(14, "wrapped");
    EXPECT_EQ(dialog.GetDlgItemText(14), "wrapped");
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets each paint through to the widget; the filter only counts paints.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A control shown and painted at once is painted then, and not a second
// time by the paint its showing queued; a hidden one is not painted.
TEST(TemplateDialogTest, PaintDlgItemNowPaintsAShownControlOnceAndAHiddenOneNot) {
    korvotest::App();
    dlgkit::TemplateDialog dialog(kTemplate);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The label is hidden, and the hide is processed before the counters are installed, so only
    // paints after this point are counted.
    dialog.ShowDlgItem(10, false);
    QCoreApplication::processEvents();
    PaintCounter label(dialog.GetDlgItem(10));
    PaintCounter hidden(dialog.GetDlgItem(12));

    // Asked to paint a control that is hidden, the dialog paints nothing.
    dialog.PaintDlgItemNow(12);
    dialog.SetDlgItemText(10, QStringLiteral("Setting Success"));
    dialog.ShowDlgItem(10, true);
    // The label gets one paint right away and none more once the pending events have run. The
    // paint queued by showing it must not add a second one.
    dialog.PaintDlgItemNow(10);
    EXPECT_EQ(label.paints, 1);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(label.paints, 1);
    EXPECT_EQ(hidden.paints, 0);
}

// Both pasting and setting cut the text at the first line break or NUL character; a plain single
// line stays whole.
TEST(TemplateDialogTest, EditsKeepOnlyTheFirstLineOfWhatIsPastedOrSet) {
    korvotest::App();
    dlgkit::TemplateDialog dialog(kTemplate);
    auto* edit = dialog.GetDlgItemAs<QLineEdit>(11);
    ASSERT_NE(edit, nullptr);
    const struct {
        QString put;
        QString kept;
    } cases[] = {
        {"secret\n", "secret"},
        {"ab\r\ncd", "ab"},
        {"ab\ncd", "ab"},
        {QString("x") + QChar(0) + "y", "x"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) {
        edit->clear();
        edit->insert(c.put);  // what a paste does
        EXPECT_EQ(edit->text(), c.kept) << c.put.toStdString();
        dialog.SetDlgItemText(11, c.put);
        EXPECT_EQ(dialog.GetDlgItemText(11), c.kept) << c.put.toStdString();
    }
}

TEST(TemplateDialogTest, MultiLineCheckBoxTogglesOnAClickOnItsText) {
    korvotest::App();
    dlgkit::TemplateDialog dialog(kTemplate);
    dialog.show();
    auto* box = dialog.GetDlgItemAs<QCheckBox>(14);
    // The click lands near the bottom-right corner, on the wrapped text and away from the box
    // itself.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 3, box->height() - 3));
    EXPECT_TRUE(box->isChecked());
}

class Ipv4AddressEditTest : public ::testing::Test {
protected:
    // The widget may only be made once the application exists.
    Ipv4AddressEditTest() : m_owner((korvotest::App(), std::make_unique<dlgkit::Ipv4AddressEdit>())), m_edit(*m_owner) {}
    void SetUp() override {
        m_edit.resize(160, 24);
        m_edit.show();
        // The edit must belong to the active window so the typing tests can give its fields the
        // focus.
        QApplication::setActiveWindow(&m_edit);
    }
    std::unique_ptr<dlgkit::Ipv4AddressEdit> m_owner;
    dlgkit::Ipv4AddressEdit& m_edit;
};

TEST_F(Ipv4AddressEditTest, BlankFieldsReadAsZero) {
    EXPECT_EQ(m_edit.Address(), 0u);
    m_edit.Field(0)->setText("10");
    m_edit.Field(3)->setText("7");
    // Fields 0 and 3 are set to 10 and 7, and the two blank fields count as 0, so 10<<24 | 7 gives
    // 0x0A000007.
    EXPECT_EQ(m_edit.Address(), 0x0A000007u);
}

TEST_F(Ipv4AddressEditTest, ShowsAndReadsBackEveryOctet) {
    // The values include all zeros and all 255s, so both ends of every octet's range make the
    // round trip.
    for (std::uint32_t address : {0u, 0xC0000210u, 0xFFFFFFFFu, 0x01020304u}) {
        m_edit.SetAddress(address);
        EXPECT_EQ(m_edit.Address(), address);
    }
    m_edit.SetAddress(0xC0000210u);
    EXPECT_EQ(m_edit.Field(0)->text(), "192");
    EXPECT_EQ(m_edit.Field(2)->text(), "2");
    m_edit.Clear();
    EXPECT_EQ(m_edit.Field(1)->text(), "");
}

TEST_F(Ipv4AddressEditTest, TypingMovesOnAfterThreeDigitsOrADotAndRefusesAbove255) {
    m_edit.Field(0)->setFocus();
    QTest::keyClicks(m_edit.Field(0), "192");       // three digits: next field
    QTest::keyClicks(QApplication::focusWidget(), "0.");  // a dot: next field
    QTest::keyClicks(QApplication::focusWidget(), "999");  // the validator keeps it from 255+
    QTest::keyClicks(m_edit.Field(3), "7");
    EXPECT_EQ(m_edit.Field(0)->text(), "192");
    EXPECT_EQ(m_edit.Field(1)->text(), "0");
    EXPECT_EQ(m_edit.Field(2)->text(), "255");
    EXPECT_EQ(m_edit.Field(3)->text(), "7");
    // The fields 192, 0, 255 and 7, packed from high to low, give 0xC000FF07.
    EXPECT_EQ(m_edit.Address(), 0xC000FF07u);
}

TEST_F(Ipv4AddressEditTest, TypingAWholeDottedAddressGivesThatAddress) {
    // A dot right after three digits is the move the field already made.
    const struct {
        const char* typed;
        std::uint32_t address;
    } cases[] = {
        {"127.100.1.5", 0x7F640105u},
        {"192.168.1.88", 0xC0A80158u},
        {"10.0.0.1", 0x0A000001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"1.2.3.4", 0x01020304u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        m_edit.Clear();
        m_edit.Field(0)->setFocus();
        for (const char* k = c.typed; *k != '\0'; ++k) {
            // Each character is sent to whichever field holds the focus at that moment, so the
            // edit's own automatic moves decide where the next digit lands.
            QTest::keyClicks(QApplication::focusWidget(), QString(QChar(*k)));
        }
        EXPECT_EQ(m_edit.Address(), c.address);
    }
}

}  // namespace
