// FTP locations against pyftpdlib on 127.0.0.1: copies to and from a server complete and
// dated, folders made on the way (".." followed), deletions, and an upload stopped halfway
// that leaves nothing under the file's name; and the parts of a location's host.
#include "ftp/QNFtpClient.h"
#include "locations/FTPFileParts.h"
#include "locations/LocationOwner.h"

#include "common/Streams.h"
#include "support/FtpServers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u + seed;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// What the server's folder holds, names only.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct TFtpLocationTest : ::testing::Test {
    qntest::TPyFtpServer Server;
    qntest::TTempDir Dir{"ftploc"};
    TSimpleLocationOwner Owner{Dir.Path()};
    std::string Site;
    void SetUp() override {
        QN_REQUIRE_FTP_SERVER(Server);
        Site = "ftp://tester:secret@127.0.0.1:" + std::to_string(Server.Port());
    }
};

TEST_F(TFtpLocationTest, CopiesGoBothWaysCompleteAndDatedAndDeletionsFollow) {
    const std::string data = Bytes(700 * 1024, 1);
    qntest::WriteFile(Dir / "src.txt", data);
    struct timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, (Dir / "src.txt").c_str(), t, 0);
    TFileInfoRec info;
    ASSERT_TRUE(Owner.FindOne(Dir / "src.txt", info));
    TCopyResult r;
    Owner.CopyLocation(Dir / "src.txt", Site + "/new/dir/copy.txt", r, 1, info);
    EXPECT_EQ(r.Files, 1);
    EXPECT_EQ(r.CreatedFolders, 2);
    const std::string onServer = Server.Root() + "/new/dir/copy.txt";
    EXPECT_EQ(qntest::ReadFile(onServer), data);
    EXPECT_EQ(Names(Server.Root() + "/new/dir"), std::vector<std::string>{"copy.txt"});  // no temporary left
    struct stat st {};
    ASSERT_EQ(::stat(onServer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);  // dated by MFMT, not by uploading again

    // Over an existing file, and back to a local folder.
    qntest::WriteFile(Dir / "newer.txt", "newer");
    Owner.CopyLocation(Dir / "newer.txt", Site + "/new/dir/copy.txt", r, 1, TFileInfoRec());
    EXPECT_EQ(qntest::ReadFile(onServer), "newer");
    Owner.CopyLocation(Site + "/new/dir/copy.txt", Dir / "back/copy.txt", r, 1, TFileInfoRec());
    EXPECT_EQ(qntest::ReadFile(Dir / "back/copy.txt"), "newer");

    EXPECT_TRUE(CreateParts(&Owner, Site + "/new/dir/copy.txt")->Delete(false));
    EXPECT_FALSE(fs::exists(onServer));
    EXPECT_TRUE(CreateParts(&Owner, Site + "/new/dir/")->Delete(false));
    EXPECT_FALSE(fs::exists(Server.Root() + "/new/dir"));
    EXPECT_FALSE(CreateParts(&Owner, Site + "/new/gone.txt")->Delete(false));
}

TEST_F(TFtpLocationTest, FoldersAreMadeAlongThePathWithDotDotFollowed) {
    auto loc = CreateParts(&Owner, Site + "/a/../b/c/x.txt");
    EXPECT_EQ(loc->ForceContainerToExist(), 2);
    EXPECT_TRUE(fs::is_directory(Server.Root() + "/b/c"));
    EXPECT_FALSE(fs::exists(Server.Root() + "/a"));
    EXPECT_EQ(loc->ForceContainerToExist(), 0);  // there already
}

TEST_F(TFtpLocationTest, AnUploadStoppedHalfwayLeavesNothingUnderItsName) {
    qntest::WriteFile(Server.Root() + "/keep.bin", "the old content");
    TMemoryStream data(Bytes(3 << 20, 2));
    auto loc = CreateParts(&Owner, Site + "/keep.bin");
    ASSERT_TRUE(loc->ContainerExists());  // logged in
    Owner.Cancel();
    EXPECT_FALSE(loc->WriteFromStream(data, TFileInfoRec()));
    Owner.Resume();
    EXPECT_EQ(qntest::ReadFile(Server.Root() + "/keep.bin"), "the old content");
    EXPECT_EQ(Names(Server.Root()), std::vector<std::string>{"keep.bin"});
}

TEST_F(TFtpLocationTest, FtpsRequiresTls) {
    // The server offers no TLS: "ftps://" does not log in where "ftp://" does.
    const std::string site = Site.substr(std::string("ftp://").size());
    EXPECT_TRUE(CreateParts(&Owner, "ftp://" + site + "/")->ContainerExists());
    auto tls = CreateParts(&Owner, "ftps://" + site + "/");
    EXPECT_TRUE(tls->IsValid());
    EXPECT_FALSE(tls->ContainerExists());
    EXPECT_NE(Owner.FtpClient(1).ErrorMessage().find("TLS"), std::string::npos) << Owner.FtpClient(1).ErrorMessage();
}

TEST(FtpLocation, TheHostPartNamesUserPasswordServerAndPort) {
    struct TCase {
        const char *Host, *User, *Password, *Server, *Port;
    };
    const TCase cases[] = {{"example.org", "", "", "example.org", ""},
                           {"ann@example.org:2121", "ann", "", "example.org", "2121"},
                           {"ann:s%40cret@example.org", "ann", "s@cret", "example.org", ""},
                           {"a@b@example.org", "a@b", "", "example.org", ""},
                           {"[::1]:2121", "", "", "::1", "2121"},
                           {"u:p@[::1]", "u", "p", "::1", ""}};
    for (const auto& c : cases) {
        const auto a = TFTPFileParts::SplitAuthority(c.Host);
        EXPECT_EQ(a.User, c.User) << c.Host;
        EXPECT_EQ(a.Password, c.Password) << c.Host;
        EXPECT_EQ(a.Server, c.Server) << c.Host;
        EXPECT_EQ(a.Port, c.Port) << c.Host;
    }
}

}  // namespace
