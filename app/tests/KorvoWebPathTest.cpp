// The Set button on an "NVR", end to end: the real dialog, the real HTTP
// client and an emulated recorder on loopback, started here and stopped here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>

#include <korvo/station/DeviceRequest.h>
#include <korvo/window/KorvoDlg.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/printer/EmulatedPrinter.h>
#include "QtTestSupport.h"
#include "SettingsFile.h"
#include <korvo/window/Resource.h>
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/core/Profile.h>
#include <korvo/core/SettingsPath.h>

namespace {

using korvotest::MessageRecorder;

const QString kSuccess = QStringLiteral("Setting Success");
const QString kFailure = QStringLiteral("Setting failure");
const QString kExhausted = QStringLiteral("MAC addresses has been completed, please update");
const QString kBadLogin = QStringLiteral("Username and password do not match");

enum Box : unsigned { kNone = 0, kMac = 1, kSn = 2, kLens = 4 };

class WebPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.IsValid());
        ASSERT_TRUE(korvo::WriteProfileText(m_path, "MAC", "LOCK", "1"));
        ASSERT_TRUE(korvo::WriteProfileText(m_path, "MAC", "MACNUM", "5"));
    }
    void TearDown() override {
        m_dlg.reset();
        if (m_device) m_device->Stop();
    }

    void StartDevice(std::map<std::string, std::string> behaviour = {}) {
        devsim::DeviceConfig config;
        config.name = "nvr-under-test";
        config.type = "NVR";
        config.user = "admin";
        config.password = "secret";
        config.mac = "00:00:00:00:00:00";
        config.behaviour = std::move(behaviour);
        m_device = std::make_unique<devsim::NvrDevice>(config, [](const std::string&, const std::string&) {});
        std::string error;
        ASSERT_TRUE(m_device->Start(&error)) << error;
    }

    // Starts the window and fills the form for the device.
    void OpenWindow(int type, unsigned boxes, const QString& password = "secret") {
        m_dlg = std::make_unique<CKorvoDlg>();
        m_dlg->show();
        QApplication::setActiveWindow(m_dlg.get());
        // Short waits: a failing case must not hold the suite for 15 s.
        m_dlg->SetHttpTimeouts({1000, 3000});
        m_dlg->m_comboDeviceType->setCurrentIndex(type);
        m_dlg->GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS)->SetAddress(0x7F000001u);
        Edit(IDC_EDIT_PORT)->setText(m_device ? QString::number(m_device->Port()) : "1");
        Edit(IDC_EDIT_USER)->setText("admin");
        Edit(IDC_EDIT_PASSWORD)->setText(password);
        Edit(IDC_EDIT_SN)->setText("SN-0001");
        Check(IDC_CHECK_SET_MAC)->setChecked(boxes & kMac);
        Check(IDC_CHECK_SET_SN)->setChecked(boxes & kSn);
        Check(IDC_CHECK_LENS_CALIBRATION)->setChecked(boxes & kLens);
        SetRange({0, 17, 34, 51, 68, 85}, {0, 17, 34, 51, 69, 0});
    }
    void SetRange(const MacAddress& begin, const MacAddress& end) {
        for (int i = 0; i < 6; ++i) Edit(kBeginMacIds[i])->setText(QString::number(begin.octets[i]));
        for (int i = 0; i < 6; ++i) Edit(kEndMacIds[i])->setText(QString::number(end.octets[i]));
    }
    // Clicks Set and waits for the outcome: the job runs off the window's thread.
    void PressSet() {
        QTest::mouseClick(m_dlg->GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg->IsRunning(); }, 30000));
    }

    QLineEdit* Edit(int id) const { return m_dlg->GetDlgItemAs<QLineEdit>(id); }
    QCheckBox* Check(int id) const { return m_dlg->GetDlgItemAs<QCheckBox>(id); }
    bool ResultShown() const { return !m_dlg->GetDlgItem(IDC_STATIC_RESULT)->isHidden(); }
    QString ResultText() const { return m_dlg->GetDlgItemText(IDC_STATIC_RESULT); }
    std::string FileText(const char* key) const { return korvo::ReadProfileText(m_path, "MAC", key, "<missing>"); }
    QStringList BeginRow() const {
        QStringList row;
        for (int id : kBeginMacIds) row << Edit(id)->text();
        return row;
    }

    // The request targets the device saw, in order ("/ini.htm", "/vb.htm?...").
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        if (!m_device) return targets;
        for (const std::string& request : m_device->RequestLog()) {
            const size_t start = request.find(' ') + 1;
            targets.push_back(request.substr(start, request.find(' ', start) - start));
        }
        return targets;
    }
    static bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

    QApplication& m_app = korvotest::App();
    korvotest::SettingsFile m_settings;
    // Each emulated device here is a new device to the ledger, which asks
    // before an SN used before goes to it: these tests send it.
    korvotest::QuestionRecorder m_snQuestions{true};
    const std::string& m_path = m_settings.Path();
    std::unique_ptr<devsim::NvrDevice> m_device;
    std::unique_ptr<CKorvoDlg> m_dlg;
};

