// "quennick find" on FTP sites: the real program against pyftpdlib on 127.0.0.1, by name and
// by text, with MLSD and with LIST only, the login from the location, from ~/.netrc, or
// refused with the server's reason where nobody can be asked.
#include "support/ChildProcess.h"
#include "support/FtpServers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// quennick find with Args, no input and no terminal (nobody to ask), Env added.
TRun Find(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    qntest::TTempDir outDir("qnftprun");
    qntest::TChildOptions o;
    o.OutputFile = outDir / "out";
    o.ErrorFile = outDir / "err";
    o.NoInput = true;
    o.NewSession = true;
    o.Env = env;
    std::vector<std::string> argv{QN_QUENNICK, "find"};
    argv.insert(argv.end(), args.begin(), args.end());
    qntest::TChildProcess child(argv, o);
    TRun r;
    const std::optional<int> code = child.Wait(std::chrono::seconds(120));
    if (!code) {
        ADD_FAILURE() << "quennick find did not finish";
        return r;
    }
    r.Code = *code;
    r.Out = qntest::ReadFile(o.OutputFile);
    r.Err = qntest::ReadFile(o.ErrorFile);
    return r;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) s.insert(line);
    return s;
}

TEST(FtpFind, SearchesByNameAndTextWithMlsdAndWithListOnly) {
    for (const bool listOnly : {false, true}) {
        SCOPED_TRACE(listOnly ? "LIST only" : "MLSD");
        qntest::TPyFtpServer server({.NoMlsd = listOnly});
        QN_REQUIRE_FTP_SERVER(server);
        qntest::WriteFile(server.Root() + "/readme.txt", "nothing here");
        std::filesystem::create_directories(server.Root() + "/pub/deep");
        qntest::WriteFile(server.Root() + "/pub/deep/notes.txt", "the needle is here");
        qntest::WriteFile(server.Root() + "/pub/data.bin", "needle, but not a text file by name");
        const std::string site = "ftp://tester:secret@127.0.0.1:" + std::to_string(server.Port());

        TRun r = Find({"-r", site + "/", "*.txt"});
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(Lines(r.Out), (std::set<std::string>{site + "/readme.txt", site + "/pub/deep/notes.txt"}));
        r = Find({"-r", "--text", "needle", site + "/pub/", "*.txt"});
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(r.Out, site + "/pub/deep/notes.txt\n");
        r = Find({site + "/", "*"});  // not recursive: the files of the top folder
        EXPECT_EQ(r.Out, site + "/readme.txt\n") << r.Err;
    }
}

TEST(FtpFind, TheLoginComesFromTheLocationOrNetrcOrFailsWithTheReason) {
    qntest::TPyFtpServer server;
    QN_REQUIRE_FTP_SERVER(server);
    qntest::WriteFile(server.Root() + "/a.txt", "a");
    const std::string port = std::to_string(server.Port());
    qntest::TTempDir home("ftphome");
    const std::vector<std::string> env{"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home / "config"};

    TRun r = Find({"ftp://tester:wrong@127.0.0.1:" + port + "/", "*"}, env);
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("Cannot search ftp://tester:wrong@127.0.0.1:" + port + "/: 530"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");

    qntest::WriteFile(home / ".netrc", "machine 127.0.0.1 login tester password secret\n");
    r = Find({"ftp://127.0.0.1:" + port + "/", "*"}, env);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "ftp://127.0.0.1:" + port + "/a.txt\n");

    r = Find({"ftp://127.0.0.1:1/", "*"}, env);  // nobody listens there
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("500 Connect error - Connection refused"), std::string::npos) << r.Err;
}

}  // namespace
