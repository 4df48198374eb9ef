// The "FTP Login" dialog: its fields and TFtpLoginData, the anonymous login, the login asked
// again against a real server on 127.0.0.1 until it succeeds or is cancelled, the
// certificate question, and the editor of the stored sites.
#include "ftp/forms/FtpLoginForm.h"

#include "support/FtpServers.h"
#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

const auto* const QtEnv = qntest::AddQtEnvironment("test_ftp_forms");

// Compares seven fields one by one, so a round trip through the dialog can be checked with a
// single call.
bool SameData(const TFtpLoginData& a, const TFtpLoginData& b) {
    return a.Server == b.Server && a.UserName == b.UserName && a.Password == b.Password && a.Account == b.Account &&
           a.Anonymous == b.Anonymous && a.Tls == b.Tls && a.DataMode == b.DataMode;
}

TEST(FtpLoginForm, TheFieldsRoundTripTheLoginAndAnonymousFillsAndDisables) {
    // The cases cover all three TLS modes, both data modes, a password with escaped high bytes, an
    // empty password and account, and an anonymous login.
    const TFtpLoginData cases[] = {
        {"ftp.example.org", "ann", "p\xC3\xA4ss", "acct", false, TFtpTlsMode::Require, TFtpDataMode::Active},
        {"127.0.0.1", "bob", "", "", false, TFtpTlsMode::Plain, TFtpDataMode::Passive},
        {"mirror.example", "anonymous", std::string(AnonymousPassword), "", true, TFtpTlsMode::IfOffered,
         TFtpDataMode::Passive},
    };
    TFormFtpLogin dialog;
    EXPECT_EQ(dialog.windowTitle(), "FTP Login");
    for (const auto& c : cases) {
        // SetData followed by Data() must return the same values, and the user name field is
        // disabled only for an anonymous login.
        dialog.SetData(c);
        EXPECT_TRUE(SameData(dialog.Data(), c)) << c.Server;
        EXPECT_EQ(dialog.EditUserName->isEnabled(), !c.Anonymous) << c.Server;
    }

    // Checking "Anonymous Login" fills and disables the login; unchecking gives back what was
    // typed.
    dialog.SetData(cases[0]);
    // Checking the box fills in the anonymous login, disables both fields and empties Account.
    // Unchecking it again restores everything from cases[0], so the typed login is kept aside
    // meanwhile.
    dialog.CheckAnonymous->click();
    EXPECT_EQ(dialog.EditUserName->text(), "anonymous");
    EXPECT_EQ(dialog.EditPassword->text().toStdString(), AnonymousPassword);
    EXPECT_FALSE(dialog.EditUserName->isEnabled());
    EXPECT_FALSE(dialog.EditPassword->isEnabled());
    EXPECT_TRUE(dialog.Data().Account.empty());
    dialog.CheckAnonymous->click();
    EXPECT_TRUE(SameData(dialog.Data(), cases[0]));

    // OK waits for a server; the server is trimmed.
    QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
    // A server of spaces only leaves OK disabled, and Data() returns the server with its
    // surrounding spaces trimmed.
    dialog.EditServer->setText("   ");
    EXPECT_FALSE(ok->isEnabled());
    dialog.EditServer->setText("  host.example ");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.Data().Server, "host.example");

    // A server's reply is shown as it is, never as markup.
    dialog.SetError("530 <b>Login</b> incorrect.");
    // The label uses Qt::PlainText, so the tags appear literally. Empty error text hides the
    // label.
    EXPECT_EQ(dialog.ErrorText(), "530 <b>Login</b> incorrect.");
    EXPECT_EQ(dialog.LabelError->textFormat(), Qt::PlainText);
    dialog.SetError("");
    EXPECT_TRUE(dialog.LabelError->isHidden());
}

TEST(FtpLoginForm, AWrongPasswordIsCorrectedInTheDialogAndTheSiteIsStored) {
    qntest::TPyFtpServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::TTempDir dir("ftploginform");
    auto sites = OpenFtpSites(dir.Path());
    const std::string noNetrc = dir / "no-netrc";
    // Builds a client for this server that differs only in its password.
    const auto client = [&](const std::string& password) {
        auto c = std::make_unique<TQNFtpClient>();
        c->HostName = server.Host();
        c->Port = std::to_string(server.Port());
        c->UserName = server.User();
        c->PassWord = password;
        c->Timeout = 20;
        return c;
    };

    TFtpLoginPromptForm prompt;
    std::vector<std::string> status;
    prompt.OnStatus = [&](const std::string& text) { status.push_back(text); };
    std::vector<QString> errors;
    // Stands in for the modal exec. It records the error shown, checks the prefilled server and
    // user, types the right password, selects the combo item whose data is "Active", and accepts.
    // A screenshot is taken only the first time.
    prompt.OnExecLogin = [&](TFormFtpLogin& d) {
        errors.push_back(d.ErrorText());
        EXPECT_EQ(d.EditServer->text().toStdString(), server.Host());
        EXPECT_EQ(d.EditUserName->text().toStdString(), server.User());
        d.EditPassword->setText(QString::fromStdString(server.Password()));
        d.ComboDataMode->setCurrentIndex(d.ComboDataMode->findData("Active"));
        if (errors.size() == 1) {
            d.show();
            qntest::SaveScreenshot(&d, "dialog-ftp-login");
        }
        return int(QDialog::Accepted);
    };
    auto wrong = client("wrong");
    // A single ask is enough. Its error starts with "The login failed: 530", the dialog's Active
    // mode is copied onto the client, and the site is stored under "host:user" with the corrected
    // password.
    ASSERT_TRUE(FtpLogin(*wrong, &prompt, true, sites.get(), noNetrc)) << wrong->ErrorMessage();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("The login failed: 530")) << errors[0].toStdString();
    EXPECT_EQ(status.front(), "FTP Login.  Please wait...");
    EXPECT_EQ(wrong->DataMode, TFtpDataMode::Active);  // the dialog's settings are the client's
    const auto stored = ReadFtpSiteData(*sites, server.Host() + ":" + server.User());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Password, server.Password());
    EXPECT_EQ(stored->DataMode, TFtpDataMode::Active);

    // Cancel ends the login as failed, and nothing is stored for it.
    prompt.OnExecLogin = [&](TFormFtpLogin& d) {
        errors.push_back(d.ErrorText());
        d.EditPassword->setText("not stored");
        return int(QDialog::Rejected);
    };
    auto cancelled = client("wrong again");
    EXPECT_FALSE(FtpLogin(*cancelled, &prompt, true, sites.get(), noNetrc));
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_FALSE(cancelled->Connected());
    EXPECT_EQ(ReadFtpSiteData(*sites, server.Host() + ":" + server.User())->Password, server.Password());
}

