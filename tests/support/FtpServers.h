// Real FTP servers on 127.0.0.1 for the FTP client's tests, each started by the test and
// stopped when its object goes:
//
//   TPyFtpServer       pyftpdlib: one user with every permission; MLSD or only LIST,
//                      passive and/or active, plain or explicit FTPS
//   TVsftpdServer      vsftpd: explicit FTPS whose data connections must resume the control
//                      connection's TLS session (or plain FTP); anonymous login
//   THostileFtpServer  a server that misbehaves in one way (ftp/hostile.py names them)
//
// A test starts with QN_REQUIRE_FTP_SERVER(server): it skips the test when the server
// cannot run on this machine (a program or module missing, vsftpd without root) and fails
// it when the server should have started and did not. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

// Skips the test when Server cannot run here, and fails it when Server did not start.
#define QN_REQUIRE_FTP_SERVER(server)                                              \
    do {                                                                           \
        if (!(server).SkipReason().empty()) GTEST_SKIP() << (server).SkipReason(); \
        ASSERT_TRUE((server).Started()) << (server).Error();                       \
    } while (false)

namespace qntest {

// The folder of the server scripts.
inline std::string FtpScriptDir() {
#ifdef QN_SOURCE_DIR
    return std::string(QN_SOURCE_DIR) + "/tests/support/ftp";
#else
    return (std::filesystem::path(__FILE__).parent_path() / "ftp").string();
#endif
}

// A server process and the folders it works in. Servers are made by the classes below.
class TFtpServer {
public:
    virtual ~TFtpServer() { Stop(); }
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    // It listens on Port().
    bool Started() const { return FPort > 0; }
    // Why the server cannot run on this machine; empty when it can.
    const std::string& SkipReason() const { return FSkipReason; }
    // Why it did not start although it could have; empty when it started.
    const std::string& Error() const { return FError; }

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    // The local folder the server shows as "/" (empty for the hostile server).
    const std::string& Root() const { return FRoot; }
    const std::string& User() const { return FUser; }
    const std::string& Password() const { return FPassword; }
    // The server's self-signed certificate (PEM; CN=localhost, valid for 127.0.0.1 too),
    // for a client to show or trust; empty without TLS.
    const std::string& CertFile() const { return FCertFile; }
    // "ftp://127.0.0.1:PORT" followed by Path (which starts with "/").
    std::string Url(const std::string& path = "/") const {
        const std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
        return "ftp://" + host + ":" + std::to_string(FPort) + path;
    }
    // What the server wrote (its log), for failure messages.
    std::string Log() const {
        std::string log;
        for (const auto& file : FLogFiles)
            if (std::filesystem::exists(file)) log += ReadFile(file);
        return log;
    }
    bool Running() { return FProcess && FProcess->Running(); }

    // Asks the server to end, waits a bounded time, then kills it.
    void Stop() {
        if (!FProcess) return;
        FProcess->Signal(SIGTERM);
        if (!FProcess->Wait(std::chrono::seconds(15))) FProcess->Signal(SIGKILL);
        FProcess->Wait(std::chrono::seconds(15));
        FProcess.reset();
        FPort = 0;
    }

    // The exit code of a script that cannot run on this machine.
    static constexpr int CannotRun = 77;
    static constexpr const char* Python = "/usr/bin/python3";

protected:
    explicit TFtpServer(const std::string& prefix) : FWork(prefix) {
        FLogFiles.push_back(FWork / "server.log");
    }

    // Makes a self-signed certificate in the work folder; false (with the reason set) when
    // it cannot.
    bool MakeCertificate(std::string& certFile, std::string& keyFile) {
        const std::string openssl = "/usr/bin/openssl";
        if (::access(openssl.c_str(), X_OK) != 0) {
            FSkipReason = "openssl is not installed";
            return false;
        }
        certFile = FWork / "cert.pem";
        keyFile = FWork / "key.pem";
        TChildOptions o;
        o.OutputFile = FWork / "openssl.log";
        o.NoInput = true;
        TChildProcess p({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/CN=localhost", "-addext",
                         "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", keyFile,
                         "-out", certFile},
                        o);
        if (p.Wait(std::chrono::seconds(60)) != 0) {
            FError = "openssl could not make a certificate: " + ReadFile(o.OutputFile);
            return false;
        }
        return true;
    }

    // Runs a script of ftp/ under /usr/bin/python3 with Args, then waits until the port
    // file names its port, the script ends, or the bound passes.
    void Launch(const std::string& script, std::vector<std::string> args) {
        if (::access(Python, X_OK) != 0) {
            FSkipReason = std::string(Python) + " is not installed";
            return;
        }
        const std::string portFile = FWork / "port";
        // -I: Debian's interpreter alone, whatever PYTHON* variables the test runs with.
        std::vector<std::string> argv{Python, "-I", FtpScriptDir() + "/" + script};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port-file", portFile});
        TChildOptions o;
        o.OutputFile = FLogFiles.front();
        o.NoInput = true;
        FProcess = std::make_unique<TChildProcess>(argv, o);
        int port = 0;
        WaitFor(
            [&] {
                port = ReadPort(portFile);
                return port > 0 || !FProcess->Running();
            },
            std::chrono::seconds(60));
        if (port > 0) {
            FPort = port;
            return;
        }
        std::optional<int> code;
        if (!FProcess->Running()) code = FProcess->Wait(std::chrono::seconds(1));
        if (code == CannotRun) FSkipReason = script + " cannot run here: " + Log();
        else if (!code) FError = script + " did not listen within 60 s: " + Log();
        else FError = script + " ended with code " + std::to_string(*code) + ": " + Log();
        Stop();
    }

