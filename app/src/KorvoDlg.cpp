/*
 * Runs the main provisioning window, a form of device address, login, MAC range, SN and options
 * that DoDataExchange copies between the controls and the members in either direction.
 * OnInitDialog has the station load the settings file, applies the stored lock state and replaces
 * the template texts with English ones. The Set button reads the form and passes MakeRequest's
 * result to StartJob. Two one-second timers, told apart by their timer ids, drive the result
 * line's countdown and the calibration seconds. Every close runs OnDestroy once, which ends open
 * questions, stops new jobs, saves the form and closes the station.
 */
#include <korvo/window/KorvoDlg.h>

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimerEvent>

#include <korvo/window/AboutDlg.h>
#include "AppIcon.h"
#include "StationBridge.h"
#include <korvo/window/DlgLock.h>
#include "KorvoTemplates.h"
#include <korvo/window/OctetText.h>
#include <korvo/window/Resource.h>
#include "WindowText.h"
#include <korvo/dialogkit/Ipv4AddressEdit.h>
#include <korvo/dialogkit/KeyDownFilter.h>
#include <korvo/dialogkit/MessageBox.h>
#include <korvo/core/AccountSettings.h>

namespace {

// The English texts that replace the template texts at every start.
struct ControlText {
    int id;
    const char16_t* text;
};
// SetEnglishTexts applies these after LoadSettings, so each start shows them whatever the template
// holds.
const ControlText kEnglishTexts[] = {
    {IDC_STATIC_IP, u"IP"},
    {IDC_STATIC_PORT, u"Port"},
    {IDC_STATIC_USER, u"User"},
    {IDC_STATIC_PASSWORD, u"Name"},
    {IDC_CHECK_SET_MAC, u"Set MAC"},
    {IDC_STATIC_BEGIN_MAC, u"Begin MAC address"},
    {IDC_STATIC_END_MAC, u"End MAC address"},
    {IDC_BUTTON_LOCK, u"Lock"},
    {IDC_CHECK_SET_SN, u"Set SN"},
    {IDC_STATIC_SN_HINT, u"Please find the relevant personnel to ask for the correct serial number is set"},
    {IDC_CHECK_LENS_CALIBRATION,
     u"Lens correction (Ambarella device-specific, this setting requires a few minutes to make corrections, "
     u"do not close the software after setup, wait correction success)"},
    {IDC_STATIC_DEVICE_TYPE, u"Device Type"},
    {IDC_STATIC_BRIEF, u"A biref description"},
    {IDC_STATIC_STEP1, u"1、First,enter the Mac address range"},
    {IDC_STATIC_STEP2,
     u"2、Lock Mac address range,after locking if required to unlock the need to enter the unlock paddword"},
    {IDC_STATIC_STEP3, u"3、Click the Settings button, MAC address is automatically written to the device"},
    {IDC_BUTTON_SET, u"Set up"},
};

// Together with the countdown of 5 set in StartResultTimer, the result line hides about five
// seconds after it is armed.
constexpr int kTimerPeriodMs = 1000;

// The settings file holds UTF-8.
std::string ToFileText(const QString& text) { return text.toStdString(); }
QString FromFileText(const std::string& text) { return QString::fromStdString(text); }

// ExchangeOctets shows this when an octet edit fails ParseOctetText.
constexpr char16_t kOctetMessage[] = u"请输入一个 0 至 255 之间的整数。";

}  // namespace

