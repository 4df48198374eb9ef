/*
 * Asks FTP login and certificate questions on a terminal. The constructor picks standard input
 * with standard error, or else the process's /dev/tty for both. ReadLine does the
 * question-and-answer work for AskLogin and TrustCertificate. With neither, FIn stays null and
 * both questions answer false without printing.
 */
#include "cli/FtpLoginPrompt.h"

#include <termios.h>
#include <unistd.h>

TTerminalFtpLogin::TTerminalFtpLogin() {
    if (::isatty(0) == 1) {
        FIn = stdin;
        FOut = stderr;
    } else if (std::FILE* tty = std::fopen("/dev/tty", "r+")) {
        // FTty marks the one stream this object opened, which the destructor closes; stdin and
        // stderr are never closed.
        FIn = FOut = FTty = tty;
    }
}

TTerminalFtpLogin::~TTerminalFtpLogin() {
    if (FTty) std::fclose(FTty);
}

bool TTerminalFtpLogin::ReadLine(const std::string& question, bool secret, std::string& line) {
    std::fputs(question.c_str(), FOut);
    std::fflush(FOut);
    termios saved{};
    const int fd = ::fileno(FIn);
    // Echo is turned off only for secrets, and only when the terminal settings can be read; the
    // saved settings are put back after the line.
    const bool hide = secret && ::tcgetattr(fd, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    line.clear();
    int c;
    // Reading stops at a newline or at end of input; characters past 4096 are read but dropped.
    while ((c = std::fgetc(FIn)) != EOF && c != '\n')
        if (line.size() < 4096) line += static_cast<char>(c);
    if (hide) {
        ::tcsetattr(fd, TCSANOW, &saved);
        std::fputs("\n", FOut);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A trailing carriage return has been dropped; the answer counts unless input ended with
    // nothing typed.
    return c != EOF || !line.empty();
}

bool TTerminalFtpLogin::AskLogin(TFtpLoginData& data, const std::string& error) {
    if (!FIn) return false;
    std::fprintf(FOut, "quennick: the login to %s failed: %s\n", data.Server.c_str(), error.c_str());
    std::string user, password;
    if (!ReadLine("User name for " + data.Server + (data.UserName.empty() ? "" : " [" + data.UserName + "]") + ": ",
                  false, user))
        return false;
    // An empty answer keeps the user name shown in brackets.
    if (!user.empty()) data.UserName = user;
    if (!ReadLine("Password for " + data.UserName + "@" + data.Server + ": ", true, password)) return false;
    data.Password = password;
    data.Anonymous = data.UserName == "anonymous";
    return true;
}

bool TTerminalFtpLogin::TrustCertificate(const TFtpCertificate& c) {
    if (!FIn) return false;
    std::fprintf(FOut,
                 "quennick: the certificate of %s could not be verified: %s\n"
                 "  subject:  %s\n  issuer:   %s\n  SHA-256:  %s\n",
                 c.Host.c_str(), c.Reason.c_str(), c.Subject.c_str(), c.Issuer.c_str(), c.Fingerprint.c_str());
    std::string answer;
    if (!ReadLine("Trust this certificate for " + c.Host + " from now on? [y/N] ", false, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}
