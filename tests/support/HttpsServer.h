// An HTTPS server on 127.0.0.1 for the update check's tests (https/httpsd.py under
// Python's http.server), started by the test and stopped when its object goes. It serves
// the files of Root() as /files/NAME (with a length), /nolength/NAME and /slow/NAME, with
// a self-signed certificate (CertFile(), CN=localhost, valid for 127.0.0.1) that a client
// is told to trust. It is launched the way the FTP test servers are.
#pragma once

#include "support/FtpServers.h"

namespace qntest {

class THttpsServer : public TFtpServer {
public:
    THttpsServer() : TFtpServer("httpsd") {
        FRoot = FWork / "root";
        std::filesystem::create_directory(FRoot);
        std::string key;
        if (!MakeCertificate(FCertFile, key)) return;
        Launch("../https/httpsd.py", {"--root", FRoot, "--cert", FCertFile, "--key", key});
    }
    // "https://127.0.0.1:PORT" + Path.
    std::string HttpsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Port()) + path; }
};

}  // namespace qntest