TEST_F(WebPathTest, SetMacWritesTheNextAddressAdvancesAndStoresTheRange) {
    StartDevice();
    OpenWindow(2, kMac);
    MessageRecorder messages;
    PressSet();

    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 4u);  // the status page, MAC, port, and the status page read back
    EXPECT_EQ(targets[0], "/ini.htm");
    EXPECT_EQ(targets[3], "/ini.htm");
    EXPECT_EQ(targets[1],
              "/vb.htm?setuser=admin&netip=127.0.0.1&netmask=255.255.255.0&gateway=192.168.1.1&dns1=8.8.8.8"
              "&dns2=0.0.0.0&mac=00:11:22:33:44:55&dhcpenable=0");
    EXPECT_TRUE(StartsWith(targets[2], "/vb.htm?setuser=admin&rtspserverport=554&tcpport=8000&httpport="));
    EXPECT_EQ(m_device->State().mac, "00:11:22:33:44:55");
    EXPECT_EQ(m_device->State().ip, "127.0.0.1");

    EXPECT_EQ(BeginRow(), (QStringList{"0", "17", "34", "51", "68", "86"}));
    EXPECT_EQ(FileText("MAC6"), "86");
    EXPECT_EQ(FileText("MAC5"), "68");
    EXPECT_EQ(m_dlg->m_strMacCount, "5");  // the web path leaves the count alone
    EXPECT_EQ(FileText("MACNUM"), "5");
    EXPECT_TRUE(ResultShown());
    EXPECT_EQ(ResultText(), kSuccess);

    for (int tick = 1; tick <= 4; ++tick) m_dlg->OnTimer(IDT_RESULT);
    EXPECT_TRUE(ResultShown());
    m_dlg->OnTimer(IDT_RESULT);
    EXPECT_FALSE(ResultShown());
}

// Which of the window's paints (each one handed to the screen at its end)
// drew the result line, the status line with a text and the begin row's
// last octet with `octet`, counted from the recorder's making.
class PaintOrder : public QObject {
public:
    PaintOrder(CKorvoDlg& dlg, QString octet) : m_window(&dlg), m_octet(std::move(octet)) {
        m_result = dlg.GetDlgItem(IDC_STATIC_RESULT);
        m_status = dlg.GetDlgItemAs<QLabel>(IDC_STATIC_STATUS);
        m_row = dlg.GetDlgItemAs<QLineEdit>(kBeginMacIds[5]);
        for (QObject* watched : {static_cast<QObject*>(m_window), static_cast<QObject*>(m_result),
                                 static_cast<QObject*>(m_status), static_cast<QObject*>(m_row)}) {
            watched->installEventFilter(this);
        }
    }
    std::vector<int> result;  // one entry a paint of the line
    int status = -1;          // the first
    int row = -1;             // the first

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) ++m_paints;
        if (event->type() != QEvent::Paint) return false;
        if (watched == m_result) result.push_back(m_paints);
        if (watched == m_status && status < 0 && !m_status->text().isEmpty()) status = m_paints;
        if (watched == m_row && row < 0 && m_row->text() == m_octet) row = m_paints;
        return false;
    }

