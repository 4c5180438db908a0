// The window with the ledger beside Account.ini, end to end against emulated
// recorders on loopback: used MACs are passed over and told once, an SN on
// another device needs a yes, and a ledger that cannot be used sends no MAC.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include <korvo/window/KorvoDlg.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include "QtTestSupport.h"
#include <korvo/window/Resource.h>
#include "SettingsFile.h"
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/core/Profile.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/pgtesting/PgServer.h>

namespace {

using korvotest::MessageRecorder;
using korvotest::QuestionRecorder;

// Bit flags for the Set MAC and Set SN boxes, so a press can tick either or both; kMac | kSn is 3.
enum Box : unsigned { kMac = 1, kSn = 2 };

class LedgerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.IsValid());
        // Every test starts from a settings file whose MAC section already holds LOCK=1, written
        // before any window is opened.
        ASSERT_TRUE(korvo::WriteProfileText(m_settings.Path(), "MAC", "LOCK", "1"));
    }
    void TearDown() override {
        // The window is destroyed before any device stops, so no window is left holding a device
        // that has already stopped.
        m_dlg.reset();
        for (auto& device : m_devices) device->Stop();
    }

    // A new recorder that reports `mac` on its status page.
    devsim::NvrDevice& StartDevice(const std::string& mac) {
        devsim::DeviceConfig config;
        // Names come from the count of devices already started (nvr-0, nvr-1, …), so each device
        // in a test has its own name.
        config.name = "nvr-" + std::to_string(m_devices.size());
        config.type = "NVR";
        config.user = "admin";
        config.password = "secret";
        config.mac = mac;
        // The event sink ignores every event. Each device lives in its own unique_ptr, so the
        // reference returned below stays valid when the vector grows on later calls.
        m_devices.push_back(std::make_unique<devsim::NvrDevice>(config, [](const std::string&, const std::string&) {}));
        std::string error;
        // EXPECT rather than ASSERT because the helper returns a reference: a failed start is
        // recorded, but the test still gets the device.
        EXPECT_TRUE(m_devices.back()->Start(&error)) << error;
        return *m_devices.back();
    }
    void OpenWindow() {
        m_dlg = std::make_unique<CKorvoDlg>();
        m_dlg->show();
        m_dlg->SetHttpTimeouts({1000, 3000});
        // Index 2 is the same device-type entry the fault table test picks for NVR.
        m_dlg->m_comboDeviceType->setCurrentIndex(2);
        m_dlg->GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS)->SetAddress(0x7F000001u);
        Edit(IDC_EDIT_USER)->setText("admin");
        Edit(IDC_EDIT_PASSWORD)->setText("secret");
    }
    // Fills the form for `device` and presses Set; waits for the outcome.
    void Press(const devsim::NvrDevice& device, unsigned boxes, const char* sn = "SN-0001") {
        Edit(IDC_EDIT_PORT)->setText(QString::number(device.Port()));
        Edit(IDC_EDIT_SN)->setText(sn);
        // The masked value is non-zero exactly when that box's bit is set. For example, kMac | kSn
        // ticks both boxes and kSn alone ticks only the SN box.
        m_dlg->GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_MAC)->setChecked(boxes & kMac);
        m_dlg->GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_SN)->setChecked(boxes & kSn);
        QTest::mouseClick(m_dlg->GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
        // An ASSERT inside a void helper only returns from the helper. The calling test keeps
        // running, with the failure already recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg->IsRunning(); }, 30000));
    }
    // Octets are typed in decimal. SetBegin(85) gives a begin of 00:11:22:33:44:55, because 85 is
    // 0x55. The end is fixed at 00:11:22:33:45:00, from 68 = 0x44, 69 = 0x45 and 0.
    void SetBegin(int octet6) {
        const int begin[] = {0, 17, 34, 51, 68, octet6};
        const int end[] = {0, 17, 34, 51, 69, 0};
        for (int i = 0; i < 6; ++i) Edit(kBeginMacIds[i])->setText(QString::number(begin[i]));
        for (int i = 0; i < 6; ++i) Edit(kEndMacIds[i])->setText(QString::number(end[i]));
    }
    // Each logged request whose text contains `part` adds one, since the bool converts to 0 or 1.
    static int Count(const devsim::NvrDevice& device, const std::string& part) {
        int n = 0;
        for (const std::string& request : device.RequestLog()) n += request.find(part) != std::string::npos;
        return n;
    }
    QLineEdit* Edit(int id) const { return m_dlg->GetDlgItemAs<QLineEdit>(id); }
    QString ResultText() const { return m_dlg->GetDlgItemText(IDC_STATIC_RESULT); }

    QApplication& m_app = korvotest::App();
    korvotest::SettingsFile m_settings;
    std::vector<std::unique_ptr<devsim::NvrDevice>> m_devices;
    std::unique_ptr<CKorvoDlg> m_dlg;
};

