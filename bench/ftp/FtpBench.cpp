// The FTP client as a command for the FTP benchmark: logs in, moves files, prints the time.
//   ftp_bench_client --port P --user U --password W [--tls --cafile F] [--active] [--no-flush] OPERATION
//   get REMOTE LOCAL | put LOCAL REMOTE | mget REMOTEDIR LOCALDIR | mput LOCALDIR REMOTEDIR
// mget lists the folder and downloads every file of it; mput uploads every file of a folder.
#include "ftp/QNFtpClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ftp_bench_client --port P --user U --password W [--tls --cafile F] [--active] "
                         "get|put|mget|mput A B\n");
    return 2;
}

bool Fail(const TQNFtpClient& c, const std::string& what) {
    std::fprintf(stderr, "ftp_bench_client: %s: %s\n", what.c_str(), c.ErrorMessage().c_str());
    return false;
}

bool Run(TQNFtpClient& c, const std::string& op, const std::string& a, const std::string& b) {
    if (op == "get") return c.Download(a, b) || Fail(c, "get " + a);
    if (op == "put") return c.Upload(a, b) || Fail(c, "put " + a);
    if (op == "mget") {
        if (!c.ListDir(a)) return Fail(c, "list " + a);
        const TQNStringList& names = c.ListingCache().GetSection(c.DirectoryKey(c.CurrentDirectory()) + ":Names");
        for (int i = 0; i < names.Count(); ++i)
            if (!c.Download(names[i], b + "/" + names[i])) return Fail(c, "get " + names[i]);
        return true;
    }
    if (op == "mput") {
        if (!c.ChangeDir(b)) return Fail(c, "cd " + b);
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(a)) files.push_back(e.path().filename().string());
        for (const auto& f : files)
            if (!c.Upload(a + "/" + f, f)) return Fail(c, "put " + f);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    TQNFtpClient c;
    c.HostName = "127.0.0.1";
    c.Tls = TFtpTlsMode::Plain;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port") c.Port = next();
        else if (a == "--user") c.UserName = next();
        else if (a == "--password") c.PassWord = next();
        else if (a == "--tls") c.Tls = TFtpTlsMode::Require;
        else if (a == "--cafile") c.CAFile = next();
        else if (a == "--active") c.DataMode = TFtpDataMode::Active;
        else if (a == "--no-flush") c.FlushDownloads = false;
        else rest.push_back(a);
    }
    if (rest.size() != 3) return Usage();
    const auto start = std::chrono::steady_clock::now();
    if (!c.Login()) return Fail(c, "login"), 1;
    const bool ok = Run(c, rest[0], rest[1], rest[2]);
    c.Logout();
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok ? 0 : 1;
}