private:
    QWidget* m_window;
    QString m_octet;
    QWidget* m_result;
    QLabel* m_status;
    QLineEdit* m_row;
    int m_paints = 0;
};

// The operator waits for the red line: it reaches the screen in a paint of
// its own, not after the two-language status line and the range have been
// laid out and painted, and is not painted twice.
TEST_F(WebPathTest, TheResultLineIsOnTheScreenBeforeTheStatusLineAndTheRange) {
    StartDevice();
    OpenWindow(2, kMac | kSn);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    PaintOrder order(*m_dlg, "86");
    PressSet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.status >= 0 && order.row >= 0; }, 5000));
    EXPECT_EQ(ResultText(), kSuccess);
    ASSERT_EQ(order.result.size(), 1u);
    EXPECT_LT(order.result[0], order.status);
    EXPECT_LT(order.result[0], order.row);
}

TEST_F(WebPathTest, CarryAcrossOctetsAndTheLastAddressBeforeTheEnd) {
    StartDevice();
    OpenWindow(2, kMac);
    SetRange({0, 17, 34, 51, 68, 255}, {0, 17, 34, 51, 69, 1});
    PressSet();
    EXPECT_EQ(m_device->State().mac, "00:11:22:33:44:FF");
    EXPECT_EQ(BeginRow(), (QStringList{"0", "17", "34", "51", "69", "0"}));
    EXPECT_EQ(FileText("MAC5"), "69");
    EXPECT_EQ(FileText("MAC6"), "0");

    PressSet();  // 00:11:22:33:45:00, the last one before the end
    EXPECT_EQ(m_device->State().mac, "00:11:22:33:45:00");
    MessageRecorder messages;
    const size_t sent = Targets().size();
    PressSet();  // the end itself is never handed out
    EXPECT_EQ(messages.Texts(), QStringList{kExhausted});
    EXPECT_EQ(Targets().size(), sent);
    EXPECT_EQ(FileText("MAC6"), "1");
}

TEST_F(WebPathTest, WrongPasswordShowsTheMessageAndSendsNoCommand) {
    StartDevice();
    OpenWindow(2, kMac | kSn, "wrong");
    MessageRecorder messages;
    PressSet();
    EXPECT_EQ(messages.Texts(), QStringList{kBadLogin});
    EXPECT_EQ(Targets(), std::vector<std::string>{"/ini.htm"});
    EXPECT_FALSE(ResultShown());
    EXPECT_FALSE(m_dlg->IsTimerRunning(IDT_RESULT));
    EXPECT_EQ(FileText("MAC6"), "<missing>");
    EXPECT_EQ(BeginRow()[5], "85");
}

TEST_F(WebPathTest, MacRefusedThenSnAcceptedEndsWithSuccessAndKeepsTheRange) {
    StartDevice({{"refuse_mac", "1"}});
    OpenWindow(2, kMac | kSn);
    PressSet();
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 5u);  // the last reads the SN back
    EXPECT_EQ(targets[0], "/ini.htm");
    EXPECT_TRUE(StartsWith(targets[1], "/vb.htm?setuser=admin&netip="));
    EXPECT_TRUE(StartsWith(targets[2], "/vb.htm?setuser=admin&rtspserverport="));  // sent whatever the MAC outcome
    EXPECT_EQ(targets[3], "/vb.htm?setlongsesn=SN-0001");
    EXPECT_EQ(m_device->State().sn, "SN-0001");
    EXPECT_EQ(m_device->State().mac, "00:00:00:00:00:00");
    EXPECT_EQ(ResultText(), kSuccess);
    EXPECT_TRUE(ResultShown());
    EXPECT_EQ(BeginRow()[5], "85");
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

