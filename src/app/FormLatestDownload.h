// "Program Update": asks the update address (the setting "UpdateURL" of the framework's
// settings; empty: no check) whether a newer release exists, downloads its archive, checks
// and unpacks it into the install folder, and on "Restart" installs it over the program's
// folder and starts the new program.
//
// Every transfer is HTTPS with the server's certificate verified (THTTPGet). The window
// stays hidden while there is nothing newer and when the check fails (the reason goes to
// the diagnostic log and to LastError); it shows itself when a newer version is offered.
// Nothing in the program's folder changes before "Restart" is pressed. The folders are the
// user's own: DownloadDir = ~/.cache/Quennick/Update/, InstallDir = DownloadDir + "Install/".
#pragma once

#include "app/HTTPGet.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TFormLatestDownload : public QWidget {
    Q_OBJECT
public:
    // Version: the running program's version text.
    explicit TFormLatestDownload(const std::string& version, QWidget* parent = nullptr);
    ~TFormLatestDownload() override;

    // Settings, read from the framework's settings at creation; tests set their own.
    std::string UpdateURL;
    std::string CAFile;  // certificate authorities trusted instead of the system's (tests)
    std::string DownloadDir, InstallDir;
    std::string AppDir, ExeName;  // the program's folder and file name
    // How the new program is started (detached); true when it started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> StartProgram;
    // Ends the program after a restart (CloseApplication by default).
    std::function<void()> OnCloseApplication;

    // Starts the check, as the window does at program start.
    void Start();
    const std::string& LastError() const { return FLastError; }

    // Components.
    QPlainTextEdit* MemoMessage = nullptr;
    QPushButton* ButtonRestart = nullptr;
    QPushButton* ButtonUpdateCheck = nullptr;
    QPushButton* ButtonDownload = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    std::unique_ptr<THTTPGet> HTTPGetString, HTTPGetFile;

    // Event handlers.
    void ButtonRestartClick();
    void ButtonUpdateCheckClick();
    void ButtonDownloadClick();

private:
    void DoneString(const std::string& reply);
    void DoneFile(const std::string& fileName);
    void Failed(const std::string& what, const std::string& why);
    void Say(const std::string& text);
    std::string FVersion;
    std::string FLastError;
};