    static int ReadPort(const std::string& file) {
        if (!std::filesystem::exists(file)) return 0;
        try {
            int port = std::stoi(ReadFile(file));
            return port > 0 && port < 65536 ? port : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }

    TTempDir FWork;
    std::unique_ptr<TChildProcess> FProcess;
    std::vector<std::string> FLogFiles;
    std::string FSkipReason, FError;
    std::string FRoot, FUser, FPassword, FCertFile;
    std::string FHost = "127.0.0.1";
    int FPort = 0;
};

struct TPyFtpOptions {
    std::string User = "tester";
    std::string Password = "secret";
    bool NoMlsd = false;       // no MLSD/MLST (nor in FEAT): the client must read LIST
    bool NoPassive = false;    // PASV and EPSV refused
    bool NoActive = false;     // PORT and EPRT refused
    bool Tls = false;          // explicit FTPS (AUTH TLS) offered
    bool TlsRequired = false;  // with Tls: login and data connections without TLS refused
    std::string PassivePorts{};  // "A-B"; empty: any free port
    std::string Host = "127.0.0.1";  // or "::1"
    int UploadRate = 0;        // bytes a second uploads are received at, at most (plain only)
};

// pyftpdlib serving Root() (a fresh folder, readable and writable at any time) to one user
// with every permission (elradfmwMT).
class TPyFtpServer : public TFtpServer {
public:
    explicit TPyFtpServer(const TPyFtpOptions& o = {}) : TFtpServer("pyftpd") {
        FRoot = FWork / "root";
        std::filesystem::create_directory(FRoot);
        FUser = o.User;
        FPassword = o.Password;
        FHost = o.Host;
        std::vector<std::string> args{"--root", FRoot, "--user", FUser, "--password", FPassword, "--host", FHost};
        if (o.NoMlsd) args.push_back("--no-mlsd");
        if (o.NoPassive) args.push_back("--no-passive");
        if (o.NoActive) args.push_back("--no-active");
        if (!o.PassivePorts.empty()) args.insert(args.end(), {"--passive-ports", o.PassivePorts});
        if (o.UploadRate > 0) args.insert(args.end(), {"--upload-rate", std::to_string(o.UploadRate)});
        if (o.Tls) {
            std::string key;
            if (!MakeCertificate(FCertFile, key)) return;
            args.insert(args.end(), {"--tls", FCertFile, "--tls-key", key});
            if (o.TlsRequired) args.push_back("--tls-required");
        }
        Launch("pyftpd.py", args);
    }
};

struct TVsftpdOptions {
    bool Plain = false;        // plain FTP instead of explicit FTPS
    std::string PassivePorts{};  // "A-B"; empty: 20 free ports picked at start
    // Fills the root before the server starts (the server is handed what is there then).
    std::function<void(const std::string& root)> Prepare{};
};

// vsftpd in the foreground. With TLS (the default) logins and data must use TLS and every
// data connection must resume the control connection's TLS session. Login: anonymous (any
// password), jailed in Root(). Root() itself is read-only to the session (vsftpd refuses a
// writable jail); everything below it is the session's: uploads, folders, renames and
// deletes work in WritableFolder() ("/pub") and in whatever Prepare made. Needs root.
class TVsftpdServer : public TFtpServer {
public:
    explicit TVsftpdServer(const TVsftpdOptions& o = {}) : TFtpServer("vsftpd") {
        FRoot = FWork / "root";
        std::filesystem::create_directory(FRoot);
        FUser = "anonymous";
        FPassword = "guest@localhost";
        FLogFiles.push_back(FWork / "vsftpd.log");
        if (::geteuid() != 0) {
            FSkipReason = "vsftpd needs root to jail its sessions";
            return;
        }
        if (o.Prepare) o.Prepare(FRoot);
        std::vector<std::string> args{"--root", FRoot, "--work", FWork.Path()};
        if (o.Plain) args.push_back("--plain");
        else FCertFile = FWork / "cert.pem";
        if (!o.PassivePorts.empty()) args.insert(args.end(), {"--passive-ports", o.PassivePorts});
        Launch("vsftpd.py", args);
    }
    // The folder below Root() that the session may change, as the server names it.
    static std::string WritableFolder() { return "/pub"; }
};

// A misbehaving server: Scenario is one of those ftp/hostile.py lists (endless-reply,
// long-line, pasv-elsewhere, bad-names, huge-size, data-never-connects, stall-mid-transfer,
// drop-mid-transfer, drop-control). Any user and password log in.
class THostileFtpServer : public TFtpServer {
public:
    explicit THostileFtpServer(const std::string& scenario) : TFtpServer("hostile-ftp") {
        FUser = "tester";
        FPassword = "secret";
        Launch("hostile.py", {"--scenario", scenario});
    }
};

}  // namespace qntest
