/*
 * Asks for the lock account before the MAC range may be locked or unlocked. The constructor wires
 * the lock and unlock buttons, and OnInitDialog fills the two edits from the members and then
 * gives the labels and buttons their Chinese texts. ApplyIfAuthorised reads both edits back and
 * closes the dialog only for an accepted pair.
 */
#include <korvo/window/DlgLock.h>

#include <QLineEdit>
#include <QPushButton>

#include <korvo/window/KorvoDlg.h>
#include "KorvoTemplates.h"
#include <korvo/window/Resource.h>
#include <korvo/core/LockAccount.h>
#include <korvo/dialogkit/MessageBox.h>

// Both texts go to the core check as std::string, the UTF-8 form of QString::toStdString.
bool IsLockAccount(const QString& user, const QString& password) {
    return korvo::IsLockAccount(user.toStdString(), password.toStdString());
}

CDlgLock::CDlgLock(QWidget* parent) : TemplateDialog(kLockDialogTemplate, parent) {
    connect(GetDlgItemAs<QPushButton>(IDC_BUTTON_LOCK_RANGE), &QPushButton::clicked, this,
            &CDlgLock::OnLockCommand);
    connect(GetDlgItemAs<QPushButton>(IDC_BUTTON_UNLOCK_RANGE), &QPushButton::clicked, this,
            &CDlgLock::OnUnlockCommand);
}

void CDlgLock::OnInitDialog() {
    DoDataExchange(false);
    SetDlgItemText(IDC_STATIC_LOCK_USER, QStringLiteral(u"用户名"));
    SetDlgItemText(IDC_STATIC_LOCK_PASSWORD, QStringLiteral(u"密码"));
    SetDlgItemText(IDC_BUTTON_LOCK_RANGE, QStringLiteral(u"锁定"));
    SetDlgItemText(IDC_BUTTON_UNLOCK_RANGE, QStringLiteral(u"解锁"));
}

void CDlgLock::DoDataExchange(bool bSaveAndValidate) {
    auto* user = GetDlgItemAs<QLineEdit>(IDC_EDIT_USER);
    auto* password = GetDlgItemAs<QLineEdit>(IDC_EDIT_PASSWORD);
    if (bSaveAndValidate) {
        m_strUser = user->text();
        m_strPassword = password->text();
    } else {
        user->setText(m_strUser);
        password->setText(m_strPassword);
    }
}

// Result 1 is the one CKorvoDlg::OnLockButton acts on, and only then does it read the chosen
// state. A refused pair leaves the state unchanged and the dialog open, so the operator can
// retype.
void CDlgLock::ApplyIfAuthorised(int lockState) {
    DoDataExchange(true);
    if (!IsLockAccount(m_strUser, m_strPassword)) {
        dlgkit::ShowMessageBox(this, QStringLiteral(u"请确定用户名和密码"));
        return;
    }
    m_nChosenLockState = lockState;
    done(1);
}
