// The FTP client against real servers on 127.0.0.1: pyftpdlib (MLSD or LIST, passive or
// active, plain or TLS), vsftpd (TLS whose data connections must resume the control
// connection's session), and a server that misbehaves on purpose.
#include "ftp/FtpSites.h"
#include "ftp/QNFtpClient.h"

#include "support/FtpServers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using qntest::TPyFtpOptions;
using qntest::TPyFtpServer;
using qntest::TVsftpdOptions;
using qntest::TVsftpdServer;

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed, so one seed always yields the same
// content. Each byte is the low 8 bits of one generator output, so any byte value, zero and line
// breaks included, can occur, which makes a text-mode conversion or a truncation visible in a byte
// compare.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The names in a local folder.
std::vector<std::string> NamesIn(const std::string& folder) {
    // directory_iterator yields entries in no fixed order, so the names are sorted before callers
    // compare them with literal vectors.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Holds one client set up for a test server and appends each OnLog text to Logged, so scenarios
// can assert on warnings the client reports while an operation still succeeds.
struct TClientFor {
    TQNFtpClient Client;
    std::vector<std::string> Logged;
    // Port is handed over as a string; timeout goes straight to Client.Timeout, and the
    // hostile-server test passes 2 so stalling scenarios fail quickly instead of waiting 20.
    explicit TClientFor(const qntest::TFtpServer& server, int timeout = 20) {
        Client.HostName = server.Host();
        Client.Port = std::to_string(server.Port());
        Client.UserName = server.User();
        Client.PassWord = server.Password();
        Client.Timeout = timeout;
        // The callback captures this, so a TClientFor has to stay where it was built; a copy or
        // move would leave the callback writing into the old object's Logged.
        Client.OnLog = [this](const std::string& t) { Logged.push_back(t); };
    }
    // Reads one stored value, such as "Bytes", "IsDir", "Precision" or "Modify", of a listed entry
    // under the key the client derives from dir, so it reflects only what a ListDir of that folder
    // put into the cache.
    std::string Data(const std::string& dir, const std::string& name, const std::string& value) {
        return Client.ListedData(Client.DirectoryKey(dir), name).Values(value);
    }
    std::vector<std::string> Names(const std::string& dir) {
        // A listed folder's names live in the listing cache section named by its directory key
        // plus ":Names"; this copies them in cache order into a vector for whole-list comparisons.
        const TQNStringList& l = Client.ListingCache().GetSection(Client.DirectoryKey(dir) + ":Names");
        std::vector<std::string> out;
        for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
        return out;
    }
};

// Runs one upload, list, stat, download, rename and delete sequence against each server kind and
// mode. Each case starts its own server, so no remote state carries over, while the local folder
// and payload are shared.
TEST(FtpClient, EveryServerAndModeListsTransfersRenamesAndDeletes) {
    enum TKind { Py, Vs };
    struct TCase {
        const char* Name;
        TKind Kind;
        TPyFtpOptions Py;
        bool VsPlain;
        TFtpDataMode Mode;
        bool Exact;  // MLSD listings
    };
    // Designated initializers set only the TPyFtpOptions that differ from the defaults. The vsftpd
    // cases pass {} there because only VsPlain is read for them, and "active only" turns passive
    // off on the server, so the client must use Active mode.
    const TCase cases[] = {
        {"pyftpdlib, passive, MLSD", Py, {}, false, TFtpDataMode::Passive, true},
        {"pyftpdlib, passive, LIST only", Py, {.NoMlsd = true}, false, TFtpDataMode::Passive, false},
        {"pyftpdlib, active only", Py, {.NoPassive = true}, false, TFtpDataMode::Active, true},
        {"pyftpdlib, TLS", Py, {.Tls = true, .TlsRequired = true}, false, TFtpDataMode::Passive, true},
        {"pyftpdlib over IPv6, passive", Py, {.Host = "::1"}, false, TFtpDataMode::Passive, true},
        {"pyftpdlib over IPv6, active", Py, {.Host = "::1"}, false, TFtpDataMode::Active, true},
        {"vsftpd, TLS with session reuse, passive", Vs, {}, false, TFtpDataMode::Passive, false},
        {"vsftpd, TLS with session reuse, active", Vs, {}, false, TFtpDataMode::Active, false},
        {"vsftpd, plain", Vs, {}, true, TFtpDataMode::Passive, false},
    };
    qntest::TTempDir local("ftpclient");
    // 3 * 1024 * 1024 + 17 = 3145745 bytes, a size that is not a multiple of a power-of-two
    // buffer, so a lost or doubled last chunk changes the result.
    const std::string payload = RandomBytes(3 * 1024 * 1024 + 17, 7);
    qntest::WriteFile(local / "up.bin", payload);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<qntest::TFtpServer> server;
        if (c.Kind == Py) server = std::make_unique<TPyFtpServer>(c.Py);
        else server = std::make_unique<TVsftpdServer>(TVsftpdOptions{.Plain = c.VsPlain});
        // A server that cannot be started here reports a SkipReason; the case is printed and
        // skipped rather than failed.
        if (!server->SkipReason().empty()) {
            std::printf("skipped: %s\n", server->SkipReason().c_str());
            continue;
        }
        ASSERT_TRUE(server->Started()) << server->Error();
        // pyftpdlib serves from its root, while the vsftpd cases work inside its writable folder.
        // onDisk maps that remote folder onto the server's local root so uploads can be checked on
        // disk directly.
        const std::string dir = c.Kind == Py ? "/" : TVsftpdServer::WritableFolder();
        const std::string onDisk = server->Root() + dir;

        TClientFor t(*server);
        TQNFtpClient& ftp = t.Client;
        ftp.DataMode = c.Mode;
        ftp.CAFile = server->CertFile();  // the test's own certificate authority
        ASSERT_TRUE(ftp.Login()) << ftp.ErrorMessage() << server->Log();
        // Encryption must be on exactly when the server has a certificate, so TLS is used whenever
        // it is offered and not otherwise.
        EXPECT_EQ(ftp.Encrypted(), !server->CertFile().empty());
        ASSERT_TRUE(ftp.ChangeDir(dir)) << ftp.ErrorMessage();
        // The remote name is relative to the folder ChangeDir selected. Comparing the stored file
        // with the payload byte for byte catches conversion or truncation.
        ASSERT_TRUE(ftp.Upload(local / "up.bin", "up.bin")) << ftp.ErrorMessage() << server->Log();
        EXPECT_EQ(qntest::ReadFile(onDisk + "/up.bin"), payload);
        ASSERT_TRUE(ftp.MakeDir("sub")) << ftp.ErrorMessage();

        ASSERT_TRUE(ftp.ListDir()) << ftp.ErrorMessage();
        EXPECT_EQ(t.Names(dir), (std::vector<std::string>{"sub", "up.bin"})) << server->Log();
        // Listed sizes are compared as decimal strings, since the cache stores its values as text.
        EXPECT_EQ(t.Data(dir, "up.bin", "Bytes"), std::to_string(payload.size()));
        EXPECT_EQ(t.Data(dir, "sub", "IsDir"), "1");
        // Only the exact MLSD cases are checked for Precision and Modify. Modify is compared with
        // time(nullptr) in seconds, with 600 seconds of tolerance for clock differences.
        if (c.Exact) {
            EXPECT_EQ(t.Data(dir, "up.bin", "Precision"), "Exact");
            const int64_t modify = std::stoll(t.Data(dir, "up.bin", "Modify"));
            EXPECT_NEAR(static_cast<double>(modify), static_cast<double>(::time(nullptr)), 600);
        }
        EXPECT_EQ(ftp.RemoteFileSize("up.bin"), static_cast<int64_t>(payload.size()));
        ASSERT_TRUE(ftp.RemoteFileTime("up.bin")) << ftp.ErrorMessage();

        // The download goes into a fresh subfolder so that NamesIn can show that only the final
        // file is there, with no temporary name left, both after this download and after the
        // failed one below.
        fs::create_directory(local / "in");
        ASSERT_TRUE(ftp.Download("up.bin", local / "in/copy.bin")) << ftp.ErrorMessage();
        EXPECT_EQ(qntest::ReadFile(local / "in/copy.bin"), payload);
        EXPECT_EQ(NamesIn(local / "in"), std::vector<std::string>{"copy.bin"});  // no temporary left

        // Renaming into "sub/moved.bin" moves the file across folders. Deleting it and then
        // removing "sub" must leave the served folder empty on disk.
        ASSERT_TRUE(ftp.RenameRemote("up.bin", "sub/moved.bin")) << ftp.ErrorMessage();
        ASSERT_TRUE(ftp.DeleteRemoteFile("sub/moved.bin")) << ftp.ErrorMessage();
        ASSERT_TRUE(ftp.RemoveDir("sub")) << ftp.ErrorMessage();
        EXPECT_TRUE(fs::is_empty(onDisk));
        // Downloading a missing file must fail with a 5xx status, create nothing locally, and
        // leave the control connection usable.
        EXPECT_FALSE(ftp.Download("gone.bin", local / "in/gone.bin"));
        EXPECT_GE(ftp.StatusCode(), 500) << ftp.ErrorMessage();
        EXPECT_EQ(NamesIn(local / "in"), std::vector<std::string>{"copy.bin"});
        EXPECT_TRUE(ftp.IsConnected()) << ftp.ErrorMessage();
        // After Logout, Connected() is false. "in" is then removed so the next case starts with an
        // empty download folder.
        EXPECT_TRUE(ftp.Logout());
        EXPECT_FALSE(ftp.Connected());
        fs::remove_all(local / "in");
    }
}