TEST_F(WebPathTest, OutcomesOfOneCommandOrTheOther) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> behaviour;
        unsigned boxes;
        std::vector<std::string> targetStarts;
        QString result;  // empty: the line stays hidden
    };
    const Case cases[] = {
        {"sn only", {}, kSn, {"/vb.htm?setlongsesn=SN-0001", "/ini.htm"}, kSuccess},
        {"sn refused", {{"refuse_sn", "1"}}, kSn, {"/vb.htm?setlongsesn="}, kFailure},
        {"mac refused", {{"refuse_mac", "1"}}, kMac, {"/ini.htm", "/vb.htm?setuser=", "/vb.htm?setuser="}, kFailure},
        {"mac ok, sn refused", {{"refuse_sn", "1"}}, kMac | kSn,
         {"/ini.htm", "/vb.htm?setuser=", "/vb.htm?setuser=", "/vb.htm?setlongsesn=", "/ini.htm"}, kFailure},
        {"lens only", {}, kLens, {}, QString()},
        {"nothing ticked", {}, kNone, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.behaviour);
        OpenWindow(2, c.boxes);
        MessageRecorder messages;
        PressSet();
        EXPECT_TRUE(messages.Texts().isEmpty());
        const auto targets = Targets();
        ASSERT_EQ(targets.size(), c.targetStarts.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_TRUE(StartsWith(targets[i], c.targetStarts[i].c_str())) << targets[i];
        }
        EXPECT_EQ(ResultShown(), !c.result.isEmpty());
        if (!c.result.isEmpty()) {
            EXPECT_EQ(ResultText(), c.result);
        }
        EXPECT_EQ(m_dlg->IsTimerRunning(IDT_RESULT), !c.result.isEmpty());
        m_dlg.reset();
        m_device->Stop();
    }
}

