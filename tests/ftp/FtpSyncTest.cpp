// "quennick sync" with FTP folders: the real program against real servers on 127.0.0.1
// (pyftpdlib with MLSD, pyftpdlib with LIST only, vsftpd, which lists like "ls" and offers
// MDTM): a folder to the server and back equal, re-syncs that do nothing, changes copied
// whatever the listing's precision (a change within the same minute included), files changed
// on the server kept before they are replaced or deleted, and a kill in the middle of an
// upload that leaves nothing under the file's name.
#include "support/ChildProcess.h"
#include "support/FtpServers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <map>
#include <memory>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// A quennick command with no input and no terminal (nobody to ask), HOME in Home.
class TQuennick {
public:
    TQuennick(const std::vector<std::string>& args, const std::string& home)
        : FChild(Argv(args), Options(home)) {}
    pid_t Pid() const { return FChild.Pid(); }
    void Signal(int sig) { FChild.Signal(sig); }
    TRun Finish() {
        TRun r;
        const std::optional<int> code = FChild.Wait(std::chrono::seconds(240));
        if (!code) {
            ADD_FAILURE() << "quennick did not finish";
            return r;
        }
        r.Code = *code;
        r.Out = qntest::ReadFile(FDir / "out");
        r.Err = qntest::ReadFile(FDir / "err");
        return r;
    }

private:
    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{QN_QUENNICK};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    qntest::TChildOptions Options(const std::string& home) const {
        qntest::TChildOptions o;
        o.OutputFile = FDir / "out";
        o.ErrorFile = FDir / "err";
        o.NoInput = true;
        o.NewSession = true;
        o.Env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config"};
        return o;
    }
    qntest::TTempDir FDir{"qnftpsync"};
    qntest::TChildProcess FChild;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes Data to Path (folders made) dated Mtime (seconds since 1970), keeping the file's
// owner where it is there already.
void Put(const std::string& path, const std::string& data, time_t mtime) {
    fs::create_directories(fs::path(path).parent_path());
    qntest::WriteFile(path, data);
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

// Every file below Root with its bytes, and every folder as "/".
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "/" : qntest::ReadFile(e.path());
    }
    return out;
}

// The counts of a run's summary.
int Count(const TRun& r, const std::string& what) {
    const size_t at = r.Out.find(" " + what);
    if (at == std::string::npos) return -1;
    const size_t start = r.Out.rfind('\n', at) + 1;
    return std::stoi(r.Out.substr(start, at - start));
}

enum class TServerKind { PyMlsd, PyList, Vsftpd };

struct TServerCase {
    const char* Name;
    TServerKind Kind;
};

// A server of Kind, the URL of the folder a test may use, and that folder on this disk.
struct TServer {
    std::unique_ptr<qntest::TFtpServer> Server;
    std::string Url, Folder;
};

TServer Start(TServerKind kind) {
    TServer s;
    if (kind == TServerKind::Vsftpd) {
        s.Server = std::make_unique<qntest::TVsftpdServer>(qntest::TVsftpdOptions{.Plain = true});
        if (!s.Server->Started()) return s;
        s.Url = "ftp://anonymous:x@127.0.0.1:" + std::to_string(s.Server->Port()) + "/pub/";
        s.Folder = s.Server->Root() + "/pub/";
    } else {
        s.Server = std::make_unique<qntest::TPyFtpServer>(qntest::TPyFtpOptions{.NoMlsd = kind == TServerKind::PyList});
        if (!s.Server->Started()) return s;
        s.Url = "ftp://tester:secret@127.0.0.1:" + std::to_string(s.Server->Port()) + "/";
        s.Folder = s.Server->Root() + "/";
    }
    return s;
}

class TFtpSync : public ::testing::TestWithParam<TServerCase> {
protected:
    qntest::TTempDir Dir{"ftpsync"};
    std::string Home = Dir / "home";
    TRun Run(const std::vector<std::string>& args) { return TQuennick(args, Home).Finish(); }
    void SetUp() override { fs::create_directories(Home); }
};