TEST(FtpClient, CertificatesAreTrustedOnlyWhenVerifiedOrAccepted) {
    TPyFtpServer tls({.Tls = true});
    QN_REQUIRE_FTP_SERVER(tls);
    {
        // Unknown to the system's store and nobody to ask: refused, with the fingerprint.
        TClientFor t(tls);
        // Without CAFile and without a callback, the unknown certificate is refused. The error
        // names the fingerprint, and the connection is closed.
        EXPECT_FALSE(t.Client.Login());
        EXPECT_NE(t.Client.ErrorMessage().find("could not be verified"), std::string::npos) << t.Client.ErrorMessage();
        EXPECT_NE(t.Client.ErrorMessage().find("SHA-256 fingerprint"), std::string::npos);
        EXPECT_FALSE(t.Client.Connected());
    }
    std::set<std::string> trusted;
    {
        TClientFor t(tls);
        int asked = 0;
        // The callback returns true to accept. The client then records the fingerprint in
        // TrustedFingerprints, which is copied out for the next block.
        t.Client.OnUntrustedCertificate = [&](const TFtpCertificate& c) {
            ++asked;
            EXPECT_NE(c.Subject.find("localhost"), std::string::npos);
            return true;
        };
        ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(t.Client.ListDir());
        trusted = t.Client.TrustedFingerprints;
        EXPECT_EQ(trusted.size(), 1u);
    }
    {
        // Trusted once: not asked again for this site.
        TClientFor t(tls);
        // Seeding the fingerprint from the earlier session lets Login succeed even though the
        // callback would refuse, so a stored fingerprint is matched before anyone is asked.
        t.Client.TrustedFingerprints = trusted;
        t.Client.OnUntrustedCertificate = [](const TFtpCertificate&) { return false; };
        EXPECT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
    }
    {
        TClientFor t(tls);
        // The server offers TLS but does not require it here, so Plain mode logs in unencrypted.
        t.Client.Tls = TFtpTlsMode::Plain;
        ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
        EXPECT_FALSE(t.Client.Encrypted());
    }
    TPyFtpServer plain;
    QN_REQUIRE_FTP_SERVER(plain);
    TClientFor t(plain);
    // One client is used for both logins. Require fails against a server without TLS, and the
    // following IfOffered login on that same object falls back to plain.
    t.Client.Tls = TFtpTlsMode::Require;
    EXPECT_FALSE(t.Client.Login());
    EXPECT_NE(t.Client.ErrorMessage().find("offers no TLS"), std::string::npos) << t.Client.ErrorMessage();
    t.Client.Tls = TFtpTlsMode::IfOffered;
    EXPECT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
    EXPECT_FALSE(t.Client.Encrypted());
}

