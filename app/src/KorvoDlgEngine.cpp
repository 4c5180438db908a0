// The window's side of the provisioning engine: the job it reads from the
// form, and what it shows of the engine's outcome, SDK events, calibration
// news and preview pictures.
//
// The engine tells from its own threads and TQDevLink's; EngineBridge hands
// every call over to the window's thread as a queued call, the one way news
// reach the window. Calls still queued when the window is destroyed are
// dropped by Qt; calls that arrive after the close began change nothing.
#include <QComboBox>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>

#include <korvo/window/KorvoDlg.h>
#include <korvo/window/Resource.h>
#include "WindowText.h"
#include <korvo/dialogkit/MessageBox.h>
#include <korvo/provision/DeviceLibrary.h>
#include <korvo/core/SettingsPath.h>
#include <korvo/ledger/SqliteLedger.h>

namespace {

// Debug lines around SDK calls; enable with QT_LOGGING_RULES="korvo.sdk.debug=true".
Q_LOGGING_CATEGORY(lcSdk, "korvo.sdk", QtInfoMsg)

void WriteSdkDebugLine(const char* line) { qCDebug(lcSdk).noquote() << QString::fromUtf8(line).trimmed(); }

constexpr int kCalibrationTimerPeriodMs = 1000;
const QString kSuccess = QStringLiteral("Setting Success");
const QString kFailure = QStringLiteral("Setting failure");

using korvo::provision::CalibrationNews;
using korvo::provision::CalibrationStart;
using korvo::provision::JobEnd;
using korvo::provision::Outcome;
using korvo::provision::Step;

}  // namespace

// Runs `action` on the window's thread, after everything queued before it.
template <class Action>
void CKorvoDlg::EngineBridge::Queue(Action action) {
    CKorvoDlg* window = m_window;
    // Called from the engine's threads, which must not see an exception: out
    // of memory, the news is lost.
    try {
        QMetaObject::invokeMethod(
            window, [window, action = std::move(action)] { action(window); }, Qt::QueuedConnection);
    } catch (...) {
    }
}

void CKorvoDlg::EngineBridge::OnOutcome(const Outcome& outcome) {
    Queue([outcome](CKorvoDlg* w) { w->OnJobOutcome(outcome); });
}

void CKorvoDlg::EngineBridge::OnSdkEvent(uint32_t handle, uint32_t event) {
    Queue([handle, event](CKorvoDlg* w) { w->OnSdkEvent(handle, event); });
}

void CKorvoDlg::EngineBridge::OnCalibration(CalibrationNews news) {
    Queue([news](CKorvoDlg* w) { w->OnCalibrationNews(news); });
}

void CKorvoDlg::EngineBridge::OnPreviewFrame(const korvo::sdk::PreviewFrame& frame) {
    // The pixels live only for this call: copy them before the hand-over.
    const QImage image = QImage(frame.pixels, frame.width, frame.height, frame.stride, QImage::Format_RGB32).copy();
    Queue([image](CKorvoDlg* w) { w->ShowPreviewFrame(image); });
}

void CKorvoDlg::CreateEngine() {
    korvo::provision::SetDebugOutput(&WriteSdkDebugLine);
    // Account.ini's begin need not reach the disk before the result line:
    // the ledger has the MAC on disk before it is sent, and after a power cut
    // a begin left behind only makes the next press pass over used MACs.
    m_pMacSource = std::make_unique<korvo::IniMacSource>(korvo::ProfileSync::kContentsOnly);
    m_pLedgerMacs = std::make_unique<korvo::ledger::LedgerMacSource>(
        [] { return korvo::ledger::OpenSqliteLedger(korvo::ledger::LedgerPathBeside(korvo::GetSettingsPath())); },
        *m_pMacSource);
    m_pBridge = std::make_unique<EngineBridge>(this);
    m_engine = std::make_unique<korvo::provision::ProvisionEngine>(*m_pLedgerMacs, *m_pBridge);
}

