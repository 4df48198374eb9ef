// The login questions of FTP locations on the terminal: the user name and the password
// (not echoed) when a login fails, and whether to trust a certificate the system's store
// does not vouch for. Standard input when it is a terminal, else the process's terminal;
// without one nothing is asked, and the login fails with the server's reply.
#pragma once

#include "ftp/FtpSites.h"

#include <cstdio>
#include <string>

class TTerminalFtpLogin : public IFtpLoginPrompt {
public:
    TTerminalFtpLogin();
    ~TTerminalFtpLogin() override;
    TTerminalFtpLogin(const TTerminalFtpLogin&) = delete;
    TTerminalFtpLogin& operator=(const TTerminalFtpLogin&) = delete;

    bool AskLogin(TFtpLoginData& data, const std::string& error) override;
    bool TrustCertificate(const TFtpCertificate& certificate) override;
    void ShowStatus(const std::string&) override {}

private:
    // One line typed at the terminal (without echo when Secret); nullopt at its end.
    bool ReadLine(const std::string& question, bool secret, std::string& line);
    std::FILE* FIn = nullptr;
    std::FILE* FOut = nullptr;
    std::FILE* FTty = nullptr;
};
