/*
 * Builds the "FTP Login" dialog and moves a TFtpLoginData into and out of its widgets; the two
 * combo boxes carry the strings "IfOffered", "Require", "Plain" and "Passive", "Active" as item
 * data, and SetData and Data translate through those strings. Checking "Anonymous Login" saves
 * what was typed and unchecking puts it back. TFtpLoginPromptForm opens a fresh dialog for each
 * AskLogin and a warning box for each certificate question, and each modal run can be replaced by
 * a hook. EditFtpSite reopens the dialog until the store accepts the site or the user cancels.
 */
#include "ftp/forms/FtpLoginForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The most of a server's reply the dialog shows.
constexpr int MaxErrorChars = 600;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// findData gives -1 for a value no item carries, and the first item (IfOffered or Passive) is then
// selected instead.
void SelectData(QComboBox* combo, const QString& value) {
    const int index = combo->findData(value);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

// Gives the combo's item data for a mode; any mode other than Require or Plain yields "IfOffered".
QString TlsValue(TFtpTlsMode mode) {
    switch (mode) {
    case TFtpTlsMode::Require: return "Require";
    case TFtpTlsMode::Plain: return "Plain";
    default: return "IfOffered";
    }
}

// The inverse of TlsValue; any unknown string falls back to IfOffered.
TFtpTlsMode TlsMode(const QString& value) {
    if (value == "Require") return TFtpTlsMode::Require;
    if (value == "Plain") return TFtpTlsMode::Plain;
    return TFtpTlsMode::IfOffered;
}

}  // namespace

TFormFtpLogin::TFormFtpLogin(QWidget* parent) : QDialog(parent) {
    setWindowTitle("FTP Login");
    setObjectName("formFtpLogin");

    EditServer = new QLineEdit(this);
    EditUserName = new QLineEdit(this);
    EditPassword = new QLineEdit(this);
    EditPassword->setEchoMode(QLineEdit::Password);
    EditAccount = new QLineEdit(this);
    CheckAnonymous = new QCheckBox("Anonymous Login", this);
    ComboTls = new QComboBox(this);
    ComboTls->addItem("TLS when the server offers it", "IfOffered");
    ComboTls->addItem("TLS required", "Require");
    ComboTls->addItem("Plain FTP, never TLS", "Plain");
    ComboDataMode = new QComboBox(this);
    ComboDataMode->addItem("Passive", "Passive");
    ComboDataMode->addItem("Active", "Active");
    LabelError = new QLabel(this);
    LabelError->setTextFormat(Qt::PlainText);  // a server's reply is never markup
    LabelError->setWordWrap(true);
    LabelError->setStyleSheet("color: #b00020;");
    LabelError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until SetError is given non-empty text.
    LabelError->hide();
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* form = new QFormLayout;
    form->addRow("&Server:", EditServer);
    form->addRow("&User name:", EditUserName);
    form->addRow("&Password:", EditPassword);
    form->addRow("A&ccount:", EditAccount);
    form->addRow(QString(), CheckAnonymous);
    form->addRow("&TLS:", ComboTls);
    form->addRow("&Data connection:", ComboDataMode);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(LabelError);
    layout->addWidget(Buttons);
    setMinimumWidth(380);

    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(CheckAnonymous, &QCheckBox::toggled, this, &TFormFtpLogin::AnonymousToggled);
    connect(EditServer, &QLineEdit::textChanged, this, &TFormFtpLogin::UpdateOk);
    // Run once here so that OK starts disabled while the server field is empty.
    UpdateOk();
}

void TFormFtpLogin::AnonymousToggled(bool checked) {
    if (checked) {
        // Kept so that unchecking the box restores exactly what the user had typed.
        FTypedUser = EditUserName->text();
        FTypedPassword = EditPassword->text();
        FTypedAccount = EditAccount->text();
        EditUserName->setText("anonymous");
        EditPassword->setText(QString::fromUtf8(AnonymousPassword.data(), qsizetype(AnonymousPassword.size())));
        EditAccount->clear();
    } else {
        EditUserName->setText(FTypedUser);
        EditPassword->setText(FTypedPassword);
        EditAccount->setText(FTypedAccount);
    }
    // The fields stay disabled while the anonymous login is in them.
    for (QLineEdit* e : {EditUserName, EditPassword, EditAccount}) e->setEnabled(!checked);
}

void TFormFtpLogin::UpdateOk() {
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(!EditServer->text().trimmed().isEmpty());
}