// A window destroyed without a close still ends its job, worker, preview and login.
CKorvoDlg::~CKorvoDlg() {
    ReleaseSnQuestion();
    m_engine->Close();
}

korvo::provision::Job CKorvoDlg::MakeJob() const {
    korvo::provision::Job job;
    job.deviceType = m_comboDeviceType->currentIndex();
    job.deviceIp = m_dwDeviceIp;
    job.port = ToU16(m_strPort);
    job.user = ToU16(m_strUser);
    job.password = ToU16(m_strPassword);
    job.sn = ToU16(m_strSn);
    job.setMac = m_bSetMac != 0;
    job.setSn = m_bSetSn != 0;
    job.lensCalibration = m_bLensCalibration != 0;
    job.range = {m_macBegin, m_macEnd, ToRequestText(m_strMacCount)};
    job.httpTimeouts = m_httpTimeouts;
    job.calibrationPacing.period = std::chrono::milliseconds(m_nCalibrationPeriodMs);
    job.calibrationPacing.limit = m_nCalibrationLimit;
    return job;
}

bool CKorvoDlg::StartJob(const korvo::provision::Job& job) {
    korvo::provision::Job guarded = job;
    guarded.snCheck = [this](const std::string& sn, const korvo::DeviceIdentity& device) {
        return m_pLedgerMacs->CheckSn(sn, device,
                                      [this, sn](const korvo::ledger::Attempt& earlier) {
                                          return AskSnConfirmation(sn, earlier);
                                      });
    };
    if (m_bDestroyed || !m_engine->Start(std::move(guarded))) return false;
    m_bJobRunning = true;
    EnableDlgItem(IDC_BUTTON_SET, false);
    return true;
}

int CKorvoDlg::LoginDevice() {
    ReadForm();  // its result is not looked at: the caller has just read the form
    return StartJob(MakeJob()) ? 1 : 0;
}

void CKorvoDlg::OnSdkEvent(uint32_t handle, uint32_t event) {
    const auto message = korvo::provision::MessageForSdkEvent(event);
    if (!message) return;
    SdkMessage windowMessage(*message, reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), nullptr);
    WindowProc(&windowMessage);
}

bool CKorvoDlg::WindowProc(QEvent* e) {
    // The SDK's messages need no handling of their own here: the engine has
    // acted on the login they report, and its outcome follows.
    return TemplateDialog::event(e);
}

bool CKorvoDlg::IsCalibrationRunning() const { return m_engine->IsCalibrationRunning(); }

void CKorvoDlg::ShowResult(const QString& text) {
    SetDlgItemText(IDC_STATIC_RESULT, text);
    ShowDlgItem(IDC_STATIC_RESULT, true);
}

void CKorvoDlg::ShowSnTooLong(const Outcome& outcome) {
    dlgkit::ShowMessageBox(
        this, QStringLiteral(u"序列号太长，未写入设备。\nThe SN is too long for this device: it takes at most %1 "
                             u"bytes, this SN needs %2. Nothing was sent; shorten the SN and press Set again.")
                  .arg(outcome.snLimit)
                  .arg(outcome.snLength));
}

