// The main dialog: the form of one device, the MAC range, the Set and Lock
// buttons and the red result line.
//
// The window reads the form into a job and hands it to the provisioning
// engine, which runs it on a thread of its own (web path for an "NVR", SDK
// path for an "IPC" or "DVR", with the lens calibration worker); the window's
// thread stays free while a device is slow. Set is disabled from the press
// until the outcome. Everything the engine tells (outcome, SDK events,
// calibration news, preview pictures) reaches the window as calls queued to
// its own thread, and only there are controls, texts and timers changed.
// Closing the window cancels a running job and ends every login and preview
// (KorvoDlgEngine.cpp). Messages to the operator go through
// dlgkit::ShowMessageBox.
#pragma once

#include <QBasicTimer>
#include <QEvent>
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
#include <korvo/core/MacSource.h>
#include <korvo/ledger/LedgerMacSource.h>
#include <korvo/provision/ProvisionEngine.h>
#include <korvo/provision/DeviceTimeouts.h>
#include <korvo/provision/WebPath.h>

class QComboBox;
class QMenu;

using korvo::MacAddress;

// A window message made of an SDK event (see OnSdkEvent): its type is the
// message number (WM_SDK_LOGIN_OK and so on), wParam the handle the event
// came with, lParam unused.
class SdkMessage : public QEvent {
public:
    SdkMessage(int message, void* wParam, void* lParam)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam) {}
    void* WParam() const { return m_wParam; }
    void* LParam() const { return m_lParam; }

private:
    void* m_wParam;
    void* m_lParam;
};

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
    // The Set button: checks the form and the range, then starts the job of
    // the device's type and returns; the outcome arrives later (OnJobOutcome).
    void OnSetCommand();
    void OnDeviceTypeChange();
    void OnDestroy();

    // The web path's steps one by one, each a blocking exchange with the
    // device at the form's address (a press of Set runs them on the engine's
    // thread instead). ReadDeviceStatus fills m_status from the status page
    // and returns 1, or returns 0 (after "Username and password do not
    // match" when the device refused the credentials). The three commands
    // return 1 when the device answered "200 OK".
    int ReadDeviceStatus();
    void ParseStatusPage(std::u16string page);
    int SendMacCommand(const std::string& credentials);
    int SendPortCommand(const std::string& credentials);
    int SendSnCommand(const std::string& credentials);
    // The SDK path for "IPC" and "DVR": reads the form and starts its job,
    // which ends a login still open, logs in and provisions when the login
    // succeeds. Returns 1 when the job started (0 while another one runs or
    // the window is closing).
    int LoginDevice();
    // An event TQDevLink reported for one of the engine's logins, on the
    // window's thread: passed to WindowProc as its window message (the
    // engine has already acted on it; the window gives it default processing).
    void OnSdkEvent(uint32_t handle, uint32_t event);

    // Whether a job runs: from the press of Set until its outcome is shown.
    bool IsRunning() const { return m_bJobRunning; }
    // The engine's handles, for the window's display and tests: the login
    // (0 = none), whether it is active, the preview (0 = none).
    uint32_t LoginHandle() const { return m_engine->LoginHandle(); }
    bool LoginActive() const { return m_engine->LoginActive(); }
    uint32_t PreviewHandle() const { return m_engine->PreviewHandle(); }

    // Pacing of a calibration (1000 ms, 300 waits); tests shorten them. Read
    // at each press of Set.
    int m_nCalibrationPeriodMs = 1000;
    int m_nCalibrationLimit = 300;
    // The last picture of the live preview, as painted into IDC_STATIC_PREVIEW.
    const QImage& PreviewImage() const { return m_previewImage; }
    // Whether a calibration worker is running; whether the close had to give
    // one up that was stuck in a device call.
    bool IsCalibrationRunning() const;
    bool WorkerGivenUp() const { return m_engine->WorkerGivenUp(); }

    // Waits of every web request; tests shorten them. Read at each press of Set.
    void SetHttpTimeouts(const korvo::web::HttpTimeouts& timeouts) { m_httpTimeouts = timeouts; }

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
    korvo::DeviceStatus m_status;
    int m_bLensCalibration = 0;
    int m_nCalibrationSeconds = 0;