void TFormFtpLogin::SetData(const TFtpLoginData& data) {
    // toggled fires only on a change. If the box were already checked, the later setChecked(true)
    // would not call AnonymousToggled and the fields would keep the empty values set below.
    // Unchecking first also restores and then overwrites the previous typed values.
    CheckAnonymous->setChecked(false);
    EditServer->setText(Q(data.Server));
    // For an anonymous site the fields are left empty, so the typed values saved when the box is
    // checked are empty too.
    EditUserName->setText(data.Anonymous ? QString() : Q(data.UserName));
    EditPassword->setText(data.Anonymous ? QString() : Q(data.Password));
    EditAccount->setText(data.Anonymous ? QString() : Q(data.Account));
    CheckAnonymous->setChecked(data.Anonymous);
    SelectData(ComboTls, TlsValue(data.Tls));
    SelectData(ComboDataMode, data.DataMode == TFtpDataMode::Active ? "Active" : "Passive");
}

TFtpLoginData TFormFtpLogin::Data() const {
    TFtpLoginData d;
    d.Server = EditServer->text().trimmed().toStdString();
    d.Anonymous = CheckAnonymous->isChecked();
    d.UserName = EditUserName->text().toStdString();
    d.Password = EditPassword->text().toStdString();
    // The user name and password are read from the fields, which hold "anonymous" and
    // AnonymousPassword while checked; only the account has to be cleared here.
    d.Account = d.Anonymous ? std::string() : EditAccount->text().toStdString();
    d.Tls = TlsMode(ComboTls->currentData().toString());
    d.DataMode = ComboDataMode->currentData().toString() == "Active" ? TFtpDataMode::Active : TFtpDataMode::Passive;
    return d;
}

void TFormFtpLogin::SetError(const std::string& error) {
    QString text = Q(error).trimmed();
    // A reply of 1000 characters, for example, is cut to 600 and shows 603 with the dots.
    if (text.size() > MaxErrorChars) text = text.left(MaxErrorChars) + "...";
    LabelError->setText(text);
    LabelError->setVisible(!text.isEmpty());
}

QString TFormFtpLogin::ErrorText() const { return LabelError->text(); }

int TFormFtpLogin::Execute() { return OnExec ? OnExec(*this) : exec(); }

TFtpLoginPromptForm::TFtpLoginPromptForm(QWidget* parent) : FParent(parent) {}

bool TFtpLoginPromptForm::AskLogin(TFtpLoginData& data, const std::string& error) {
    TFormFtpLogin dialog(FParent);
    dialog.SetData(data);
    // An empty error leaves the label hidden; any other error gets the prefix.
    dialog.SetError(error.empty() ? std::string() : "The login failed: " + error);
    dialog.OnExec = OnExecLogin;
    // On cancel, data is left as the caller passed it.
    if (dialog.Execute() != QDialog::Accepted) return false;
    data = dialog.Data();
    return true;
}

std::string TFtpLoginPromptForm::CertificateQuestion(const TFtpCertificate& c) {
    return "The certificate of " + c.Host + " could not be verified: " + c.Reason + "\n\nSubject: " + c.Subject +
           "\nIssuer: " + c.Issuer + "\nSHA-256 fingerprint: " + c.Fingerprint + "\n\nTrust this certificate for " +
           c.Host + " from now on?";
}

bool TFtpLoginPromptForm::TrustCertificate(const TFtpCertificate& certificate) {
    QMessageBox box(QMessageBox::Warning, "FTP Login", Q(CertificateQuestion(certificate)),
                    QMessageBox::Yes | QMessageBox::No, FParent);
    box.setTextFormat(Qt::PlainText);
    // No is the default button, so pressing Enter refuses the certificate.
    box.setDefaultButton(QMessageBox::No);
    return (OnExecQuestion ? OnExecQuestion(box) : box.exec()) == QMessageBox::Yes;
}

void TFtpLoginPromptForm::ShowStatus(const std::string& text) {
    if (OnStatus) OnStatus(text);
}

std::optional<std::string> EditFtpSite(TFormFtpLogin& dialog, TCustomIniFile& sites, const std::string& name) {
    TFtpLoginData data;
    // A name the store does not find opens the dialog empty.
    if (!name.empty()) data = ReadFtpSiteData(sites, name).value_or(TFtpLoginData{});
    dialog.SetData(data);
    // Clears a message left over from an earlier use of the same dialog.
    dialog.SetError({});
    // Each OK tries to store the site and returns its key on success; a refusal shows its reason
    // and the dialog runs again, and Cancel ends the loop with nullopt.
    while (dialog.Execute() == QDialog::Accepted) {
        try {
            return name.empty() ? AddFtpSite(sites, dialog.Data()) : ReplaceFtpSite(sites, name, dialog.Data());
        } catch (const std::exception& e) {
            dialog.SetError(std::string("The site is not stored: ") + e.what());
        }
    }
    return std::nullopt;
}