TEST_F(WebPathTest, ExhaustedRangeIsRefusedBeforeAnythingIsSentForEveryType) {
    StartDevice();
    struct Case {
        int type;
        unsigned boxes;
    };
    const Case cases[] = {{0, kMac}, {1, kSn}, {2, kMac | kSn}, {2, kSn}, {2, kLens}, {-1, kMac}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        OpenWindow(c.type, c.boxes);
        SetRange({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
        MessageRecorder messages;
        PressSet();
        EXPECT_EQ(messages.Texts(), QStringList{kExhausted});
        EXPECT_FALSE(ResultShown());
        EXPECT_FALSE(m_dlg->IsTimerRunning(IDT_RESULT));
    }
    EXPECT_TRUE(Targets().empty());
    EXPECT_EQ(FileText("MAC1"), "<missing>");
}

TEST_F(WebPathTest, NothingIsSentAfterABadOctetOrWithoutAType) {
    StartDevice();
    struct Case {
        const char* name;
        int type;
        const char* endOctet6;
        QStringList messages;
    };
    const QString octetMessage = QStringLiteral(u"请输入一个 0 至 255 之间的整数。");
    const Case cases[] = {
        {"bad octet", 2, "300", {octetMessage}},
        {"no type", -1, "0", {}},  // "IPC" and "DVR" log in over the SDK: KorvoSdkPathTest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindow(c.type, kMac | kSn);
        Edit(IDC_EDIT_END_MAC6)->setText(c.endOctet6);
        MessageRecorder messages;
        PressSet();
        EXPECT_EQ(messages.Texts(), c.messages);
        EXPECT_FALSE(ResultShown());
    }
    EXPECT_TRUE(Targets().empty());
}

TEST_F(WebPathTest, UnreachableDeviceShowsNothing) {
    StartDevice();
    const uint16_t port = m_device->Port();
    m_device->Stop();  // nothing listens there now
    OpenWindow(2, kMac);
    Edit(IDC_EDIT_PORT)->setText(QString::number(port));
    MessageRecorder messages;
    PressSet();
    EXPECT_TRUE(messages.Texts().isEmpty());
    EXPECT_FALSE(ResultShown());
    EXPECT_EQ(BeginRow()[5], "85");
}

TEST_F(WebPathTest, TheStatusLineTellsEachStepAndThenWhatTheDeviceHolds) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> behaviour;
        bool listening;
        unsigned boxes;
        const char* sn;
        const char* status;   // the status line after the press holds this
        const char* message;  // a message box holds this; empty: none
    } cases[] = {
        {"written", {}, true, kMac | kSn, "SN-0001", "MAC 00:11:22:33:44:55 written, SN written", ""},
        {"SN refused", {{"refuse_sn", "1"}}, true, kSn, "SN-0002", "SN refused", ""},
        {"unreachable", {}, false, kMac, "SN-0001", "nothing written: connection refused by 127.0.0.1:", ""},
        {"empty SN", {}, true, kMac | kSn, "", "The SN is empty", "The SN is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dlg.reset();
        StartDevice(c.behaviour);
        const uint16_t port = m_device->Port();
        if (!c.listening) m_device->Stop();
        OpenWindow(2, c.boxes);
        Edit(IDC_EDIT_PORT)->setText(QString::number(port));
        Edit(IDC_EDIT_SN)->setText(c.sn);
        MessageRecorder messages;
        PressSet();
        const QString status = m_dlg->GetDlgItemText(IDC_STATIC_STATUS);
        EXPECT_TRUE(status.contains(c.status)) << status.toStdString();
        if (*c.message != '\0') {
            ASSERT_EQ(messages.Texts().size(), 1);
            EXPECT_TRUE(messages.Texts()[0].contains(c.message)) << messages.Texts()[0].toStdString();
            EXPECT_TRUE(m_device->RequestLog().empty());  // nothing was sent
        } else {
            EXPECT_TRUE(messages.Texts().isEmpty());
        }
        if (!c.listening) {
            EXPECT_FALSE(ResultShown());  // the result line keeps its rules
        }
    }

    // While a slow device answers, the line says where the job waits.
    m_dlg.reset();
    StartDevice({{"slow_ms", "600"}});
    OpenWindow(2, kMac);
    MessageRecorder skipped;  // the MACs the presses above used
    QTest::mouseClick(m_dlg->GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
    // Which step it is depends on how busy the machine is; that one shows does not.
    const QString reading = "reading the device at 127.0.0.1:" + QString::number(m_device->Port());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString status = m_dlg->GetDlgItemText(IDC_STATIC_STATUS);
            return status.contains(reading) || status.contains("writing MAC 00:11:22:33:44:");
        },
        10000));
    EXPECT_TRUE(m_dlg->IsRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg->IsRunning(); }, 30000));
    m_dlg->grab().save(QStringLiteral("korvo-status-line.png"));
}

TEST_F(WebPathTest, OperatorIsToldWhenTheNewBeginCannotBeStored) {
    StartDevice();
    OpenWindow(2, kMac);
    // The file's folder is gone: the write into the device succeeds, the store fails.
    // Account.ini can no longer be replaced: the write into the device
    // succeeds, the store fails.
    std::remove(m_settings.Path().c_str());
    std::filesystem::create_directory(m_settings.Path());
    MessageRecorder messages;
    PressSet();
    EXPECT_EQ(m_device->State().mac, "00:11:22:33:44:55");
    ASSERT_EQ(messages.Texts().size(), 1);
    EXPECT_TRUE(messages.Texts()[0].contains("could not be saved")) << messages.Texts()[0].toStdString();
    EXPECT_TRUE(messages.Texts()[0].contains("00:11:22:33:44:56"));
    EXPECT_EQ(ResultText(), kSuccess);  // the device did take the address
    EXPECT_EQ(BeginRow()[5], "86");
}

