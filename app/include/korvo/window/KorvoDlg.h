// The main dialog: the form of one device, the MAC range, the Set and Lock
// buttons, the red result line and the status line under it.
//
// The window is a view over a station (korvo::station::Station), which it
// creates at start: it reads the form into a job, hands it to the station,
// and shows the steps, outcomes, calibration news and preview pictures the
// station tells. Set is disabled from the press until the outcome. Every
// call of the station reaches the window as a call queued to its own thread,
// and only there are controls, texts and timers changed. The station's
// questions (an SN already on another device, a device that already holds a
// MAC of the range) are asked with message boxes on the window's thread
// while the job's thread waits. Closing the window cancels a running job and
// ends every login and preview. Messages to the operator go through
// dlgkit::ShowMessageBox.
#pragma once

#include <QBasicTimer>
#include <QIcon>
#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <korvo/dialogkit/TemplateDialog.h>
#include <korvo/core/MacAddress.h>
#include <korvo/station/Station.h>
#include <korvo/station/Vocabulary.h>

class QComboBox;
class QMenu;

using korvo::MacAddress;

class CKorvoDlg : public dlgkit::TemplateDialog {
    Q_OBJECT
public:
    explicit CKorvoDlg(QWidget* parent = nullptr);
    ~CKorvoDlg() override;

    // The form. ReadForm copies the controls into the members and returns
    // false (after the validation message, with the focus on the offending
    // edit) at the first MAC octet that is not a number from 0 to 255; the
    // members of that edit and of every later control keep their values.
    // ShowForm copies the members into the controls.
    bool ReadForm() { return DoDataExchange(true); }
    void ShowForm() { DoDataExchange(false); }

    // Arms timer 1: the result line hides itself after 5 ticks.
    void StartResultTimer();
    // Whether timer IDT_RESULT or IDT_CALIBRATION is running.
    bool IsTimerRunning(int nIDEvent) const;

    // The settings file "Account.ini" beside the executable. LoadSettings
    // reads every value into the members and the form's combo and lock
    // state; SaveSettings stores the connection fields and the end MAC (as
    // read by the last ReadForm). Failures to store are not reported: the
    // next start shows what the file holds.
    void LoadSettings();
    void SaveSettings();
    // Stores the begin MAC. A false result means the file still holds the
    // previous begin, so the next start would hand that address out again;
    // *error then says why.
    bool SaveBeginMac(std::string* error);

    // Enables (non-zero) or disables (0) the twelve MAC octet edits and
    // stores the value as the lock state.
    void ApplyLockState(int value);

    // Handlers, public so that tests and scripts can drive them directly.
    void OnSysCommand(unsigned nID);
    void OnTimer(int nIDEvent);
    void OnLockButton();
    // The Set button: reads the form and hands its job to the station, which
    // checks the range before anything else; the outcome arrives later
    // (OnJobOutcome).
    void OnSetCommand();
    void OnDeviceTypeChange();
    void OnDestroy();

    // Whether a job runs: from the press of Set until its outcome is shown.
    bool IsRunning() const { return m_bJobRunning; }
    // The engine's handles, for the window's display and tests: the login
    // (0 = none), whether it is active, the preview (0 = none).
    uint32_t LoginHandle() const { return m_pStation->LoginHandle(); }
    bool LoginActive() const { return m_pStation->LoginActive(); }
    uint32_t PreviewHandle() const { return m_pStation->PreviewHandle(); }

    // Pacing of a calibration (1000 ms, 300 waits); tests shorten them. Read
    // at each press of Set.
    int m_nCalibrationPeriodMs = 1000;
    int m_nCalibrationLimit = 300;
    // The last picture of the live preview, as painted into IDC_STATIC_PREVIEW.
    const QImage& PreviewImage() const { return m_previewImage; }
    // Whether a calibration worker is running; whether the close had to give
    // one up that was stuck in a device call.
    bool IsCalibrationRunning() const;
    bool WorkerGivenUp() const { return m_pStation->WorkerGivenUp(); }

    // Waits of every web request; tests shorten them. Read at each press of Set.
    void SetHttpTimeouts(const korvo::station::DeviceWaits& timeouts) { m_httpTimeouts = timeouts; }

    // The menu that holds the about entry (the dialog's context menu).
    QMenu* SystemMenu() const { return m_pSystemMenu; }

