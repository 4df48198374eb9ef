// Stored FTP sites: the scrambled password and its machine check, the registry store's file
// kept private, the sites edited as a list (add, edit that moves a key, delete), and logins
// found in ~/.netrc.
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

// A store whose writes fail from the Nth one on, as a full disk would.
class TFailingStore : public TMemIniFile {
public:
    int WritesLeft = 1 << 30;
    void WriteString(std::string_view section, std::string_view name, std::string_view value) override {
        if (WritesLeft-- <= 0) throw std::runtime_error("disk full");
        TMemIniFile::WriteString(section, name, value);
    }
};

std::vector<std::string> SiteNames(const TCustomIniFile& sites) {
    std::vector<std::string> names;
    for (const auto& e : ListFtpSites(sites)) names.push_back(e.Name + " " + e.Server + " " + e.UserName);
    return names;
}

TEST(FtpSites, TheAccountsListAddsEditsMovesAndDeletesSites) {
    qntest::TTempDir dir("ftpsites");
    auto sites = OpenFtpSites(dir.Path());
    TFtpLoginData ann{"ftp.example.org", "ann", "one", "acc", false, TFtpTlsMode::Require, TFtpDataMode::Active};
    EXPECT_EQ(AddFtpSite(*sites, ann), "ftp.example.org:ann");
    EXPECT_EQ(AddFtpSite(*sites, {" mirror.example ", "", "", "", true}), "mirror.example:anonymous");
    EXPECT_THROW(AddFtpSite(*sites, ann), EFtpSiteError);  // taken
    EXPECT_EQ(SiteNames(*sites), (std::vector<std::string>{"ftp.example.org:ann ftp.example.org ann",
                                                           "mirror.example:anonymous mirror.example anonymous"}));
    auto read = ReadFtpSiteData(*sites, "ftp.example.org:ann");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Password, "one");
    EXPECT_EQ(read->Account, "acc");
    EXPECT_EQ(read->Tls, TFtpTlsMode::Require);
    EXPECT_EQ(read->DataMode, TFtpDataMode::Active);
    EXPECT_TRUE(ReadFtpSiteData(*sites, "mirror.example:anonymous")->Anonymous);
    EXPECT_FALSE(ReadFtpSiteData(*sites, "nobody:none"));

    // An edit that keeps host and user keeps the key and the trusted certificates.
    sites->WriteString("ftp.example.org:ann", "TrustedCertificates", "AA:BB");
    ann.Password = "two";
    EXPECT_EQ(ReplaceFtpSite(*sites, "ftp.example.org:ann", ann), "ftp.example.org:ann");
    EXPECT_EQ(ReadFtpSiteData(*sites, "ftp.example.org:ann")->Password, "two");
    EXPECT_EQ(ReadFtpSite(*sites, "ftp.example.org", "ann").Values("TrustedCertificates"), "AA:BB");

    // A new user name moves the site; onto a taken key it is refused and nothing changes.
    ann.UserName = "bob";
    EXPECT_EQ(ReplaceFtpSite(*sites, "ftp.example.org:ann", ann), "ftp.example.org:bob");
    EXPECT_EQ(ReadFtpSiteData(*sites, "ftp.example.org:bob")->Password, "two");
    EXPECT_EQ(ReadFtpSite(*sites, "ftp.example.org", "bob").Values("TrustedCertificates"), "AA:BB");
    EXPECT_FALSE(ReadFtpSiteData(*sites, "ftp.example.org:ann"));
    TFtpLoginData onto = ann;
    onto.Server = "mirror.example";
    onto.Anonymous = true;
    EXPECT_THROW(ReplaceFtpSite(*sites, "ftp.example.org:bob", onto), EFtpSiteError);
    EXPECT_EQ(SiteNames(*sites).size(), 2u);
    EXPECT_EQ(ReadFtpSiteData(*sites, "ftp.example.org:bob")->Password, "two");
    // Another host: the certificates trusted for the old one stay behind.
    ann.Server = "other.example";
    EXPECT_EQ(ReplaceFtpSite(*sites, "ftp.example.org:bob", ann), "other.example:bob");
    EXPECT_EQ(ReadFtpSite(*sites, "other.example", "bob").Values("TrustedCertificates"), "");

    EXPECT_TRUE(DeleteFtpSite(*sites, "other.example:bob"));
    EXPECT_FALSE(DeleteFtpSite(*sites, "other.example:bob"));
    EXPECT_FALSE(DeleteFtpSite(*sites, ""));  // never the values of the sites' own key
    EXPECT_EQ(SiteNames(*sites), (std::vector<std::string>{"mirror.example:anonymous mirror.example anonymous"}));
}

TEST(FtpSites, ASiteThatCannotBeStoredIsRefusedWithItsReason) {
    struct TCase {
        TFtpLoginData Data;
        const char* Reason;
    };
    const TCase cases[] = {{{"  ", "ann", "pw", ""}, "no server"},
                           {{"host", "", "pw", ""}, "no user name"},
                           {{"host", "DOMAIN\\ann", "pw", ""}, "backslash"},
                           {{"ho\nst", "ann", "pw", ""}, "control character"},
                           {{"ho\\st", "", "", "", true}, "backslash"}};
    for (const auto& c : cases) {
        TMemIniFile sites;
        EXPECT_NE(FtpSiteDataError(c.Data).find(c.Reason), std::string::npos) << FtpSiteDataError(c.Data);
        try {
            AddFtpSite(sites, c.Data);
            ADD_FAILURE() << c.Reason;
        } catch (const EFtpSiteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(sites.SectionCount(), 0) << c.Reason;
    }
}

TEST(FtpSites, AnEditThatCannotBeWrittenLeavesTheOldSiteWhole) {
    for (int failAt : {0, 3}) {
        TFailingStore sites;
        AddFtpSite(sites, {"host", "ann", "one", ""});
        sites.WritesLeft = failAt;
        EXPECT_THROW(ReplaceFtpSite(sites, "host:ann", {"host", "bob", "two", ""}), std::runtime_error) << failAt;
        EXPECT_EQ(SiteNames(sites), std::vector<std::string>{"host:ann host ann"}) << failAt;
        EXPECT_EQ(ReadFtpSiteData(sites, "host:ann")->Password, "one") << failAt;
    }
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