// The station's input rules, one table: each input is refused before
// anything is sent, in the station's words (the command line shows the same).
TEST_F(WebPathTest, InputThatBreaksAStationRuleIsRefusedBeforeAnythingIsSent) {
    StartDevice();
    struct Case {
        const char* name;
        QString sn;
        uint32_t address = 0x7F000001u;
        QString port;  // empty: the device's
    };
    const Case cases[] = {
        {"only blanks", "   ", 0x7F000001u, {}},
        {"a tab", "SN\tTWO", 0x7F000001u, {}},  // a line edit holds no line break; a tab it does
        {"more than a command's path holds", QString(2100, QChar('7')), 0x7F000001u, {}},
        {"no device address", "SN-1", 0, {}},
        {"a broadcast address", "SN-1", 0xFFFFFFFFu, {}},
        {"port 0", "SN-1", 0x7F000001u, "0"},
        {"a port that is no number", "SN-1", 0x7F000001u, "80a"},
        {"a port above 65535", "SN-1", 0x7F000001u, "70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWindow(2, kMac | kSn);
        Edit(IDC_EDIT_SN)->setText(c.sn);
        m_dlg->GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS)->SetAddress(c.address);
        if (!c.port.isEmpty()) Edit(IDC_EDIT_PORT)->setText(c.port);
        korvo::station::DeviceRequest request;
        request.type = korvo::DeviceType::kNvr;
        request.address = c.address;
        request.port = (c.port.isEmpty() ? QString::number(m_device->Port()) : c.port).toStdString();
        request.sn = c.sn.toStdString();
        request.setMac = request.setSn = true;
        const auto fault = korvo::station::CheckInput(request);
        ASSERT_TRUE(fault);
        MessageRecorder messages;
        PressSet();
        ASSERT_EQ(messages.Texts().size(), 1);
        EXPECT_TRUE(messages.Texts()[0].contains(QString::fromStdString(fault->words.en)))
            << messages.Texts()[0].toStdString();
        EXPECT_TRUE(messages.Texts()[0].contains(QString::fromStdString(fault->words.zh)));
        EXPECT_TRUE(Targets().empty());
        EXPECT_FALSE(ResultShown());
        EXPECT_EQ(BeginRow()[5], "85");
    }
}

TEST_F(WebPathTest, ClosingDuringARequestCutsItOffInsteadOfWaitingForItsDeadline) {
    StartDevice({{"silent", "1"}});
    OpenWindow(2, kMac | kSn);
    m_dlg->SetHttpTimeouts({60000, 60000});  // a request would wait two minutes for this device
    QTest::mouseClick(m_dlg->GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Targets().empty(); }, 10000));
    const auto start = std::chrono::steady_clock::now();
    m_dlg->reject();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // the benchmark tells how far
    EXPECT_EQ(Targets(), std::vector<std::string>{"/ini.htm"});
    EXPECT_FALSE(ResultShown());
    EXPECT_EQ(FileText("MAC6"), "<missing>");
}

// With a printer set, a press that wrote the unit prints its label and shows
// its picture in the preview's frame until the next press; a failed press
// prints none.
TEST_F(WebPathTest, ASuccessfulPressPrintsItsLabelAndShowsItUntilTheNextPress) {
    devsim::EmulatedPrinter printer;
    std::string error;
    ASSERT_TRUE(printer.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_TRUE(korvo::WriteProfileText(m_path, "LABEL", "PRINTER", "127.0.0.1"));
    ASSERT_TRUE(korvo::WriteProfileText(m_path, "LABEL", "PORT", std::to_string(printer.Port())));
    StartDevice();
    OpenWindow(2, kMac | kSn);
    PressSet();
    ASSERT_EQ(ResultText(), kSuccess);

    ASSERT_TRUE(printer.WaitForLabels(1, std::chrono::seconds(20)));
    const std::string zpl = printer.Labels().front();
    EXPECT_NE(zpl.find("^FD00:11:22:33:44:55^FS"), std::string::npos) << zpl;
    EXPECT_NE(zpl.find("^FDSN-0001^FS"), std::string::npos) << zpl;
    const QImage label = m_dlg->PreviewImage();
    ASSERT_FALSE(label.isNull());
    EXPECT_EQ(label.size(), QSize(640, 320));

    // The next press, on the same window, fails at the login.
    Edit(IDC_EDIT_PASSWORD)->setText("wrong");
    MessageRecorder messages;
    PressSet();
    EXPECT_TRUE(m_dlg->PreviewImage().isNull());
    EXPECT_EQ(printer.Labels().size(), 1u);
}

}  // namespace