// The defaults are port 80 and user and password tulip. The values from the settings file replace
// them only in OnInitDialog, not here.
CKorvoDlg::CKorvoDlg(QWidget* parent)
    : TemplateDialog(kKorvoDialogTemplate, parent),
      m_hIcon(LoadAppIcon()),
      m_strPort(QStringLiteral("80")),
      m_strUser(QStringLiteral("tulip")),
      m_strPassword(QStringLiteral("tulip")),
      m_dwDeviceIp(0xC0A80158u) {  // 192.168.1.88; the settings file replaces it at start
    // Kept as a member because LoadSettings, OnDeviceTypeChange and MakeJob all read it.
    m_comboDeviceType = GetDlgItemAs<QComboBox>(IDC_COMBO_DEVICE_TYPE);

    // The result line is drawn in pure red.
    if (QWidget* result = GetDlgItem(IDC_STATIC_RESULT)) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
        result->setPalette(palette);
    }

    connect(GetDlgItemAs<QPushButton>(IDC_BUTTON_SET), &QPushButton::clicked, this, &CKorvoDlg::OnSetCommand);
    connect(GetDlgItemAs<QPushButton>(IDC_BUTTON_LOCK), &QPushButton::clicked, this, &CKorvoDlg::OnLockButton);
    connect(m_comboDeviceType, &QComboBox::activated, this, &CKorvoDlg::OnDeviceTypeChange);

    // Neither Enter nor Escape may close the window, and Space must not press
    // Set by accident: operators type fast and the window writes into devices.
    auto* filter = new dlgkit::KeyDownFilter({Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}, this);
    filter->Install(this);

    // The live picture of a calibration: the frame paints the last picture (eventFilter).
    if (QWidget* preview = GetDlgItem(IDC_STATIC_PREVIEW)) preview->installEventFilter(this);

    // The station is created last, after the controls and connections exist. Settings are read
    // from it only in OnInitDialog.
    CreateStation();
}


// ShowForm is called both before and after LoadSettings, so the controls first hold the
// constructor's defaults and end with the loaded values and the English texts.
void CKorvoDlg::OnInitDialog() {
    ShowForm();

    const QString aboutText = QString::fromUtf16(kAboutBoxMenuText);
    // With an empty menu text no about menu is built, and contextMenuEvent has nothing to open.
    if (!aboutText.isEmpty()) {
        m_pSystemMenu = new QMenu(this);
        m_pSystemMenu->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
        m_pSystemMenu->addSeparator();
        QAction* about = m_pSystemMenu->addAction(aboutText);
        // IDM_ABOUTBOX is 0x0010, and 0x0010 & 0xFFF0 is 0x0010, so the action passes the mask
        // check in OnSysCommand.
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    }

    setWindowIcon(m_hIcon);
    // The result line starts hidden, and ShowResult or a job outcome makes it visible.
    ShowDlgItem(IDC_STATIC_RESULT, false);
    LoadSettings();
    SetEnglishTexts();
    ShowForm();
    OpenLedger();
}

void CKorvoDlg::SetEnglishTexts() {
    for (const ControlText& entry : kEnglishTexts) SetDlgItemText(entry.id, QString::fromUtf16(entry.text));
}

// Moves six octets between one row of edits and a MacAddress. Writing shows each octet in decimal
// and always returns true. Reading stops at the first edit that ParseOctetText refuses: it shows
// kOctetMessage, focuses and selects that edit and returns false. The octets before it are already
// stored in mac and the rest stay as they were; for example, "300" in the third edit leaves octets
// 0 and 1 taken from the form.
bool CKorvoDlg::ExchangeOctets(const int (&ids)[6], MacAddress& mac, bool bSaveAndValidate) {
    for (int i = 0; i < 6; ++i) {
        auto* edit = GetDlgItemAs<QLineEdit>(ids[i]);
        if (!bSaveAndValidate) {
            SetDlgItemText(ids[i], QString::number(mac.octets[i]));
            continue;
        }
        const auto octet = ParseOctetText(ToU16(edit->text()));
        if (!octet) {
            dlgkit::ShowMessageBox(this, QString::fromUtf16(kOctetMessage));
            edit->setFocus();
            edit->selectAll();
            return false;
        }
        mac.octets[i] = *octet;
    }
    return true;
}

