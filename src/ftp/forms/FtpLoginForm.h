// "FTP Login": the dialog that asks for an FTP site's login (server, user name, password,
// account, "Anonymous Login") and its connection settings (TLS, data connection), showing
// why the last attempt failed. TFtpLoginPromptForm puts it, and the question whether to
// trust a certificate, before the user whenever FtpLogin needs them. EditFtpSite runs it
// for the search window's "FTP Accounts" commands New and Edit.
//
// Every modal loop goes through a hook (On…) that tests answer instead of a user.
#pragma once

#include "ftp/FtpSites.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QMessageBox;

class TFormFtpLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFormFtpLogin(QWidget* parent = nullptr);

    // Fills the fields; an anonymous login checks "Anonymous Login".
    void SetData(const TFtpLoginData& data);
    // The fields: the server trimmed; with "Anonymous Login" checked, user "anonymous",
    // AnonymousPassword and no account.
    TFtpLoginData Data() const;
    // Why the last attempt failed, shown as plain text above the buttons (none: hidden).
    void SetError(const std::string& error);
    QString ErrorText() const;

    // Runs the dialog modally: OnExec when set, exec() otherwise. QDialog::Accepted for OK.
    int Execute();
    std::function<int(TFormFtpLogin& dialog)> OnExec;

    // Components. OK is enabled only while the trimmed server is not empty.
    QLineEdit *EditServer = nullptr, *EditUserName = nullptr, *EditPassword = nullptr, *EditAccount = nullptr;
    QCheckBox* CheckAnonymous = nullptr;
    QComboBox *ComboTls = nullptr, *ComboDataMode = nullptr;
    QLabel* LabelError = nullptr;
    QDialogButtonBox* Buttons = nullptr;

private:
    // Checked: the login fields take the anonymous login and are disabled (what was typed is
    // kept); unchecked: what was typed comes back.
    void AnonymousToggled(bool checked);
    void UpdateOk();

    QString FTypedUser, FTypedPassword, FTypedAccount;
};

// The windows' answers to FtpLogin's questions: the "FTP Login" dialog (a fresh one each
// time, over Parent) and a question box for a certificate the system's store does not vouch
// for. Status lines go to OnStatus.
class TFtpLoginPromptForm : public IFtpLoginPrompt {
public:
    explicit TFtpLoginPromptForm(QWidget* parent = nullptr);

    bool AskLogin(TFtpLoginData& data, const std::string& error) override;
    bool TrustCertificate(const TFtpCertificate& certificate) override;
    void ShowStatus(const std::string& text) override;

    // The text of the certificate question.
    static std::string CertificateQuestion(const TFtpCertificate& certificate);

    // Runs the login dialog (unset: exec()); QDialog::Accepted for OK.
    std::function<int(TFormFtpLogin& dialog)> OnExecLogin;
    // Runs the certificate question (unset: exec()); QMessageBox::Yes trusts it.
    std::function<int(QMessageBox& box)> OnExecQuestion;
    std::function<void(const std::string& text)> OnStatus;

private:
    QPointer<QWidget> FParent;
};

// New (Name empty) or Edit of the stored site Name with Dialog: the dialog opens with the
// site (empty for a new one, the password missing when the site was saved elsewhere); on OK
// the site is stored with AddFtpSite or ReplaceFtpSite. A site the store refuses shows its
// reason in the dialog, which asks again. Returns the site's key, nullopt when the user
// cancelled.
std::optional<std::string> EditFtpSite(TFormFtpLogin& dialog, TCustomIniFile& sites, const std::string& name);
