// The lock dialog: asks for the fixed lock credentials and tells which lock
// state the operator chose for the MAC range.
//
// With the right credentials a command ends the dialog with 1 and
// ChosenLockState() tells the state (0 locked, 1 unlocked) for the caller to
// apply; with wrong ones it shows "请确定用户名和密码" and stays open with the
// texts as typed. Closing it any other way ends it with 0 and chooses nothing.
#pragma once

#include <QString>

#include <korvo/dialogkit/TemplateDialog.h>

class CDlgLock : public dlgkit::TemplateDialog {
    Q_OBJECT
public:
    explicit CDlgLock(QWidget* parent = nullptr);

    QString m_strUser;
    QString m_strPassword;
    // After DoModal() returned 1: the state the operator chose.
    int ChosenLockState() const { return m_nChosenLockState; }

    void OnLockCommand() { ApplyIfAuthorised(0); }
    void OnUnlockCommand() { ApplyIfAuthorised(1); }

protected:
    void OnInitDialog() override;

private:
    void DoDataExchange(bool bSaveAndValidate);
    void ApplyIfAuthorised(int lockState);

    int m_nChosenLockState = 1;
};

// The fixed lock credentials, compared as exact, case-sensitive texts.
bool IsLockAccount(const QString& user, const QString& password);