TEST(FtpLoginForm, TheCertificateQuestionShowsSubjectAndFingerprint) {
    TFtpCertificate cert{"ftp.example.org", "CN=ftp.example.org", "CN=Own CA", "AB:CD:EF", "self-signed"};
    // OnExecQuestion replaces the message box's exec and captures its text. TrustCertificate
    // returns true only for Yes, and the text must show the subject, the fingerprint and the
    // reason.
    for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        TFtpLoginPromptForm prompt;
        QString shown;
        prompt.OnExecQuestion = [&](QMessageBox& box) {
            shown = box.text();
            return int(answer);
        };
        EXPECT_EQ(prompt.TrustCertificate(cert), answer == QMessageBox::Yes);
        for (const char* part : {"CN=ftp.example.org", "AB:CD:EF", "self-signed"})
            EXPECT_TRUE(shown.contains(part)) << part << " in " << shown.toStdString();
    }
}

// EditFtpSite opens the dialog for a site name, with "" for a new site, and returns the saved
// name, or nullopt when cancelled. OnExec scripts each opening from answers.
TEST(FtpLoginForm, TheAccountsEditorAddsEditsAndAsksAgainAfterARefusal) {
    qntest::TTempDir dir("ftpaccounts");
    auto sites = OpenFtpSites(dir.Path());
    TFormFtpLogin dialog;
    // Each answer: the fields to type, or null for Cancel.
    std::vector<std::optional<TFtpLoginData>> answers;
    std::vector<QString> shownErrors, shownUsers;
    dialog.OnExec = [&](TFormFtpLogin& d) {
        shownErrors.push_back(d.ErrorText());
        shownUsers.push_back(d.EditUserName->text());
        // An empty queue and a nullopt at the front both reject; a nullopt is consumed so later
        // answers stay in order.
        if (answers.empty() || !answers.front()) {
            if (!answers.empty()) answers.erase(answers.begin());
            return int(QDialog::Rejected);
        }
        const TFtpLoginData a = *answers.front();
        answers.erase(answers.begin());
        d.SetData(a);
        return int(QDialog::Accepted);
    };

    answers = {TFtpLoginData{"host", "ann", "one", ""}};
    // A new site is named "host:user"; AddFtpSite stores one without opening the dialog.
    EXPECT_EQ(EditFtpSite(dialog, *sites, ""), "host:ann");
    EXPECT_EQ(AddFtpSite(*sites, {"host", "bob", "two", ""}), "host:bob");

    // Editing ann into bob is refused (taken) with the reason shown, then ann becomes carl.
    shownErrors.clear();
    shownUsers.clear();
    answers = {TFtpLoginData{"host", "bob", "x", ""}, TFtpLoginData{"host", "carl", "three", ""}};
    // The first answer would rename ann to bob, which already exists, so the dialog reopens
    // showing "exists already". The second answer saves ann as carl, and bob keeps its own
    // password "two".
    EXPECT_EQ(EditFtpSite(dialog, *sites, "host:ann"), "host:carl");
    ASSERT_EQ(shownErrors.size(), 2u);
    EXPECT_EQ(shownUsers[0], "ann");  // the dialog opened with the site
    EXPECT_TRUE(shownErrors[0].isEmpty());
    EXPECT_TRUE(shownErrors[1].contains("exists already")) << shownErrors[1].toStdString();
    std::vector<std::string> names;
    for (const auto& e : ListFtpSites(*sites)) names.push_back(e.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"host:bob", "host:carl"}));
    EXPECT_EQ(ReadFtpSiteData(*sites, "host:bob")->Password, "two");

    answers = {std::nullopt};
    // Cancelling returns nullopt and leaves carl's stored password unchanged.
    EXPECT_EQ(EditFtpSite(dialog, *sites, "host:carl"), std::nullopt);
    EXPECT_EQ(ReadFtpSiteData(*sites, "host:carl")->Password, "three");
}

}  // namespace
