// The window's side of the station: the job it reads from the form, and what
// it shows of the station's steps, outcomes, calibration news and preview
// pictures.
//
// The station tells from its own threads and TQDevLink's; StationBridge
// hands every call over to the window's thread as a queued call, the one way
// news reach the window. Calls still queued when the window is destroyed are
// dropped by Qt; calls that arrive after the close began change nothing.
#include <QComboBox>
#include <QEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>

#include <korvo/window/KorvoDlg.h>
#include <korvo/window/Resource.h>
#include "StationBridge.h"
#include "WindowText.h"
#include <korvo/dialogkit/MessageBox.h>
#include <korvo/core/SettingsPath.h>

namespace {

// Debug lines around SDK calls; enable with QT_LOGGING_RULES="korvo.sdk.debug=true".
Q_LOGGING_CATEGORY(lcSdk, "korvo.sdk", QtInfoMsg)

void WriteSdkDebugLine(const char* line) { qCDebug(lcSdk).noquote() << QString::fromUtf8(line).trimmed(); }

constexpr int kCalibrationTimerPeriodMs = 1000;
constexpr int kStepsShownAfterMs = 150;
const QString kSuccess = QStringLiteral("Setting Success");
const QString kFailure = QStringLiteral("Setting failure");

using korvo::station::CalibrationNews;
using korvo::station::CalibrationStart;
using korvo::station::JobEnd;
using korvo::station::Outcome;
using korvo::station::Step;

// Both languages on one line, as the status line shows them.
QString Bilingual(const korvo::station::Words& words) {
    if (words.en.empty()) return {};
    return QString::fromStdString(words.zh) + QStringLiteral("  /  ") + QString::fromStdString(words.en);
}

}  // namespace

void CKorvoDlg::CreateStation() {
    korvo::station::SetDebugOutput(&WriteSdkDebugLine);
    m_pBridge = std::make_shared<StationBridge>(this);
    korvo::station::StationOptions options;
    options.labels = m_pBridge.get();
    options.sharedRangeKnown = [bridge = m_pBridge] { bridge->OnSharedRangeKnown(); };
    m_pStation =
        std::make_unique<korvo::station::Station>(korvo::GetSettingsPath(), *m_pBridge, *m_pBridge, std::move(options));
}

// A window destroyed without a close still ends its job, worker, preview and login.
CKorvoDlg::~CKorvoDlg() {
    m_pBridge->Release();
    m_pStation->Close();
}

korvo::station::DeviceRequest CKorvoDlg::MakeRequest() const {
    korvo::station::DeviceRequest request;
    request.type = korvo::DeviceTypeFromIndex(m_comboDeviceType->currentIndex());
    request.address = m_dwDeviceIp;
    request.port = ToStationText(m_strPort);
    request.user = ToStationText(m_strUser);
    request.password = ToStationText(m_strPassword);
    request.sn = ToStationText(m_strSn);
    request.setMac = m_bSetMac != 0;
    request.setSn = m_bSetSn != 0;
    request.lens = m_bLensCalibration != 0;
    request.range = {m_macBegin, m_macEnd, ToStationText(m_strMacCount)};
    request.waits = m_httpTimeouts;
    request.calibrationPeriod = std::chrono::milliseconds(m_nCalibrationPeriodMs);
    request.calibrationLimit = m_nCalibrationLimit;
    return request;
}

bool CKorvoDlg::StartJob(const korvo::station::DeviceRequest& request) {
    if (m_bDestroyed) return false;
    m_pBridge->HoldNews();
    if (m_bShowingLabel) ClearPreviewFrame();
    const korvo::station::ProvisionStart start = m_pStation->Provision(request);
    if (start.refused) {
        // Kept until the next press, as what a job came to is.
        ShowStatus(Bilingual(start.refused->words));
        dlgkit::ShowMessageBox(this, QString::fromStdString(start.refused->words.zh + "\n" + start.refused->words.en));
        return false;
    }
    if (start.job == 0) return false;
    m_bJobRunning = true;
    EnableDlgItem(IDC_BUTTON_SET, false);
    m_bShowingSteps = false;
    m_stepsTimer.start(kStepsShownAfterMs, this);
    return true;
}

bool CKorvoDlg::IsCalibrationRunning() const { return m_pStation->IsCalibrationRunning(); }

void CKorvoDlg::ShowResult(const QString& text) {
    SetDlgItemText(IDC_STATIC_RESULT, text);
    ShowDlgItem(IDC_STATIC_RESULT, true);
}

void CKorvoDlg::ShowStatus(const QString& text) { SetDlgItemText(IDC_STATIC_STATUS, text); }

