// The table of faulty devices every front end runs (korvo-cli's tests run
// it through `set` and `batch`), here through the window: the real dialog,
// our TQDevLink and the emulated devices on loopback. Each press must end
// with the cause's words on the status line, the words korvo-cli prints for
// the same device, and a MAC counts as used only where the device holds it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <korvo/core/Profile.h>
#include <korvo/devsim/Device.h>
#include <korvo/devsim/nvr/NvrDevice.h>
#include <korvo/devsim/sdk/SdkDevice.h>
#include <korvo/devsim/testing/EventRecorder.h>
#include <korvo/devsim/testing/FaultyDevices.h>
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/station/Vocabulary.h>
#include <korvo/window/KorvoDlg.h>
#include <korvo/window/Resource.h>
#include "QtTestSupport.h"
#include "SettingsFile.h"

namespace {

const QString kLoginFailed = QStringLiteral(u"登陆失败");
const QString kBadLogin = QStringLiteral("Username and password do not match");
const QString kSuccess = QStringLiteral("Setting Success");
const QString kFailure = QStringLiteral("Setting failure");

class FaultTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.IsValid());
        korvo::station::StartLibrary();
    }

    // A fresh station (5 addresses left from 00:11:22:33:44:AA) and a window on it.
    void OpenWindow(const devsim::testing::FaultyDevice& fault, int index, uint16_t port) {
        m_dlg.reset();
        std::remove(m_settings.Path().c_str());
        m_settings.RemoveLedger();
        ASSERT_TRUE(korvo::WriteProfileText(m_settings.Path(), "MAC", "LOCK", "1"));
        m_dlg = std::make_unique<CKorvoDlg>();
        m_dlg->show();
        // The command line's --wait 0.5, so that a silent device ends as soon.
        m_dlg->SetHttpTimeouts(korvo::station::WaitsOf(500));
        m_dlg->m_comboDeviceType->setCurrentIndex(std::string(fault.chosen) == "NVR" ? 2 : 0);
        m_dlg->GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS)->SetAddress(0x7F000001u);
        Edit(IDC_EDIT_PORT)->setText(QString::number(port));
        Edit(IDC_EDIT_USER)->setText(devsim::testing::kFaultyUser);
        Edit(IDC_EDIT_PASSWORD)->setText(fault.password);
        Edit(IDC_EDIT_SN)->setText(QString::fromStdString(devsim::testing::FaultySn(index)));
        m_dlg->GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_MAC)->setChecked(true);
        m_dlg->GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_SN)->setChecked(true);
        const int begin[6] = {0, 17, 34, 51, 68, 170}, end[6] = {0, 17, 34, 51, 68, 175};
        for (int i = 0; i < 6; ++i) Edit(kBeginMacIds[i])->setText(QString::number(begin[i]));
        for (int i = 0; i < 6; ++i) Edit(kEndMacIds[i])->setText(QString::number(end[i]));
    }

    QLineEdit* Edit(int id) const { return m_dlg->GetDlgItemAs<QLineEdit>(id); }
    QString Status() const { return m_dlg->GetDlgItemText(IDC_STATIC_STATUS); }
    bool ResultShown() const { return !m_dlg->GetDlgItem(IDC_STATIC_RESULT)->isHidden(); }
    QString ResultText() const { return m_dlg->GetDlgItemText(IDC_STATIC_RESULT); }

    QApplication& m_app = korvotest::App();
    korvotest::SettingsFile m_settings;
    korvotest::QuestionRecorder m_questions{true};
    devsim::EventRecorder m_events;
    std::unique_ptr<CKorvoDlg> m_dlg;
};

TEST_F(FaultTableTest, EachFaultEndsWithItsCauseInTheTablesWords) {
    int index = 0;
    for (const devsim::testing::FaultyDevice& fault : devsim::testing::FaultyDevices()) {
        SCOPED_TRACE(fault.name);
        std::string error;
        devsim::testing::FaultyDeviceRunning device(
            fault, index,
            [&](const devsim::DeviceConfig& config) {
                return std::string(fault.runs) == "NVR" ? devsim::MakeNvrDevice(config, m_events.Sink())
                                                        : devsim::MakeSdkDevice(config, m_events.Sink());
            },
            &error);
        ASSERT_NE(device.Port(), 0) << error;
        OpenWindow(fault, index++, device.Port());
        korvotest::MessageRecorder messages;
        QTest::mouseClick(m_dlg->GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg->IsRunning() && !Status().isEmpty(); }, 20000))
            << Status().toStdString();

        // The status line: the table's words, Chinese, then English.
        const QString status = Status();
        EXPECT_TRUE(status.contains(QString::fromUtf8(fault.says))) << status.toStdString();
        const int split = status.indexOf(QStringLiteral("  /  "));
        ASSERT_GT(split, 0) << status.toStdString();

        // The texts the window has always shown stay as they were.
        const bool nvrLogin = std::string(fault.chosen) == "NVR" && std::string(fault.outcome) == "login_refused";
        EXPECT_EQ(messages.Texts(), nvrLogin ? QStringList{kBadLogin} : QStringList{});
        const std::string outcome = fault.outcome;
        const bool ran = outcome == "mac_refused" || outcome == "sn_refused" || outcome == "in_doubt";
        if (ran) {
            // Both boxes ticked: the SN's outcome is the one the line shows.
            EXPECT_TRUE(ResultShown());
            EXPECT_EQ(ResultText(), fault.snWritten ? kSuccess : kFailure);
        } else if (std::string(fault.chosen) == "IPC") {
            EXPECT_TRUE(ResultShown());
            EXPECT_EQ(ResultText(), kLoginFailed);
        } else {
            EXPECT_FALSE(ResultShown()) << ResultText().toStdString();
        }

        // A MAC counts as used only where the device holds it.
        const std::string begin6 = korvo::ReadProfileText(m_settings.Path(), "MAC", "MAC6", "170");
        const bool advanced = begin6 != "170";
        EXPECT_EQ(advanced, fault.macWritten || fault.macInDoubt) << begin6;
        if (devsim::Device* running = device.Get()) {
            const std::string mac = running->State().mac;
            // One that stores another MAC than the one sent may store one of the range.
            if (!fault.macInDoubt) {
                EXPECT_EQ(mac.rfind("00:11:22:33:44:", 0) == 0, fault.macWritten) << mac;
            }
            running->Stop();
        }
        m_dlg.reset();
    }
}

}  // namespace