// Reading (true) returns false only when an octet row is refused. The begin row is read before the
// end row. Port, user and password are already read by then, but the address, SN, check boxes,
// count and lens flag are not. Writing (false) always returns true.
bool CKorvoDlg::DoDataExchange(bool bSaveAndValidate) {
    auto* port = GetDlgItemAs<QLineEdit>(IDC_EDIT_PORT);
    auto* user = GetDlgItemAs<QLineEdit>(IDC_EDIT_USER);
    auto* password = GetDlgItemAs<QLineEdit>(IDC_EDIT_PASSWORD);
    auto* address = GetDlgItemAs<dlgkit::Ipv4AddressEdit>(IDC_IPADDRESS);
    auto* sn = GetDlgItemAs<QLineEdit>(IDC_EDIT_SN);
    auto* setMac = GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_MAC);
    auto* setSn = GetDlgItemAs<QCheckBox>(IDC_CHECK_SET_SN);
    auto* macCount = GetDlgItemAs<QLineEdit>(IDC_EDIT_MAC_COUNT);
    auto* lens = GetDlgItemAs<QCheckBox>(IDC_CHECK_LENS_CALIBRATION);

    if (bSaveAndValidate) {
        m_strPort = port->text();
        m_strUser = user->text();
        m_strPassword = password->text();
        // The rows of a shared range show the database's, not the form's.
        if (!m_bSharedRange && !ExchangeOctets(kBeginMacIds, m_macBegin, true)) return false;
        if (!m_bSharedRange && !ExchangeOctets(kEndMacIds, m_macEnd, true)) return false;
        m_dwDeviceIp = address->Address();
        m_strSn = sn->text();
        // The flags are kept as 0 or 1, and writing back treats any non-zero value as checked.
        m_bSetMac = setMac->isChecked() ? 1 : 0;
        m_bSetSn = setSn->isChecked() ? 1 : 0;
        m_strMacCount = macCount->text();
        m_bLensCalibration = lens->isChecked() ? 1 : 0;
        return true;
    }
    port->setText(m_strPort);
    user->setText(m_strUser);
    password->setText(m_strPassword);
    ExchangeOctets(kBeginMacIds, m_macBegin, false);
    ExchangeOctets(kEndMacIds, m_macEnd, false);
    address->SetAddress(m_dwDeviceIp);
    sn->setText(m_strSn);
    setMac->setChecked(m_bSetMac != 0);
    setSn->setChecked(m_bSetSn != 0);
    macCount->setText(m_strMacCount);
    lens->setChecked(m_bLensCalibration != 0);
    return true;
}

// After a successful write OnJobOutcome changes only m_macBegin and the count, so only the begin
// row and the count edit are refreshed; the end row is left as it was.
void CKorvoDlg::ShowRange() {
    if (m_bSharedRange) {
        ShowSharedRange();
    } else {
        ExchangeOctets(kBeginMacIds, m_macBegin, false);
    }
    SetDlgItemText(IDC_EDIT_MAC_COUNT, m_strMacCount);
}

// Arms five one-second ticks, and OnTimer hides the result line on the fifth. Calling it while the
// timer runs restarts the countdown at 5, because QBasicTimer::start restarts a running timer.
void CKorvoDlg::StartResultTimer() {
    m_nResultCountdown = 5;
    m_resultTimer.start(kTimerPeriodMs, this);
    m_nTimerId = IDT_RESULT;
}

// Only IDT_RESULT and IDT_CALIBRATION give an answer; any other id reports false.
bool CKorvoDlg::IsTimerRunning(int nIDEvent) const {
    if (nIDEvent == IDT_RESULT) return m_resultTimer.isActive();
    if (nIDEvent == IDT_CALIBRATION) return m_calibrationTimer.isActive();
    return false;
}

// Maps each QBasicTimer's id to the dialog's timer id. Ticks of m_stepsTimer go straight to
// ShowSteps, and any other id goes to the base class.
void CKorvoDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_resultTimer.timerId()) {
        OnTimer(IDT_RESULT);
    } else if (event->timerId() == m_calibrationTimer.timerId()) {
        OnTimer(IDT_CALIBRATION);
    } else if (event->timerId() == m_stepsTimer.timerId()) {
        ShowSteps();
    } else {
        TemplateDialog::timerEvent(event);
    }
}

void CKorvoDlg::OnTimer(int nIDEvent) {
    // Each tick is told apart by its own timer, so a running calibration
    // never counts down the result line, nor the result line calibration
    // seconds.
    if (nIDEvent == IDT_RESULT) {
        // The countdown is decremented first, so from 5 the line hides on the fifth tick, when the
        // count reaches 0.
        if (--m_nResultCountdown == 0) {
            ShowDlgItem(IDC_STATIC_RESULT, false);
            m_resultTimer.stop();
        }
    } else if (nIDEvent == IDT_CALIBRATION) {
        ++m_nCalibrationSeconds;
        // For example, the third tick after kRunning resets the counter to 0 shows "Correction is
        // ...3 seconds".
        SetDlgItemText(IDC_STATIC_RESULT, QStringLiteral("Correction is ...%1 seconds").arg(m_nCalibrationSeconds));
    }
}