TEST_P(TFtpSync, AFolderGoesToTheServerAndBackExactlyAndChangesMadeThereAreKept) {
    TServer s = Start(GetParam().Kind);
    QN_REQUIRE_FTP_SERVER(*s.Server);
    const time_t now = ::time(nullptr);
    // A minute an hour ago (recent: listed with its minute only by "ls"-style servers), a
    // day of two years ago (listed with its day only), and now.
    const time_t recent = (now - 3600) / 60 * 60 + 10, old = now - 2 * 365 * 86400;
    const std::string src = Dir / "src/", back = Dir / "back/";
    Put(src + "a.txt", "alpha", recent);
    Put(src + "old.txt", "from long ago", old);
    Put(src + "empty.txt", "", recent);
    Put(src + "sub/deep/b.bin", std::string(300000, 'b'), recent);
    Put(src + "sub/c.txt", "gamma", now);
    for (int i = 0; i < 40; ++i)  // MDTM goes in batches of 32: two of them for this folder
        Put(src + "many/m" + std::to_string(i) + ".txt", "file " + std::to_string(i), recent + i % 40);
    const std::string dest = s.Url + "backup/", onServer = s.Folder + "backup/";

    // To the server: the tree arrives whole, and the login's settings are the profile's.
    TRun r = Run({"sync", "--add", Dir / "up.fmw", src, dest});
    ASSERT_EQ(r.Code, 0) << r.Err;
    const std::string doc = qntest::ReadFile(Dir / "up.fmw");
    EXPECT_TRUE(Has(doc, "<Profile-0-FTPDestLoginInfo>\r\nServer=127.0.0.1\r\nUserName=" + s.Server->User() +
                             "\r\nPassword=\r\n"))  // the password stays where it was given
        << doc;
    r = Run({"sync", Dir / "up.fmw"});
    ASSERT_EQ(r.Code, 0) << r.Err << r.Out;
    EXPECT_EQ(Count(r, "file(s) synced."), 45) << r.Out;
    EXPECT_EQ(Tree(onServer), Tree(src));

    // And back to another folder.
    ASSERT_EQ(Run({"sync", "--add", Dir / "down.fmw", dest, back}).Code, 0);
    r = Run({"sync", Dir / "down.fmw"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(Tree(back), Tree(src));

    // Nothing changed: both ways, nothing is copied, backed up or deleted.
    for (const char* doc : {"up.fmw", "down.fmw"}) {
        SCOPED_TRACE(doc);
        r = Run({"sync", Dir / doc});
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(Count(r, "file(s) synced."), 0) << r.Out << r.Err;
        EXPECT_EQ(Count(r, "file(s) deleted."), 0) << r.Out;
        EXPECT_EQ(Count(r, "file(s) backed up."), 0) << r.Out;
    }

    // A change on the server within the same minute, same size: the way back sees it.
    Put(onServer + "a.txt", "ALPHA", recent + 17);
    r = Run({"sync", Dir / "down.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 1) << r.Out << r.Err;
    EXPECT_EQ(qntest::ReadFile(back + "a.txt"), "ALPHA");

    // The way up: the server's a.txt is not what the sync left there. Its source did not
    // change: it stays, with a warning. Once the source changes too, it is kept as a backup
    // before it is replaced.
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 0) << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Err, "a.txt changed on the server since the last sync and is kept")) << r.Err;
    EXPECT_EQ(qntest::ReadFile(onServer + "a.txt"), "ALPHA");
    Put(src + "a.txt", "alpha, longer", now);
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 1) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) backed up."), 1) << r.Out << r.Err;
    EXPECT_EQ(qntest::ReadFile(onServer + "a.txt"), "alpha, longer");
    EXPECT_EQ(qntest::ReadFile(onServer + "a Backup (1).txt"), "ALPHA");

    // A file renamed in the source is renamed on the server, not sent again.
    fs::rename(src + "sub/deep/b.bin", src + "sub/deep/renamed.bin");
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) moved."), 1) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) synced."), 0) << r.Out << r.Err;
    EXPECT_EQ(Tree(onServer + "sub/deep/"), Tree(src + "sub/deep/"));

    // A file removed from the source goes from the server; one changed there first is kept
    // as a backup.
    Put(onServer + "sub/c.txt", "GAMMA", now - 7200);
    fs::remove(src + "sub/c.txt");
    fs::remove(src + "old.txt");
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) deleted."), 2) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) backed up."), 1) << r.Out << r.Err;
    EXPECT_FALSE(fs::exists(onServer + "sub/c.txt"));
    EXPECT_FALSE(fs::exists(onServer + "old.txt"));
    EXPECT_EQ(qntest::ReadFile(onServer + "sub/c Backup (1).txt"), "GAMMA");
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 0) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) deleted."), 0) << r.Out;
}