    QIcon m_hIcon;
    QString m_strPort;
    QString m_strUser;
    QString m_strPassword;
    MacAddress m_macBegin{};
    MacAddress m_macEnd{};
    std::uint32_t m_dwDeviceIp = 0;
    QString m_strSn;
    int m_nTimerId = 0;
    int m_nResultCountdown = 5;
    int m_bSetMac = 0;
    int m_bSetSn = 0;
    QComboBox* m_comboDeviceType = nullptr;  // owned by the dialog's widget tree
    QString m_strMacCount;
    int m_bLensCalibration = 0;
    int m_nCalibrationSeconds = 0;

protected:
    void OnInitDialog() override;
    void done(int result) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The station's listener and operator: hands everything it is told over
    // to the window's thread as queued calls, and asks its questions there
    // while the job's thread waits (KorvoDlgStation.cpp).
    class StationBridge;

    void CreateStation();
    // Hands `request` to the station: disables Set until its outcome. False
    // when no job runs: the station refused the input (told in a message
    // box) or the window is closing.
    bool StartJob(const korvo::station::DeviceRequest& request);
    korvo::station::DeviceRequest MakeRequest() const;
    // What the station tells, on the window's thread.
    // Steps are shown once a job has run for kStepsShownAfterMs: a device
    // that answers at once needs no progress, one that is slow does.
    void OnJobNews(const korvo::station::JobNews& news);
    void ShowSteps();
    void OnJobOutcome(const korvo::station::Outcome& outcome);
    void ShowEnd(const korvo::station::Outcome& outcome);
    void ShowResultLine(const korvo::station::Outcome& outcome);
    void ShowSteps(const korvo::station::Outcome& outcome);
    void OnCalibrationNews(korvo::station::CalibrationNews news);
    void ShowPreviewFrame(const QImage& image);
    // Once a preview has ended its last picture must go: left in the frame
    // it would pass for the live picture of whatever device comes next.
    // Called after the preview's stop, so no earlier frame can follow it.
    void ClearPreviewFrame();
    void ShowResult(const QString& text);
    void ShowStatus(const QString& text);
    void ShowSnTooLong(const korvo::station::Outcome& outcome);
    // The unit's label (KorvoDlgLabel.cpp): its picture in the preview's
    // frame until the next press, and the printer's news on the status line.
    void ShowLabel(const korvo::station::Outcome& outcome);
    void OnLabelNews(const korvo::station::LabelNews& news);

    // The ledger's side (KorvoDlgLedger.cpp): the message at start when it
    // cannot be used or holds MACs in doubt, the MACs a press passed over,
    // and the two questions.
    void OpenLedger();
    // Shows the shared range as the station knows it now: at opening, and
    // again when the station tells that its server answered (the ledger
    // opens without waiting for it).
    void ShowSharedRange();
    void LockSharedRange(bool locked);
    void TellSkippedMacs(const korvo::station::Outcome& outcome);
    bool AskSnOnOtherDevice(const korvo::station::SnQuestion& question);
    bool AskReplaceHeldMac(const korvo::station::ReworkQuestion& question);

    bool DoDataExchange(bool bSaveAndValidate);
    // Shows the begin MAC and the count after a MAC write. Unlike ShowForm it
    // leaves the other controls alone: the window stays usable while a job
    // runs, and what the operator typed meanwhile (the next device's
    // address, say) must not be put back to what the press read.
    void ShowRange();
    bool ExchangeOctets(const int (&ids)[6], MacAddress& mac, bool bSaveAndValidate);
    void TellBeginMacNotStored(const std::string& error);
    void SetEnglishTexts();

    QMenu* m_pSystemMenu = nullptr;
    QBasicTimer m_resultTimer;
    QBasicTimer m_calibrationTimer;
    QBasicTimer m_stepsTimer;  // from the press until steps are shown
    bool m_bShowingSteps = false;
    korvo::station::DeviceWaits m_httpTimeouts = korvo::station::WaitsOf();
    bool m_bDestroyed = false;
    bool m_bJobRunning = false;
    // The station draws from a range shared in a database: the MAC rows show
    // that range, read-only, and the lock dialog locks it.
    bool m_bSharedRange = false;
    QImage m_previewImage;
    bool m_bShowingLabel = false;  // m_previewImage is a label's picture
    // Destroyed in the reverse order: the station, which calls the bridge
    // until it is closed, goes first.
    std::shared_ptr<StationBridge> m_pBridge;
    std::unique_ptr<korvo::station::Station> m_pStation;
};