void CKorvoDlg::OnSysCommand(unsigned nID) {
    // The low four bits are masked off, so any id from 0x0010 to 0x001F opens the about box.
    if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    }
}

// A right-click opens the about menu at the pointer, but only once OnInitDialog has built it.
void CKorvoDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (m_pSystemMenu) m_pSystemMenu->exec(event->globalPos());
}

// Fills the members and the combo from the station's stored settings; the other controls show
// these values only after the next ShowForm. A device type index the core does not know leaves the
// combo with no selection (-1).
void CKorvoDlg::LoadSettings() {
    const korvo::AccountSettings settings = m_pStation->LoadSettings();
    m_macBegin = settings.macBegin;
    m_macEnd = settings.macEnd;
    const auto type = korvo::DeviceTypeFromIndex(settings.deviceType);
    m_comboDeviceType->setCurrentIndex(type ? korvo::DeviceTypeIndex(*type) : -1);
    m_strMacCount = FromFileText(settings.macCount);
    m_dwDeviceIp = settings.deviceIp;
    m_strPort = FromFileText(settings.port);
    m_strUser = FromFileText(settings.user);
    m_strPassword = FromFileText(settings.password);
    ApplyLockState(settings.lock);
}

// Stores the address, port, user, password and end MAC. The begin MAC has its own store,
// StoreBeginMac.
void CKorvoDlg::SaveSettings() {
    m_pStation->StoreAtClose(m_dwDeviceIp, ToFileText(m_strPort), ToFileText(m_strUser), ToFileText(m_strPassword),
                             m_macEnd);
}

bool CKorvoDlg::SaveBeginMac(std::string* error) {
    return m_pStation->StoreBeginMac(m_macBegin, error);
}

void CKorvoDlg::TellBeginMacNotStored(const std::string& error) {
    // The device has the address, the file does not know: without this the
    // next start would write the same address into the next device.
    dlgkit::ShowMessageBox(
        this, QStringLiteral("The MAC address was written to the device, but the next begin MAC %1 could not be "
                             "saved in Account.ini (%2). After a restart the same address would be written again: "
                             "fix the file before you go on, or correct the begin MAC by hand.")
                  .arg(QString::fromStdString(korvo::MacToUpperHex(m_macBegin)), FromFileText(error)));
}

// Any non-zero value enables all twelve octet edits, and zero disables them. The value is also
// stored through the station, even when LoadSettings has just read it.
void CKorvoDlg::ApplyLockState(int value) {
    for (int id : kBeginMacIds) EnableDlgItem(id, value != 0);
    for (int id : kEndMacIds) EnableDlgItem(id, value != 0);
    m_pStation->StoreLockState(value);
}

// Only result 1 from the lock dialog has any effect. For a shared range, LockSharedRange gets
// whether the chosen state is 0. Otherwise the state goes to ApplyLockState, where 0 disables the
// octet edits.
void CKorvoDlg::OnLockButton() {
    CDlgLock lock(this);
    if (lock.DoModal() != 1) return;
    if (m_bSharedRange) {
        LockSharedRange(lock.ChosenLockState() == 0);
    } else {
        ApplyLockState(lock.ChosenLockState());
    }
}

void CKorvoDlg::OnSetCommand() {
    // A partly read form must not reach a device.
    if (!ReadForm()) return;
    // Hides the previous result and passes an empty status before the new job starts.
    ShowDlgItem(IDC_STATIC_RESULT, false);
    ShowStatus({});
    // The station checks the range before anything else, for every type.
    StartJob(MakeRequest());
}

void CKorvoDlg::OnDeviceTypeChange() {
    // The device type is stored as soon as the operator picks it, not at close.
    m_pStation->StoreDeviceType(m_comboDeviceType->currentIndex());
}

// Every close passes through done, so OnDestroy runs before the dialog returns, and its guard
// makes any later call do nothing.
void CKorvoDlg::done(int result) {
    OnDestroy();
    TemplateDialog::done(result);
}

void CKorvoDlg::OnDestroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    m_pBridge->Release();  // a question still open is answered No
    // Before anything that may run a nested event loop (the validation
    // message of ReadForm): from here on no job starts and no provisioning
    // follows a login that succeeds now.
    m_pStation->BeginClose();
    ReadForm();  // whatever it read is what is saved
    SaveSettings();
    // Every job, worker, preview and login this window started ends with it.
    m_pStation->Close();
}
