// Stored FTP sites: the scrambled password and its machine check, the registry store's file
// kept private, and logins found in ~/.netrc.
#include "ftp/FtpSites.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(FtpSites, PasswordsAreScrambledAndComeBack) {
    for (std::string plain : {std::string(), std::string("secret"), std::string("p\xC3\xA4ss w\0rd", 10),
                              std::string(1650, 'x')}) {
        const std::string c = EncipherFtpText(plain);
        EXPECT_EQ(c.size(), plain.size() * 2);
        EXPECT_EQ(c.find_first_not_of("abcdefghijklmnop"), std::string::npos);
        EXPECT_EQ(DecipherFtpText(c), plain);
    }
    EXPECT_NE(EncipherFtpText("aaaa").substr(0, 2), EncipherFtpText("aaaa").substr(2, 2));
    EXPECT_EQ(EncipherFtpText(std::string(5000, 'y')).size(), 3300u);  // the longest kept
    for (const char* bad : {"abc", "az", "AB"}) EXPECT_FALSE(DecipherFtpText(bad)) << bad;
}

TEST(FtpSites, ASiteSavedElsewhereLosesItsPasswordAndTheStoreIsPrivate) {
    qntest::TTempDir dir("ftpsites");
    auto sites = OpenFtpSites(dir.Path());
    TQNFtpClient saved;
    saved.HostName = "ftp.example.org";
    saved.UserName = "ann";
    saved.PassWord = "letmein";
    saved.Tls = TFtpTlsMode::Require;
    saved.DataMode = TFtpDataMode::Active;
    saved.TrustedFingerprints = {"AA:BB", "CC:DD"};
    SaveFtpSite(saved, *sites);

    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() + "/HKEY_CURRENT_USER.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(qntest::ReadFile(dir.Path() + "/HKEY_CURRENT_USER.ini").find("letmein"), std::string::npos);

    TQNFtpClient here;
    ApplyFtpSite(here, ReadFtpSite(*sites, "ftp.example.org", "ann"), *sites);
    EXPECT_EQ(here.HostName, "ftp.example.org");
    EXPECT_EQ(here.PassWord, "letmein");
    EXPECT_EQ(here.Tls, TFtpTlsMode::Require);
    EXPECT_EQ(here.DataMode, TFtpDataMode::Active);
    EXPECT_EQ(here.TrustedFingerprints, (std::set<std::string>{"AA:BB", "CC:DD"}));

    // The check written by another machine (another identity) does not match here.
    sites->WriteString("ftp.example.org:ann", "ConfirmPassword", EncipherFtpText("other-machine" "ftp.example.organnletmein"));
    TQNFtpClient moved;
    ApplyFtpSite(moved, ReadFtpSite(*sites, "ftp.example.org", "ann"), *sites);
    EXPECT_EQ(moved.UserName, "ann");
    EXPECT_EQ(moved.PassWord, "");
}

TEST(FtpSites, NetrcGivesTheLoginOfTheHost) {
    qntest::TTempDir dir("netrc");
    const std::string path = dir / "netrc";
    qntest::WriteFile(path,
                      "machine a.example login ann password one\n"
                      "macdef init\n  cd /pub\n  machine a.example login eve password bad\n\n"
                      "machine b.example\n  login bob\n  password two account acc\n"
                      "machine b.example login carl password three\n"
                      "default login anonymous password guest\n");
    struct TCase {
        const char *Host, *User, *Login, *Password;  // Login null: none found
    };
    const TCase cases[] = {{"a.example", "", "ann", "one"},
                           {"b.example", "", "bob", "two"},
                           {"b.example", "carl", "carl", "three"},
                           {"c.example", "", "anonymous", "guest"},
                           {"a.example", "zoe", nullptr, nullptr}};  // no password of another login
    for (const auto& c : cases) {
        auto login = NetrcLogin(c.Host, c.User, path);
        ASSERT_EQ(login.has_value(), c.Login != nullptr) << c.Host << " " << c.User;
        if (!login) continue;
        EXPECT_EQ(login->Login, c.Login) << c.Host << " " << c.User;
        EXPECT_EQ(login->Password, c.Password) << c.Host << " " << c.User;
    }
    EXPECT_EQ(NetrcLogin("b.example", "", path)->Account, "acc");
    EXPECT_FALSE(NetrcLogin("a.example", "", dir / "missing"));
}

}  // namespace