// Two presses use :55 and :56. Retyping the same begin then makes the third press skip both of
// them, tell the operator once, and write :57.
TEST_F(LedgerWindowTest, ARangeMovedBackSkipsUsedMacsAndSaysSoOncePerPress) {
    devsim::NvrDevice& first = StartDevice("00:00:00:00:00:01");
    devsim::NvrDevice& second = StartDevice("00:00:00:00:00:02");
    devsim::NvrDevice& third = StartDevice("00:00:00:00:00:03");
    OpenWindow();
    SetBegin(85);
    MessageRecorder messages;
    Press(first, kMac);
    Press(second, kMac);
    EXPECT_EQ(first.State().mac, "00:11:22:33:44:55");
    EXPECT_EQ(second.State().mac, "00:11:22:33:44:56");
    EXPECT_TRUE(messages.Texts().isEmpty());

    // The operator unlocks the range and types the old begin again.
    SetBegin(85);
    Press(third, kMac);
    EXPECT_EQ(third.State().mac, "00:11:22:33:44:57");
    EXPECT_EQ(ResultText(), "Setting Success");
    // 88 is 0x58, the MAC after the :57 just written, so the stored begin moves past the one
    // actually sent.
    EXPECT_EQ(korvo::ReadProfileText(m_settings.Path(), "MAC", "MAC6", ""), "88");
    ASSERT_EQ(messages.Texts().size(), 1);
    const QString told = messages.Texts()[0];
    // The single message is checked for both languages and for each skipped MAC with its reason.
    for (const char* part : {"以下 MAC 地址已经用过，已跳过", "These MAC addresses were used before and were skipped",
                             "00:11:22:33:44:55 (written to a device", "00:11:22:33:44:56 (written to a device",
                             "00:11:22:33:44:55（已写入设备"}) {
        EXPECT_TRUE(told.contains(QString::fromUtf8(part))) << part << "\n" << told.toStdString();
    }
    // :57 was free when taken, so it is not listed among the skipped addresses.
    EXPECT_FALSE(told.contains("00:11:22:33:44:57"));

    // Nothing left after skipping: the range is used up, nothing is sent.
    devsim::NvrDevice& fourth = StartDevice("00:00:00:00:00:04");
    // The end octet 88 is :58. With :55, :56 and :57 already used, the test expects nothing left
    // to hand out, so :58 itself is not taken.
    const int end[] = {0, 17, 34, 51, 68, 88};
    SetBegin(85);
    for (int i = 0; i < 6; ++i) Edit(kEndMacIds[i])->setText(QString::number(end[i]));
    Press(fourth, kMac);
    // Message 0 is left over from the earlier press. Message 1 lists the newly skipped :57, and
    // message 2 reports that the range is used up.
    ASSERT_EQ(messages.Texts().size(), 3);
    EXPECT_TRUE(messages.Texts()[1].contains("00:11:22:33:44:57"));
    EXPECT_EQ(messages.Texts()[2], "MAC addresses has been completed, please update");
    EXPECT_EQ(Count(fourth, "vb.htm"), 0);
    // The single request is the status-page read, so the device was contacted but given nothing.
    EXPECT_EQ(fourth.RequestLog().size(), 1u);  // the status page was read, nothing written
}