void CKorvoDlg::OnJobOutcome(const Outcome& outcome) {
    SettleSn(outcome);
    if (m_bDestroyed) return;
    m_bJobRunning = false;
    EnableDlgItem(IDC_BUTTON_SET, true);
    TellSkippedMacs();
    switch (outcome.end) {
    case JobEnd::kNothingToDo:
    case JobEnd::kStatusUnread:
    case JobEnd::kLoginNotStarted:
    case JobEnd::kSnDeclined:
    case JobEnd::kCancelled:
        return;
    case JobEnd::kRangeExhausted:
        dlgkit::ShowMessageBox(this, QStringLiteral("MAC addresses has been completed, please update"));
        return;
    case JobEnd::kMacUnavailable:
        dlgkit::ShowMessageBox(this, QStringLiteral("No MAC address could be taken from the range (%1). Nothing "
                                                    "was sent to the device.")
                                         .arg(QString::fromStdString(outcome.error)));
        return;
    case JobEnd::kSnTooLong:
        ShowSnTooLong(outcome);
        return;
    case JobEnd::kStatusUnauthorized:
        dlgkit::ShowMessageBox(this, QStringLiteral("Username and password do not match"));
        return;
    case JobEnd::kLoginFailed:
        ShowResult(QString::fromUtf8("登陆失败"));
        StartResultTimer();
        return;
    case JobEnd::kRan:
        break;
    }
    if (outcome.mac == Step::kSucceeded) {
        m_macBegin = outcome.kept.nextBegin;
        // Only the SDK path counts down; the web path leaves the text as typed.
        if (outcome.kept.count != ToRequestText(m_strMacCount)) {
            m_strMacCount = QString::fromStdString(outcome.kept.count);
        }
        ShowRange();
    }
    if (outcome.Shown() != Step::kNotRun) {
        SetDlgItemText(IDC_STATIC_RESULT, outcome.Shown() == Step::kSucceeded ? kSuccess : kFailure);
    }
    if (outcome.mac == Step::kSucceeded && !outcome.kept.stored) TellBeginMacNotStored(outcome.kept.error);
    if (outcome.calibration == CalibrationStart::kNotMechanical) {
        ShowResult(QStringLiteral("Sorry, this device is not a mechanical device. . ."));
        StartResultTimer();
    }
    if (outcome.Shown() != Step::kNotRun) {
        ShowDlgItem(IDC_STATIC_RESULT, true);
        StartResultTimer();
    }
}

void CKorvoDlg::OnCalibrationNews(CalibrationNews news) {
    if (m_bDestroyed) return;
    switch (news) {
    case CalibrationNews::kNotReady:
        ShowResult(QStringLiteral("The device is not ready if they can see the video please reboot and try again. . ."));
        return;
    case CalibrationNews::kRunning:
        EnableDlgItem(IDC_BUTTON_SET, false);
        m_nCalibrationSeconds = 0;
        // The line now counts seconds; a countdown armed by the MAC or SN
        // outcome must not hide it, nor the completion text after it.
        m_resultTimer.stop();
        m_calibrationTimer.start(kCalibrationTimerPeriodMs, this);
        m_nTimerId = IDT_CALIBRATION;
        return;
    case CalibrationNews::kBeforeCommand:
        ShowDlgItem(IDC_STATIC_RESULT, true);
        return;
    case CalibrationNews::kCompleted:
        EnableDlgItem(IDC_BUTTON_SET, true);
        m_calibrationTimer.stop();
        ClearPreviewFrame();
        ShowResult(QStringLiteral("Calibration is complete, manually restart the device"));
        return;
    case CalibrationNews::kCheckFailed:
        m_calibrationTimer.stop();
        ClearPreviewFrame();
        ShowResult(QStringLiteral("Check fails"));
        StartResultTimer();
        return;
    }
}

void CKorvoDlg::ClearPreviewFrame() { ShowPreviewFrame(QImage()); }

void CKorvoDlg::ShowPreviewFrame(const QImage& image) {
    m_previewImage = image;
    if (QWidget* frame = GetDlgItem(IDC_STATIC_PREVIEW)) frame->update();
}

bool CKorvoDlg::eventFilter(QObject* watched, QEvent* e) {
    QWidget* frame = GetDlgItem(IDC_STATIC_PREVIEW);
    if (watched == frame && e->type() == QEvent::Paint && !m_previewImage.isNull()) {
        QPainter painter(frame);
        const QRect area = frame->rect().adjusted(1, 1, -1, -1);  // inside the black border
        painter.fillRect(area, Qt::black);
        const QImage scaled = m_previewImage.scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(area.x() + (area.width() - scaled.width()) / 2,
                          area.y() + (area.height() - scaled.height()) / 2, scaled);
    }
    return TemplateDialog::eventFilter(watched, e);
}