// Each scenario gets its own misbehaving server, a 2-second timeout, TLS turned off, and a fresh
// temporary folder whose emptiness proves no partial file is left behind.
TEST(FtpClient, HostileServersEndInErrorsAndLeaveNothingBehind) {
    struct TCase {
        const char* Scenario;
        std::function<void(TClientFor& t, const std::string& local)> Check;
    };
    // Shared check for the three transfer failures: login works, downloading big.bin fails with
    // the expected text, and the local folder stays empty.
    auto noDownload = [](TClientFor& t, const std::string& local, const char* expected) {
        ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
        EXPECT_FALSE(t.Client.Download("big.bin", local + "/big.bin"));
        EXPECT_NE(t.Client.ErrorMessage().find(expected), std::string::npos) << t.Client.ErrorMessage();
        EXPECT_TRUE(fs::is_empty(local)) << "a partial download was left";
    };
    const TCase cases[] = {
        {"endless-reply",
         [](TClientFor& t, const std::string&) {
             // "reply of more than" does not occur inside "reply line of more than", so this case
             // and the next each prove which reply limit stopped the login.
             EXPECT_FALSE(t.Client.Login());
             EXPECT_NE(t.Client.ErrorMessage().find("reply of more than"), std::string::npos) << t.Client.ErrorMessage();
         }},
        {"long-line",
         [](TClientFor& t, const std::string&) {
             EXPECT_FALSE(t.Client.Login());
             EXPECT_NE(t.Client.ErrorMessage().find("reply line of more than"), std::string::npos)
                 << t.Client.ErrorMessage();
         }},
        {"pasv-elsewhere",
         [](TClientFor& t, const std::string&) {
             ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
             ASSERT_TRUE(t.Client.ListDir()) << t.Client.ErrorMessage();
             ASSERT_EQ(t.Logged.size(), 1u);
             EXPECT_NE(t.Logged[0].find("named 10.1.2.3"), std::string::npos) << t.Logged[0];
             EXPECT_NE(t.Logged[0].find("127.0.0.1"), std::string::npos) << t.Logged[0];
         }},
        {"bad-names",
         [](TClientFor& t, const std::string&) {
             // Only good.txt reaches the name cache, and the dropped names are reported in at
             // least four log lines.
             ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
             ASSERT_TRUE(t.Client.ListDir()) << t.Client.ErrorMessage();
             EXPECT_EQ(t.Names("/"), std::vector<std::string>{"good.txt"});
             EXPECT_GE(t.Logged.size(), 4u);
         }},
        {"huge-size",
         [](TClientFor& t, const std::string&) {
             // RemoteFileSize returns an int64_t, so EXPECT_FALSE here means 0. huge3.bin is
             // accepted at INT64_MAX, while huge1.bin and huge2.bin are rejected, and the listing
             // stores no Bytes value for huge1.bin.
             ASSERT_TRUE(t.Client.Login()) << t.Client.ErrorMessage();
             EXPECT_EQ(t.Client.RemoteFileSize("huge3.bin"), INT64_MAX);
             EXPECT_FALSE(t.Client.RemoteFileSize("huge1.bin"));
             EXPECT_FALSE(t.Client.RemoteFileSize("huge2.bin"));
             ASSERT_TRUE(t.Client.ListDir()) << t.Client.ErrorMessage();
             EXPECT_EQ(t.Data("/", "huge1.bin", "Bytes"), "");
             EXPECT_EQ(t.Data("/", "huge3.bin", "Bytes"), std::to_string(INT64_MAX));
         }},
        {"data-never-connects",
         [&](TClientFor& t, const std::string& local) { noDownload(t, local, "Unable to establish data connection"); }},
        {"stall-mid-transfer",
         [&](TClientFor& t, const std::string& local) { noDownload(t, local, "426 Timeout"); }},
        {"drop-mid-transfer", [&](TClientFor& t, const std::string& local) { noDownload(t, local, "426"); }},
        {"drop-control",
         [](TClientFor& t, const std::string&) {
             // The server goes right after its "230": the login ends in the error.
             EXPECT_FALSE(t.Client.Login());
             EXPECT_NE(t.Client.ErrorMessage().find("Control connection closed"), std::string::npos)
                 << t.Client.ErrorMessage();
             EXPECT_FALSE(t.Client.IsConnected());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scenario);
        // The scenario string selects the server's behaviour.
        qntest::THostileFtpServer server(c.Scenario);
        QN_REQUIRE_FTP_SERVER(server);
        qntest::TTempDir local("ftphostile");
        TClientFor t(server, 2);
        t.Client.Tls = TFtpTlsMode::Plain;
        c.Check(t, local.Path());
    }
}

TEST(FtpClient, NamesNeverCarryACommandAndTransfersCanBeAborted) {
    TPyFtpServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::WriteFile(server.Root() + "/victim.txt", "keep me");
    // 8 << 20 is 8 MiB, big enough for progress to be reported more than once, so aborting on the
    // second report lands mid-transfer.
    qntest::WriteFile(server.Root() + "/big.bin", RandomBytes(8 << 20, 3));
    fs::create_directory(server.Root() + "/empty");
    fs::create_directory(server.Root() + "/listed");
    qntest::WriteFile(server.Root() + "/listed/a.txt", "a");
    qntest::TTempDir local("ftpabort");
    TClientFor t(server);
    TQNFtpClient& ftp = t.Client;
    ASSERT_TRUE(ftp.Login()) << ftp.ErrorMessage();

    for (const std::string& name :
         {std::string("x\r\nDELE victim.txt"), std::string("x\nDELE victim.txt"), std::string("x\0DELE victim.txt", 17)}) {
        // Each name must be refused with a "line break" error. victim.txt still holding "keep me"
        // afterwards proves no smuggled DELE reached the server.
        EXPECT_FALSE(ftp.DeleteRemoteFile(name));
        EXPECT_NE(ftp.ErrorMessage().find("line break"), std::string::npos) << ftp.ErrorMessage();
        EXPECT_FALSE(ftp.Download(name, local / "x"));
    }
    EXPECT_EQ(qntest::ReadFile(server.Root() + "/victim.txt"), "keep me");

    int progress = 0;
    // progress counts callback calls; abort is set only on the second call.
    ftp.OnProgress = [&](int64_t, bool& abort) { abort = ++progress == 2; };
    EXPECT_FALSE(ftp.Download("big.bin", local / "big.bin"));
    // An aborted download reports "426 Operation aborted.", removes the partial file, and keeps
    // the session. Once the callback is cleared, the same download completes with all 8 MiB.
    EXPECT_EQ(ftp.ErrorMessage(), "426 Operation aborted.");
    EXPECT_TRUE(fs::is_empty(local.Path()));
    ftp.OnProgress = nullptr;
    EXPECT_TRUE(ftp.IsConnected()) << ftp.ErrorMessage();
    ASSERT_TRUE(ftp.Download("big.bin", local / "big.bin")) << ftp.ErrorMessage();
    EXPECT_EQ(fs::file_size(local / "big.bin"), 8u << 20);

    // The listing cache: an empty folder has an empty name list; ".." is never listed; a
    // renamed folder takes its cached names along.
    ASSERT_TRUE(ftp.ListDir("/empty")) << ftp.ErrorMessage();
    // Even an empty folder gets a Names section, so "listed and empty" is distinguishable from
    // "never listed".
    EXPECT_TRUE(t.Names("/empty").empty());
    EXPECT_TRUE(ftp.ListingCache().SectionExists(ftp.DirectoryKey("/empty") + ":Names"));
    ASSERT_TRUE(ftp.ListDir("/listed"));
    EXPECT_TRUE(ftp.CachedNameExists("a.txt"));
    ASSERT_TRUE(ftp.ChangeDir("/"));
    // Renaming the folder carries its cached names over to the new key and clears them from the
    // old one.
    ASSERT_TRUE(ftp.RenameRemote("listed", "renamed")) << ftp.ErrorMessage();
    EXPECT_EQ(t.Names("/renamed"), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(t.Names("/listed").empty());
}

// Answers the login dialog from a script.
class TScriptedLogin : public IFtpLoginPrompt {
public:
    // Answers are consumed front first, one per AskLogin call. Errors keeps the error text each
    // call received, and Status keeps each status line.
    std::vector<TFtpLoginData> Answers;
    std::vector<std::string> Errors, Status;
    // An empty queue returns false, which ends the login as cancelled.
    bool AskLogin(TFtpLoginData& data, const std::string& error) override {
        Errors.push_back(error);
        if (Answers.empty()) return false;
        data = Answers.front();
        Answers.erase(Answers.begin());
        return true;
    }
    // Always refuses, so no certificate is ever trusted through this prompt.
    bool TrustCertificate(const TFtpCertificate&) override { return false; }
    void ShowStatus(const std::string& text) override { Status.push_back(text); }
};

TEST(FtpClient, LoginAsksUntilItSucceedsAndSavesTheSite) {
    TPyFtpServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::TTempDir dir("ftplogin");
    auto sites = OpenFtpSites(dir.Path());
    TScriptedLogin prompt;
    {
        TClientFor t(server);
        t.Client.PassWord = "wrong";
        // With false after the prompt, the failed login does not call AskLogin; only a status line
        // is shown.
        EXPECT_FALSE(FtpLogin(t.Client, &prompt, false, sites.get(), dir / "none"));
        EXPECT_EQ(prompt.Status.back(), "Could not connect to FTP 127.0.0.1");
        EXPECT_TRUE(prompt.Errors.empty());  // nobody was asked

        // The first scripted answer is still wrong and the second is right. The second ask's error
        // containing "530" shows that the previous failure reply is passed to the next ask.
        prompt.Answers = {{"127.0.0.1", server.User(), "still wrong", "", false},
                          {"127.0.0.1", server.User(), server.Password(), "", false}};
        EXPECT_TRUE(FtpLogin(t.Client, &prompt, true, sites.get(), dir / "none")) << t.Client.ErrorMessage();
        ASSERT_EQ(prompt.Errors.size(), 2u);
        EXPECT_NE(prompt.Errors[1].find("530"), std::string::npos) << prompt.Errors[1];
        // A fresh client loaded from the stored site gets the password that worked, so the
        // successful login was saved under host and user.
        TQNFtpClient again;
        ApplyFtpSite(again, ReadFtpSite(*sites, "127.0.0.1", server.User()), *sites);
        EXPECT_EQ(again.PassWord, server.Password());
    }
    {
        // No password: ~/.netrc has it.
        qntest::WriteFile(dir / "netrc", "machine 127.0.0.1 login " + server.User() + " password " + server.Password() + "\n");
        TClientFor t(server);
        t.Client.PassWord.clear();
        EXPECT_TRUE(FtpLogin(t.Client, nullptr, false, nullptr, dir / "netrc")) << t.Client.ErrorMessage();
    }
}

}  // namespace