TEST_F(TFtpSync, AFolderMirroredBeforeIsComparedByContentsAndWhatDiffersIsKept) {
    TServer s = Start(TServerKind::PyMlsd);
    QN_REQUIRE_FTP_SERVER(*s.Server);
    // The server holds a copy made by another tool: dated by its upload, one file different.
    const std::string src = Dir / "src/";
    const time_t then = ::time(nullptr) - 86400;
    Put(src + "same.txt", "the same bytes", then);
    Put(src + "other.txt", "the source's", then);
    Put(s.Folder + "mirror/same.txt", "the same bytes", then + 3600);
    Put(s.Folder + "mirror/other.txt", "someone else", then + 3600);
    ASSERT_EQ(Run({"sync", "--add", Dir / "up.fmw", src, s.Url + "mirror/"}).Code, 0);
    TRun r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 1) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) backed up."), 1) << r.Out << r.Err;
    EXPECT_EQ(qntest::ReadFile(s.Folder + "mirror/other.txt"), "the source's");
    EXPECT_EQ(qntest::ReadFile(s.Folder + "mirror/other Backup (1).txt"), "someone else");
    r = Run({"sync", Dir / "up.fmw"});
    EXPECT_EQ(Count(r, "file(s) synced."), 0) << r.Out << r.Err;
    EXPECT_EQ(Count(r, "file(s) backed up."), 0) << r.Out << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Servers, TFtpSync,
                         ::testing::Values(TServerCase{"PyftpdlibMlsd", TServerKind::PyMlsd},
                                           TServerCase{"PyftpdlibListOnly", TServerKind::PyList},
                                           TServerCase{"Vsftpd", TServerKind::Vsftpd}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FtpSyncKill, AnUploadKilledHalfwayLeavesNothingUnderTheFileName) {
    qntest::TPyFtpServer server({.UploadRate = 1 << 20});
    QN_REQUIRE_FTP_SERVER(server);
    qntest::TTempDir dir("ftpkill");
    const std::string home = dir / "home";
    fs::create_directories(home);
    const std::string big(6 << 20, 'x');
    Put(dir / "src/big.bin", big, ::time(nullptr) - 60);
    const std::string site = "ftp://tester:secret@127.0.0.1:" + std::to_string(server.Port()) + "/";
    ASSERT_EQ(TQuennick({"sync", "--add", dir / "up.fmw", dir / "src/", site}, home).Finish().Code, 0);

    TQuennick sync({"sync", dir / "up.fmw"}, home);
    // Killed once part of the file has arrived under its temporary name.
    auto partial = [&] {
        for (const auto& e : fs::directory_iterator(server.Root()))
            if (e.path().filename().string().rfind(".big.bin.qnpart-", 0) == 0 && e.file_size() > (256 << 10))
                return true;
        return false;
    };
    ASSERT_TRUE(qntest::WaitFor(partial, std::chrono::seconds(60))) << server.Log();
    sync.Signal(SIGKILL);
    sync.Finish();
    EXPECT_FALSE(fs::exists(server.Root() + "/big.bin"));

    // The next run completes the copy.
    TRun r = TQuennick({"sync", dir / "up.fmw"}, home).Finish();
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(qntest::ReadFile(server.Root() + "/big.bin"), big);
}

TEST(FtpSyncLogin, AServerThatCannotBeReachedEndsTheRunWithTheReason) {
    qntest::TTempDir dir("ftplogin");
    const std::string home = dir / "home";
    fs::create_directories(home);
    Put(dir / "src/a.txt", "a", ::time(nullptr));
    // --add logs in first: a destination nobody serves is refused.
    TRun r = TQuennick({"sync", "--add", dir / "up.fmw", dir / "src/", "ftp://127.0.0.1:1/x/"}, home).Finish();
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(Has(r.Err, "cannot be reached: Could not connect to FTP 127.0.0.1")) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "up.fmw"));

    // A server gone since: the run ends at its profile, and the profiles after it wait.
    auto server = std::make_unique<qntest::TPyFtpServer>();
    QN_REQUIRE_FTP_SERVER(*server);
    const std::string site = "ftp://tester:secret@127.0.0.1:" + std::to_string(server->Port()) + "/";
    ASSERT_EQ(TQuennick({"sync", "--add", dir / "up.fmw", dir / "src/", site}, home).Finish().Code, 0);
    ASSERT_EQ(TQuennick({"sync", "--add", dir / "up.fmw", dir / "src/", dir / "local/"}, home).Finish().Code, 0);
    server.reset();
    r = TQuennick({"sync", "--batch", dir / "up.fmw"}, home).Finish();
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(Has(r.Err, "Could not connect to FTP 127.0.0.1")) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "local/a.txt"));
}

}  // namespace