// The outer recorder answers No to every question until SetAnswer(true) is called.
TEST_F(LedgerWindowTest, AnSnOnAnotherDeviceIsSentOnlyAfterAYes) {
    devsim::NvrDevice& first = StartDevice("00:00:00:00:00:01");
    devsim::NvrDevice& second = StartDevice("00:00:00:00:00:02");
    OpenWindow();
    SetBegin(85);
    QuestionRecorder questions(false);
    MessageRecorder messages;
    Press(first, kMac | kSn);
    EXPECT_EQ(first.State().sn, "SN-0001");
    EXPECT_TRUE(questions.Texts().isEmpty());

    // Rework of the same device, known now by the MAC it was given: silent,
    // with or without a new MAC.
    Press(first, kSn, "SN-0001");
    // Same device and same SN: no question is asked.
    EXPECT_TRUE(questions.Texts().isEmpty());
    EXPECT_EQ(ResultText(), "Setting Success");
    {
        // A device that holds a MAC of the range keeps it unless the operator
        // says otherwise: the MAC question comes, the SN one does not.
        QuestionRecorder rework(false);
        // While this inner recorder is in scope, it collects the questions and answers No. Both
        // presses ask about the MAC, and the device keeps :55.
        Press(first, kMac | kSn, "SN-0001");
        Press(first, kMac | kSn, "SN-0001");
        ASSERT_EQ(rework.Texts().size(), 2);
        EXPECT_TRUE(rework.Texts()[0].contains("already holds MAC 00:11:22:33:44:55")) << rework.Texts()[0].toStdString();
    }
    // Nothing reached the outer recorder during the inner block, and the SN question never came.
    EXPECT_TRUE(questions.Texts().isEmpty()) << questions.Texts().join("\n").toStdString();
    EXPECT_EQ(first.State().mac, "00:11:22:33:44:55");

    // The same SN on another device: asked, and No sends nothing at all.
    Press(second, kMac | kSn);
    // On a different device the SN question comes. The No answer means no vb.htm write happens,
    // and the original MAC stays in place.
    ASSERT_EQ(questions.Texts().size(), 1);
    const QString asked = questions.Texts()[0];
    EXPECT_TRUE(asked.contains(QString::fromUtf8("序列号 SN-0001 已写入另一台设备"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains("The SN SN-0001 was already written to another device (127.0.0.1:" +
                               QString::number(first.Port())))
        << asked.toStdString();
    EXPECT_EQ(Count(second, "vb.htm"), 0);
    EXPECT_EQ(second.State().mac, "00:00:00:00:00:02");

    questions.SetAnswer(true);
    // With Yes, the same press goes through and the SN is written.
    Press(second, kMac | kSn);
    EXPECT_EQ(questions.Texts().size(), 2);
    EXPECT_EQ(second.State().sn, "SN-0001");
    EXPECT_TRUE(messages.Texts().isEmpty());

    // The answers are in the ledger.
    m_dlg.reset();
    // The window is closed first, then the ledger file is reopened directly to read what the
    // presses recorded.
    auto store = korvo::ledger::OpenSqliteLedger(m_settings.LedgerPath());
    ASSERT_TRUE(store.Ok()) << store.Error().message;
    korvo::ledger::AttemptFilter filter;
    filter.sn = "SN-0001";
    auto rows = store.Value()->List(filter);
    ASSERT_TRUE(rows.Ok());
    // Six presses carried SN-0001: the first, the SN-only rework, the two inner reworks, the
    // declined press and the confirmed press. Row 0 is the confirmed one and row 1 the declined
    // one, so the list comes newest first.
    ASSERT_EQ(rows.Value().size(), 6u);
    EXPECT_EQ(rows.Value()[0].outcome, korvo::ledger::Outcome::kWritten);
    EXPECT_NE(rows.Value()[0].message.find("the operator confirmed it"), std::string::npos);
    EXPECT_EQ(rows.Value()[1].outcome, korvo::ledger::Outcome::kSkipped);
    EXPECT_NE(rows.Value()[1].message.find("the operator declined"), std::string::npos);
}

TEST_F(LedgerWindowTest, MacsInDoubtAreToldOnceAtStartWithHowToSettleThem) {
    {
        auto store = korvo::ledger::OpenSqliteLedger(m_settings.LedgerPath());
        ASSERT_TRUE(store.Ok()) << store.Error().message;
        korvo::ledger::DeviceRef device;
        device.deviceType = "NVR";
        device.address = "127.0.0.1";
        auto taken = store.Value()->TakeMacs({{{0, 17, 34, 51, 68, 85}}, {{0, 17, 34, 51, 69, 0}}}, 2, device);
        ASSERT_TRUE(taken.Ok());
        for (const auto& reservation : taken.Value().taken) {
            korvo::ledger::OutcomeUpdate update;
            update.outcome = korvo::ledger::Outcome::kInDoubt;
            ASSERT_TRUE(store.Value()->SetOutcome(reservation.id, update).Ok());
        }
    }
    MessageRecorder messages;
    OpenWindow();
    // Opening the window alone produces the notice, before any press.
    ASSERT_EQ(messages.Texts().size(), 1);
    const QString told = messages.Texts()[0];
    for (const char* part : {"2 MAC address(es) in doubt since", "korvo-ledger in-doubt", "korvo-ledger resolve",
                             "账本中有 2 个 MAC 地址结果不明"}) {
        EXPECT_TRUE(told.contains(QString::fromUtf8(part))) << part << "\n" << told.toStdString();
    }
    m_dlg.reset();
    OpenWindow();  // told again at the next start, while they are still in doubt
    EXPECT_EQ(messages.Texts().size(), 2);
}

TEST_F(LedgerWindowTest, ALedgerThatCannotBeUsedSendsNoMacButSnOnlyJobsWork) {
    // 2048 bytes of 'x' at the ledger path stand in a file that is not a ledger at all.
    std::ofstream(m_settings.LedgerPath(), std::ios::binary) << std::string(2048, 'x');
    devsim::NvrDevice& device = StartDevice("00:00:00:00:00:01");
    MessageRecorder messages;
    OpenWindow();
    ASSERT_EQ(messages.Texts().size(), 1);
    EXPECT_TRUE(messages.Texts()[0].contains("The MAC ledger cannot be used")) << messages.Texts()[0].toStdString();
    EXPECT_TRUE(messages.Texts()[0].contains("is not a Korvo ledger"));

    SetBegin(85);
    Press(device, kMac | kSn);
    // Pressing with the MAC box ticked only repeats the ledger notice, on one line. No vb.htm
    // request is made and no MAC6 value is saved.
    ASSERT_EQ(messages.Texts().size(), 2);
    EXPECT_TRUE(messages.Texts()[1].contains("is not a Korvo ledger")) << messages.Texts()[1].toStdString();
    EXPECT_EQ(messages.Texts()[1].count('\n'), 0);
    EXPECT_EQ(Count(device, "vb.htm"), 0);
    // MAC6 was never written, so the default value comes back.
    EXPECT_EQ(korvo::ReadProfileText(m_settings.Path(), "MAC", "MAC6", "<missing>"), "<missing>");

    // An SN-only press needs no ledger. It succeeds and leaves the device's own MAC in place.
    Press(device, kSn);
    EXPECT_EQ(device.State().sn, "SN-0001");
    EXPECT_EQ(ResultText(), "Setting Success");
    EXPECT_EQ(device.State().mac, "00:00:00:00:00:01");
}

// A station whose Account.ini names a range shared in a database shows that
// range in its MAC rows, read-only, takes its MACs there, and its lock
// dialog locks and unlocks that range in the database.
TEST_F(LedgerWindowTest, ASharedRangeIsShownReadOnlyTakenFromAndLockedByTheLockDialog) {
    std::string error;
    auto* server = korvo::ledger::pgtesting::SharedPgServer(&error);
    ASSERT_TRUE(server) << error;
    const std::string connection = korvo::ledger::pgtesting::NewDatabase(*server, &error);
    ASSERT_FALSE(connection.empty()) << error;
    // The range runs from 0x001122335000 to 0x001122335100. In decimal octets that is 0 17 34 51
    // 80 0 to 0 17 34 51 81 0, which is the text the rows are expected to show.
    ASSERT_EQ(korvo::ledger::pgtesting::CreateRange(connection, "line-1", 0x001122335000, 0x001122335100), "");
    const korvo::ProfileEntry entries[] = {{"LEDGER", "CONNECTION", connection}, {"LEDGER", "RANGE", "line-1"}};
    ASSERT_TRUE(korvo::WriteProfileTexts(m_settings.Path(), entries));
    // Each call opens its own read-only connection and expects exactly one range, so it reads the
    // lock state as the database holds it.
    const auto rangeLocked = [&] {
        korvo::ledger::PgLedgerOptions options;
        options.connection = connection;
        options.readOnly = true;
        auto line = korvo::ledger::OpenPgLedger(options);
        EXPECT_TRUE(line.Ok());
        auto ranges = line.Value()->ListRanges();
        EXPECT_TRUE(ranges.Ok() && ranges.Value().size() == 1u);
        return ranges.Value().at(0).locked;
    };
    devsim::NvrDevice& first = StartDevice("00:00:00:00:00:01");
    devsim::NvrDevice& second = StartDevice("00:00:00:00:00:02");
    MessageRecorder messages;
    OpenWindow();
    // Joins the twelve begin and end octet fields in order, with spaces between them.
    const auto rows = [&] {
        QStringList octets;
        for (const int* ids : {kBeginMacIds, kEndMacIds}) {
            for (int i = 0; i < 6; ++i) octets << Edit(ids[i])->text();
        }
        return octets.join(' ');
    };
    const QString shared = "0 17 34 51 80 0 0 17 34 51 81 0";
    // The window opens without waiting for the server; the station tells
    // it the range once the server answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows() == shared; }, 30000)) << rows().toStdString();
    EXPECT_TRUE(Edit(kBeginMacIds[5])->isReadOnly());
    EXPECT_TRUE(Edit(kEndMacIds[0])->isReadOnly());

    // The first MAC of the shared range, :50:00, goes to the first device.
    Press(first, kMac);
    EXPECT_EQ(first.State().mac, "00:11:22:33:50:00");
    EXPECT_EQ(ResultText(), "Setting Success");
    EXPECT_EQ(rows(), shared);  // the range, not the next MAC of this station

    // The handler is registered before OnLockButton, so it is already waiting when the modal
    // opens. It types the user and password and presses the named button.
    const auto lockDialog = [&](const char* button) {
        korvotest::OnNextModal([button](QWidget* modal) {
            ASSERT_NE(modal, nullptr);
            QTest::keyClicks(modal->findChild<QLineEdit*>("IDC_EDIT_USER"), "tulip");
            QTest::keyClicks(modal->findChild<QLineEdit*>("IDC_EDIT_PASSWORD"), "19970623");
            QTest::mouseClick(modal->findChild<QPushButton*>(button), Qt::LeftButton);
        });
        m_dlg->OnLockButton();
    };
    lockDialog("IDC_BUTTON_LOCK_RANGE");
    EXPECT_TRUE(rangeLocked());
    ASSERT_FALSE(messages.Texts().isEmpty());
    EXPECT_TRUE(messages.Texts().last().contains("The shared MAC range is locked")) << messages.Texts().last().toStdString();
    // The rows stay read-only whatever the dialog chose: the database holds the range.
    EXPECT_TRUE(Edit(kBeginMacIds[0])->isReadOnly());
    lockDialog("IDC_BUTTON_UNLOCK_RANGE");
    EXPECT_FALSE(rangeLocked());
    EXPECT_TRUE(messages.Texts().last().contains("The shared MAC range is unlocked"));
    Press(second, kMac);
    // After unlocking, the next MAC in the database, :50:01, goes to the second device.
    EXPECT_EQ(second.State().mac, "00:11:22:33:50:01");
}

}  // namespace
