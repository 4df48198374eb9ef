// FTP sites: the login of a client (asking the user where there is a way to ask), and the
// sites' credentials kept in the registry store under "Software\Quennick\FindFiles\FTP\",
// one subkey per site named host + ":" + user name:
//   Server, UserName, Account      as typed
//   Password                       the password, scrambled (EncipherFtpText)
//   ConfirmPassword                EncipherFtpText(machine identity + host + user + password):
//                                  a password saved on another machine is never used there
//   Tls                            "IfOffered", "Require" or "Plain"
//   DataMode                       "Passive" or "Active"
//   TrustedCertificates            SHA-256 fingerprints the user trusted for this site, ";"
//                                  between them
// The scrambling keeps a password from being read at a glance; it is no protection against
// someone who can read the file, which is why the registry store's files are the owner's
// alone. A site without a stored password takes the one ~/.netrc gives for its host.
#pragma once

#include "ftp/QNFtpClient.h"

#include "common/QNMemIniFile.h"
#include "common/QNStringList.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What the login dialog shows and gives back.
struct TFtpLoginData {
    std::string Server, UserName, Password, Account;
    bool Anonymous = false;
    // The connection settings a site keeps with its login.
    TFtpTlsMode Tls = TFtpTlsMode::IfOffered;
    TFtpDataMode DataMode = TFtpDataMode::Passive;
};

// The windows' login dialog, or the terminal's questions.
class IFtpLoginPrompt {
public:
    virtual ~IFtpLoginPrompt() = default;
    // Shows Data (Error: why the last attempt failed); false is Cancel.
    virtual bool AskLogin(TFtpLoginData& data, const std::string& error) = 0;
    // Whether to trust a certificate the system's store does not vouch for.
    virtual bool TrustCertificate(const TFtpCertificate& certificate) = 0;
    virtual void ShowStatus(const std::string& text) = 0;
};

// The anonymous login's password.
inline constexpr std::string_view AnonymousPassword = "guest@example.com";

// The site key of the registry store ("Software\Quennick\FindFiles\FTP\"); BaseFolder as for
// TRegistryIniFile.
std::unique_ptr<TCustomIniFile> OpenFtpSites(const std::string& baseFolder = {});

// Each byte as two letters "a".."p", scrambled with the fixed key; at most 3,300 letters.
std::string EncipherFtpText(std::string_view plain);
// The reverse; nullopt for text that is no such output.
std::optional<std::string> DecipherFtpText(std::string_view cipher);
// The machine's identity (/etc/machine-id), empty where there is none.
std::string MachineIdentity();

// Logs Client in unless it is connected, with "FTP Login.  Please wait..." on Prompt's status
// line. Not Interactive, a failure shows "Could not connect to FTP " + host and returns false
// (ErrorMessage says why); Interactive, the user is asked until the login succeeds or is
// cancelled, the answer that logged in is saved as the site's (in Sites, when given), and certificates the
// system's store does not vouch for are put to the user. A password missing from the client
// is taken from ~/.netrc (NetrcPath) first.
bool FtpLogin(TQNFtpClient& client, IFtpLoginPrompt* prompt, bool interactive, TCustomIniFile* sites,
              const std::string& netrcPath = {});
// Stores the client's site: ConfirmPassword first, then every line of GetFtpSite.
void SaveFtpSite(const TQNFtpClient& client, TCustomIniFile& sites);
// Server, UserName, Password (scrambled), Account, Tls, DataMode, TrustedCertificates.
TQNStringList GetFtpSite(const TQNFtpClient& client);
// The connection settings among such lines (Tls, DataMode, TrustedCertificates, where
// given) onto Client; trusted certificates are added to those it has.
void ApplyFtpConnectionSettings(TQNFtpClient& client, const TQNStringList& strings);
// Sets Client from such lines (nothing when they are its own already; a change logs it out);
// the password is dropped when the site's ConfirmPassword says it was saved elsewhere.
void ApplyFtpSite(TQNFtpClient& client, const TQNStringList& strings, const TCustomIniFile& sites);
// Reads the stored site Host + ":" + User into lines for ApplyFtpSite (empty when none).
TQNStringList ReadFtpSite(const TCustomIniFile& sites, const std::string& host, const std::string& user);

// The login data of Client, as the login dialog opens with it.
TFtpLoginData FtpLoginDataOf(const TQNFtpClient& client);
// Data onto Client: host, login (Anonymous: "anonymous", AnonymousPassword and no account)
// and connection settings.
void ApplyFtpLoginData(TQNFtpClient& client, const TFtpLoginData& data);

// --- The sites as a list to edit (the search window's "FTP Accounts") -----------------------
// A site the store refuses: its text names the site and what is wrong with it.
class EFtpSiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stored site: its key (Name) and what it says it is.
struct TFtpSiteEntry {
    std::string Name, Server, UserName;
};
// Every stored site, in the store's order of keys.
std::vector<TFtpSiteEntry> ListFtpSites(const TCustomIniFile& sites);
// The key of a site: Host + ":" + User.
std::string FtpSiteKey(const std::string& host, const std::string& user);
// Why Data cannot be stored as a site, empty when it can: a server is needed, a user name
// unless Anonymous, and neither may hold a backslash (it would split the key) or a control
// character.
std::string FtpSiteDataError(const TFtpLoginData& data);
// The site Name as the login dialog shows it; the password is empty when the site was saved
// on another machine. Nullopt when there is no such site.
std::optional<TFtpLoginData> ReadFtpSiteData(const TCustomIniFile& sites, const std::string& name);
// Stores Data as a new site and returns its key. Raises EFtpSiteError for data
// FtpSiteDataError refuses and when the key is taken by a site already.
std::string AddFtpSite(TCustomIniFile& sites, const TFtpLoginData& data);
// Stores Data as the new state of the site OldName and returns its key. A changed host or
// user name moves the site to its new key: the new key is written in full first, and only
// then is OldName removed; a key taken by another site is refused (EFtpSiteError), as is
// data FtpSiteDataError refuses. Certificates trusted for the site stay with it while its
// host stays the same. Keys compare ignoring case, as the store's do. When OldName is gone,
// Data becomes a new site as with AddFtpSite.
std::string ReplaceFtpSite(TCustomIniFile& sites, const std::string& oldName, const TFtpLoginData& data);
// Removes the site Name; false when there is none.
bool DeleteFtpSite(TCustomIniFile& sites, const std::string& name);

// The login ~/.netrc gives for Host (and User, when given): "machine" entries first, then
// "default". Path empty: $HOME/.netrc.
struct TNetrcLogin {
    std::string Login, Password, Account;
};
std::optional<TNetrcLogin> NetrcLogin(const std::string& host, const std::string& user,
                                      const std::string& path = {});