protected:
    void OnInitDialog() override;
    void done(int result) override;
    void timerEvent(QTimerEvent* event) override;
    // Every event passes WindowProc first, then default processing.
    bool event(QEvent* e) override { return WindowProc(e); }
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The engine's listener: hands everything it is told over to the
    // window's thread as queued calls.
    class EngineBridge : public korvo::provision::EngineListener {
    public:
        explicit EngineBridge(CKorvoDlg* window) : m_window(window) {}
        void OnOutcome(const korvo::provision::Outcome& outcome) override;
        void OnSdkEvent(uint32_t handle, uint32_t event) override;
        void OnCalibration(korvo::provision::CalibrationNews news) override;
        void OnPreviewFrame(const korvo::sdk::PreviewFrame& frame) override;

    private:
        template <class Action>
        void Queue(Action action);
        CKorvoDlg* m_window;
    };

    void CreateEngine();
    bool WindowProc(QEvent* e);
    // Starts `job`: disables Set until its outcome. False when the engine
    // did not take it (a job runs, or the window is closing).
    bool StartJob(const korvo::provision::Job& job);
    korvo::provision::Job MakeJob() const;
    // What the engine tells, on the window's thread.
    void OnJobOutcome(const korvo::provision::Outcome& outcome);
    void OnCalibrationNews(korvo::provision::CalibrationNews news);
    void ShowPreviewFrame(const QImage& image);
    // Once a preview has ended its last picture must go: left in the frame
    // it would pass for the live picture of whatever device comes next.
    // Called after the preview's stop, so no earlier frame can follow it.
    void ClearPreviewFrame();
    void ShowResult(const QString& text);
    void ShowSnTooLong(const korvo::provision::Outcome& outcome);

    // The ledger beside Account.ini (KorvoDlgLedger.cpp). OpenLedger tells
    // the operator, once at start, when it cannot be used. AskSnConfirmation
    // runs on the engine's thread: it has the window ask and waits for the
    // answer (No once the window closes). TellSkippedMacs shows, once per
    // press, the MACs the last take passed over.
    struct SnQuestion {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<bool> answer;
        bool windowClosing = false;
    };
    void OpenLedger();
    bool AskSnConfirmation(const std::string& sn, const korvo::ledger::Attempt& earlier);
    void TellSkippedMacs();
    void SettleSn(const korvo::provision::Outcome& outcome);
    void ReleaseSnQuestion();

    bool DoDataExchange(bool bSaveAndValidate);
    // Shows the begin MAC and the count after a MAC write. Unlike ShowForm it
    // leaves the other controls alone: the window stays usable while a job
    // runs, and what the operator typed meanwhile (the next device's
    // address, say) must not be put back to what the press read.
    void ShowRange();
    bool ExchangeOctets(const int (&ids)[6], MacAddress& mac, bool bSaveAndValidate);
    void TellBeginMacNotStored(const std::string& error);
    void ProvisionOverWeb();
    std::string MakeCredentials() const;
    korvo::web::CHttpRequest MakeHttpRequest() const { return korvo::web::CHttpRequest(m_httpTimeouts); }
    void SetEnglishTexts();

    QMenu* m_pSystemMenu = nullptr;
    QBasicTimer m_resultTimer;
    QBasicTimer m_calibrationTimer;
    korvo::web::HttpTimeouts m_httpTimeouts = korvo::DeviceHttpTimeouts();
    bool m_bDestroyed = false;
    bool m_bJobRunning = false;
    QImage m_previewImage;
    // Destroyed in the reverse order: the engine, which uses the other two
    // until it is closed, goes first.
    std::unique_ptr<korvo::MacSource> m_pMacSource;  // Account.ini
    std::unique_ptr<korvo::ledger::LedgerMacSource> m_pLedgerMacs;  // the ledger, over m_pMacSource
    std::shared_ptr<SnQuestion> m_pSnQuestion = std::make_shared<SnQuestion>();
    std::unique_ptr<EngineBridge> m_pBridge;
    std::unique_ptr<korvo::provision::ProvisionEngine> m_engine;
};