void CKorvoDlg::OnJobNews(const korvo::station::JobNews& news) {
    if (m_bDestroyed || !m_bJobRunning || !m_bShowingSteps) return;
    ShowStatus(Bilingual(korvo::station::DescribeStep(news)));
}

void CKorvoDlg::ShowSteps() {
    m_stepsTimer.stop();
    if (!m_bJobRunning) return;
    m_bShowingSteps = true;
    if (const auto latest = m_pBridge->ForwardNews()) ShowStatus(Bilingual(korvo::station::DescribeStep(*latest)));
}

void CKorvoDlg::ShowSnTooLong(const Outcome& outcome) {
    dlgkit::ShowMessageBox(
        this, QStringLiteral(u"序列号太长，未写入设备。\nThe SN is too long for this device: it takes at most %1 "
                             u"bytes, this SN needs %2. Nothing was sent; shorten the SN and press Set again.")
                  .arg(outcome.snLimit)
                  .arg(outcome.snLength));
}

void CKorvoDlg::OnJobOutcome(const Outcome& outcome) {
    if (m_bDestroyed) return;
    m_bJobRunning = false;
    m_pBridge->HoldNews();
    m_stepsTimer.stop();
    m_bShowingSteps = false;
    if (outcome.end == JobEnd::kRan) ShowResultLine(outcome);
    EnableDlgItem(IDC_BUTTON_SET, true);
    // Kept until the next press: what the device holds now, or why nothing.
    ShowStatus(Bilingual(korvo::station::DescribeHolding(outcome)));
    ShowLabel(outcome);
    TellSkippedMacs(outcome);
    if (outcome.end == JobEnd::kRan) {
        ShowSteps(outcome);
    } else {
        ShowEnd(outcome);
    }
}

// The red line of a job that ran its steps. It is what the operator waits
// for, so it is painted at once, before Set is enabled again and the status
// line and the MAC rows change: these are painted in the next turn of the
// event loop, and the line does not wait for them (the status line's
// two-language text above all).
void CKorvoDlg::ShowResultLine(const Outcome& outcome) {
    const bool notMechanical = outcome.calibration == CalibrationStart::kNotMechanical;
    if (outcome.Shown() == Step::kNotRun && !notMechanical) return;
    if (notMechanical) {
        SetDlgItemText(IDC_STATIC_RESULT, QStringLiteral("Sorry, this device is not a mechanical device. . ."));
    } else {
        SetDlgItemText(IDC_STATIC_RESULT, outcome.Shown() == Step::kSucceeded ? kSuccess : kFailure);
    }
    ShowDlgItem(IDC_STATIC_RESULT, true);
    StartResultTimer();
    PaintDlgItemNow(IDC_STATIC_RESULT);
}

// A job that ended before its steps: a message box or the login line.
void CKorvoDlg::ShowEnd(const Outcome& outcome) {
    switch (outcome.end) {
    case JobEnd::kRangeExhausted:
        dlgkit::ShowMessageBox(this, QStringLiteral("MAC addresses has been completed, please update"));
        return;
    case JobEnd::kMacUnavailable:
        dlgkit::ShowMessageBox(this, QStringLiteral("No MAC address could be taken from the range (%1). Nothing "
                                                    "was sent to the device.")
                                         .arg(QString::fromStdString(outcome.error)));
        return;
    case JobEnd::kSnEmpty:
        dlgkit::ShowMessageBox(this, QStringLiteral(u"序列号为空，未写入设备：请输入序列号，或取消“设置SN”。\n"
                                                    u"The SN is empty: nothing was sent, since an empty SN would "
                                                    u"erase the device's serial number. Type the SN, or untick "
                                                    u"Set SN."));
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
    default:  // the status line says why, where there is a why
        return;
    }
}

// The range and the messages after a job that ran its steps (the result
// line is shown before them, ShowResultLine).
void CKorvoDlg::ShowSteps(const Outcome& outcome) {
    if (outcome.mac == Step::kSucceeded || outcome.macInDoubt) {
        m_macBegin = outcome.kept.nextBegin;
        // Only the SDK path counts down; the web path leaves the text as typed.
        if (outcome.kept.count != ToStationText(m_strMacCount)) {
            m_strMacCount = QString::fromStdString(outcome.kept.count);
        }
        ShowRange();
    }
    if ((outcome.mac == Step::kSucceeded || outcome.macInDoubt) && !outcome.kept.stored) {
        TellBeginMacNotStored(outcome.kept.error);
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
    m_bShowingLabel = false;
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
