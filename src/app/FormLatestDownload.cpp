/*
 * Runs the "Program Update" window. The constructor builds the widgets and two THTTPGet
 * components, one for the version reply and one for the archive, whose events are queued back to
 * this window. Start requests the version reply. DoneString parses it and, when the version is
 * newer, shows the window and arms Download. DoneFile checks the downloaded archive and unpacks it
 * into InstallDir, which arms Restart. ButtonRestartClick installs, starts the new program and
 * closes this one. Every failure goes through Failed, which sets LastError, appends to the memo
 * and writes to the log file.
 */
#include "app/FormLatestDownload.h"

#include "app/AppMgr.h"
#include "app/LatestDownload.h"
#include "locations/LocationOwner.h"
#include "platform/XdgDirs.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

TFormLatestDownload::TFormLatestDownload(const std::string& version, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FVersion(version) {
    setObjectName("FormLatestDownload");
    setWindowTitle("Program Update");
    auto* top = new QVBoxLayout(this);
    MemoMessage = new QPlainTextEdit(this);
    MemoMessage->setObjectName("MemoMessage");
    MemoMessage->setReadOnly(true);
    top->addWidget(MemoMessage, 1);
    auto* buttons = new QHBoxLayout;
    ButtonRestart = new QPushButton("Restart", this);
    ButtonRestart->setObjectName("ButtonRestart");
    ButtonRestart->setEnabled(false);
    ButtonUpdateCheck = new QPushButton("Update Check", this);
    ButtonUpdateCheck->setObjectName("ButtonUpdateCheck");
    ButtonDownload = new QPushButton("Download", this);
    ButtonDownload->setObjectName("ButtonDownload");
    ButtonDownload->setEnabled(false);
    for (QPushButton* b : {ButtonRestart, ButtonUpdateCheck, ButtonDownload}) buttons->addWidget(b);
    top->addLayout(buttons);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setValue(0);
    top->addWidget(ProgressBar1);
    connect(ButtonRestart, &QPushButton::clicked, this, &TFormLatestDownload::ButtonRestartClick);
    connect(ButtonUpdateCheck, &QPushButton::clicked, this, &TFormLatestDownload::ButtonUpdateCheckClick);
    connect(ButtonDownload, &QPushButton::clicked, this, &TFormLatestDownload::ButtonDownloadClick);
    resize(480, 260);

    // Events of the transfers come back on this window's thread; a window gone takes none.
    QPointer<TFormLatestDownload> self(this);
    // The QPointer turns null once the window is destroyed, so work posted after that is dropped.
    // Otherwise a queued invocation runs it later on the window's thread.
    auto post = [self](std::function<void()> fn) {
        if (self) QMetaObject::invokeMethod(self, std::move(fn), Qt::QueuedConnection);
    };
    HTTPGetString = std::make_unique<THTTPGet>(post);
    HTTPGetFile = std::make_unique<THTTPGet>(post);
    HTTPGetFile->BinaryData = true;
    HTTPGetString->OnDoneString = [this](const std::string& reply) { DoneString(reply); };
    HTTPGetString->OnError = [this] { Failed("The update check", HTTPGetString->LastError()); };
    HTTPGetFile->OnDoneFile = [this](const std::string& file, int64_t) { DoneFile(file); };
    HTTPGetFile->OnError = [this] {
        Failed("The download", HTTPGetFile->LastError());
        Say("To download and install properly, restart File Mirrowyn using (right-click \"Run As Administrator\")");
    };
    HTTPGetFile->OnProgress = [this](int64_t total, int64_t read) {
        // A QProgressBar holds ints, so above 1 GiB both values are divided by 1024. For example,
        // a total of 3 GiB gives a maximum of 3145728. Taking the larger of total and read covers
        // a total of -1: after 65536 bytes the maximum and value are both 65536.
        const int scale = total > (int64_t(1) << 30) ? 1024 : 1;
        ProgressBar1->setMaximum(int(std::max<int64_t>(total, read) / scale));
        ProgressBar1->setValue(int(read / scale));
    };

    // A failing settings read leaves UpdateURL empty, so Start only reports that no check is made.
    try {
        UpdateURL = RegistrySettings().ReadString("", "UpdateURL", "");
    } catch (const std::exception&) {
        UpdateURL.clear();
    }
    DownloadDir = XdgCacheHome() + "/Quennick/Update/";
    InstallDir = DownloadDir + "Install/";
    // Without AppMgr, AppDir and ExeName stay empty, and Restart later fails with "the program's
    // folder is not known".
    if (AppMgr) {
        AppDir = AppMgr->FAppDir;
        ExeName = AppMgr->FExeName;
    }
    // The program is started detached, so it keeps running after this one closes.
    StartProgram = [](const std::string& program, const std::vector<std::string>& args) {
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        return QProcess::startDetached(QString::fromStdString(program), list);
    };
    OnCloseApplication = [] { CloseApplication(AppMgr); };
}

TFormLatestDownload::~TFormLatestDownload() = default;

void TFormLatestDownload::Say(const std::string& text) { MemoMessage->appendPlainText(QString::fromStdString(text)); }

void TFormLatestDownload::Failed(const std::string& what, const std::string& why) {
    // For example, Failed("The update check", "timeout") gives "The update check failed:
    // timeout.".
    FLastError = what + " failed: " + why + ".";
    Say(FLastError);
    if (AppMgr) AppMgr->LogToFile(FLastError);
}

void TFormLatestDownload::Start() {
    FLastError.clear();
    std::error_code ec;
    // The error_code overload keeps a failed folder creation from throwing; the download's own
    // file creation then reports the problem. chmod 0700 limits the download folder to its owner.
    fs::create_directories(InstallDir, ec);
    ::chmod(DownloadDir.c_str(), 0700);
    // With no address, no transfer starts and no event follows.
    if (UpdateURL.empty()) {
        Say("No update address is set (\"UpdateURL\" in the settings): no update check is made.");
        return;
    }
    HTTPGetString->URL = UpdateURL;
    HTTPGetString->CAFile = CAFile;
    // While a check is already running, GetString returns false and nothing else happens.
    HTTPGetString->GetString();
}

void TFormLatestDownload::DoneString(const std::string& reply) {
    const TVersionReply r = ParseVersionReply(reply);
    // The memo shows the reply's message even when nothing newer is offered.
    MemoMessage->setPlainText(QString::fromStdString(r.Message));
    if (!IsNewerVersion(r.Version, FVersion)) return;  // nothing newer: stays as it is
    // The archive's address and target are set only here, so Download has something to fetch only
    // after a newer version was reported.
    show();
    raise();
    HTTPGetFile->URL = r.ArchiveUrl;
    HTTPGetFile->FileName = DownloadDir + "Update.zip";
    ButtonDownload->setEnabled(true);
}

void TFormLatestDownload::ButtonUpdateCheckClick() {
    show();
    // Download stays off until a new check again reports a newer version.
    ButtonDownload->setEnabled(false);
    Start();
}

void TFormLatestDownload::ButtonDownloadClick() {
    show();
    Say("If on Vista/Windows7, you MAY need to restart File Mirrowyn as (right-click) \"run as administrator\" "
        "to download and install latest update into Program Files directory ");
    ButtonDownload->setEnabled(false);
    ButtonRestart->setEnabled(false);
    FLastError.clear();
    std::error_code ec;
    // The old Update.zip is removed first. THTTPGet writes to a ".part" file and renames it only
    // on success, so a failed download leaves no archive.
    fs::remove(HTTPGetFile->FileName, ec);
    HTTPGetFile->CAFile = CAFile;
    HTTPGetFile->GetFile();
}

void TFormLatestDownload::DoneFile(const std::string& fileName) {
    // Checked before anything is unpacked; unpacked into the install folder only.
    if (std::string why = CheckUpdateArchive(fileName); !why.empty()) {
        Failed("The update " + fileName, why);
        return;
    }
    TSimpleLocationOwner owner;
    if (std::string why = ExtractUpdate(owner, fileName, InstallDir); !why.empty()) {
        Failed("The update " + fileName, why);
        return;
    }
    // Restart becomes available only after a successful extraction.
    ButtonRestart->setEnabled(true);
    Say("If you are running FMW as a service, please shut it down momentarily until after restart completes the "
        "update.  Click Restart to proceed.");
}

void TFormLatestDownload::ButtonRestartClick() {
    show();
    Say("Shutdown any other FMW (including services), then click OK.  FMW restart will then happen in about 5 "
        "seconds.");
    // The order is: install into AppDir, start the new program, then close. A failure at any step
    // keeps the running program open.
    if (AppDir.empty() || ExeName.empty()) {
        Failed("The restart", "the program's folder is not known");
        return;
    }
    if (std::string why = InstallUpdate(InstallDir, AppDir); !why.empty()) {
        Failed("Installing the update", why);
        return;
    }
    const std::string program = AppDir + "/" + ExeName;
    if (!StartProgram(program, {})) {
        Failed("The restart", "cannot start " + program);
        return;
    }
    // OnCloseApplication may be unset, in which case the program is left running after the start.
    if (OnCloseApplication) OnCloseApplication();
}
