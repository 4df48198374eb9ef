/*
 * Stores FTP sites as sections of a key/value store, one section per "host:user" key, and moves
 * them between that store, a TQNFtpClient and the login data a form edits. Passwords are written
 * as letters 'a' to 'p', two per byte, XORed with a key stream that each enciphered byte stirs.
 * Beside each password a ConfirmPassword value, enciphered from the machine identity, host, user
 * and password, lets ApplyFtpSite drop a password that does not belong to its site. FtpLogin fills
 * an empty password from a .netrc file, asks through the prompt until a login works, and only then
 * saves what was answered.
 */
#include "ftp/FtpSites.h"

#include "common/SysUtils.h"
#include "platform/RegistryStore.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Folded into the start state of every key stream, so changing it leaves every stored password
// deciphering to other text and failing its ConfirmPassword check.
constexpr std::string_view CipherKey = "qe214k";
// Counts cipher letters: at two letters a byte, EncipherFtpText keeps at most the first 1650 plain
// bytes and DecipherFtpText refuses anything longer.
constexpr size_t MaxCipherLetters = 3300;

// The key stream: a state made from the key, stirred by each enciphered byte, so that equal
// bytes of a text do not look equal.
class TFtpScrambler {
public:
    // Every scrambler starts from the same state, so a fresh one in EncipherFtpText and one in
    // DecipherFtpText give the same stream as long as both feed in the same cipher bytes.
    TFtpScrambler() {
        for (char c : CipherKey) FState = (FState ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // Depends on the previous cipher byte, not the plain one, so deciphering can rebuild the
    // stream from the cipher text alone; the first call gets 0. Returns bits 16 to 23 of the new
    // state.
    uint8_t Next(uint8_t previousCipher) {
        FState = (FState * 1103515245u + 12345u) ^ (uint32_t(previousCipher) << 8) ^ previousCipher;
        return static_cast<uint8_t>(FState >> 16);
    }

private:
    uint32_t FState = 2166136261u;
};

// Round trip with TlsByName; any other mode is written as "IfOffered".
std::string TlsName(TFtpTlsMode m) {
    switch (m) {
    case TFtpTlsMode::Require: return "Require";
    case TFtpTlsMode::Plain: return "Plain";
    default: return "IfOffered";
    }
}

// Unknown or missing names read as IfOffered.
TFtpTlsMode TlsByName(const std::string& s) {
    if (s == "Require") return TFtpTlsMode::Require;
    if (s == "Plain") return TFtpTlsMode::Plain;
    return TFtpTlsMode::IfOffered;
}

// KeyPartError keeps backslashes and control characters out of both parts of this section name.
std::string SiteKey(const std::string& host, const std::string& user) { return host + ":" + user; }

// An empty name gives no lines without asking the store.
TQNStringList SiteLines(const TCustomIniFile& sites, const std::string& name) {
    TQNStringList lines;
    if (!name.empty()) sites.ReadSectionValues(name, lines);
    return lines;
}

// The lines of a site as GetFtpSite gives them: without the password check.
TQNStringList SiteLinesForApply(const TCustomIniFile& sites, const std::string& name) {
    // GetFtpSite writes no ConfirmPassword line, so it is removed here for ApplyFtpSite's text
    // comparison; the loop runs backwards so each Delete shifts only lines already visited.
    TQNStringList lines = SiteLines(sites, name);
    for (int i = lines.Count() - 1; i >= 0; --i)
        if (lines.Names(i) == "ConfirmPassword") lines.Delete(i);
    return lines;
}

// What is wrong with one part of a site key, empty when nothing.
std::string KeyPartError(const std::string& text, const char* what) {
    // Bytes of 128 and above pass; only bytes below 32 and DEL count as control characters.
    if (text.find('\\') != std::string::npos)
        return std::string("The ") + what + " \"" + text + "\" holds a backslash, which the site store takes for a "
               "key separator.";
    for (unsigned char c : text)
        if (c < 32 || c == 127) return std::string("The ") + what + " holds a control character.";
    return {};
}

// Stores Data under its key, keeping the certificates of Trusted ("TrustedCertificates"
// lines of the site it replaces). A key that was not there before is removed again when
// writing it fails, so no half-written site is left behind.
std::string WriteSite(TCustomIniFile& sites, const TFtpLoginData& data, const TQNStringList& trusted,
                      bool newKey) {
    // Trusted holds at most a TrustedCertificates line, so ApplyFtpConnectionSettings leaves the
    // Tls and DataMode set from Data and only adds fingerprints.
    TQNFtpClient client;
    ApplyFtpLoginData(client, data);
    ApplyFtpConnectionSettings(client, trusted);
    // Taken from the client, so the host is trimmed and an anonymous site is keyed by the user
    // "anonymous".
    const std::string key = SiteKey(client.HostName, client.UserName);
    try {
        SaveFtpSite(client, sites);
    } catch (...) {
        // Only a new key is erased; erasing an existing key would lose the site being overwritten.
        // An error while erasing is swallowed so the first exception is the one rethrown.
        if (newKey) {
            try {
                sites.EraseSection(key);
            } catch (...) {
            }
        }
        throw;
    }
    return key;
}

// The key Data is stored under, once it is known to be storable.
std::string CheckedKey(const TFtpLoginData& data) {
    if (const std::string error = FtpSiteDataError(data); !error.empty()) throw EFtpSiteError(error);
    TQNFtpClient client;
    ApplyFtpLoginData(client, data);
    return SiteKey(client.HostName, client.UserName);
}

// Empty when the old site had no TrustedCertificates line.
TQNStringList TrustedOf(const TQNStringList& lines) {
    TQNStringList trusted;
    if (lines.IndexOfName("TrustedCertificates") >= 0)
        trusted.Add("TrustedCertificates=" + lines.Values("TrustedCertificates"));
    return trusted;
}

// The parts are joined without separators. Because the machine identity is part of it, a store
// read on another machine fails the check and its passwords are cleared.
std::string ConfirmFor(const std::string& host, const std::string& user, const std::string& password) {
    return EncipherFtpText(MachineIdentity() + host + user + password);
}

}  // namespace

std::unique_ptr<TCustomIniFile> OpenFtpSites(const std::string& baseFolder) {
    return std::make_unique<TRegistryIniFile>(TRegistryRoot::rrCurrentUser,
                                              "Software\\Quennick\\FindFiles\\FTP\\", baseFolder);
}

// Example: a cipher byte 0x3F becomes "dp" ('a'+3, 'a'+15). Longer text is silently cut at 1650
// bytes; empty text gives an empty string.
std::string EncipherFtpText(std::string_view plain) {
    plain = plain.substr(0, MaxCipherLetters / 2);
    TFtpScrambler s;
    std::string out;
    out.reserve(plain.size() * 2);
    uint8_t previous = 0;
    for (char ch : plain) {
        const uint8_t c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ s.Next(previous));
        out += static_cast<char>('a' + (c >> 4));
        out += static_cast<char>('a' + (c & 15));
        previous = c;
    }
    return out;
}

std::optional<std::string> DecipherFtpText(std::string_view cipher) {
    // Odd lengths, texts over the limit and letters outside 'a' to 'p' give nullopt; an empty
    // cipher gives an empty string.
    if (cipher.size() % 2 || cipher.size() > MaxCipherLetters) return std::nullopt;
    TFtpScrambler s;
    std::string out;
    uint8_t previous = 0;
    for (size_t i = 0; i < cipher.size(); i += 2) {
        const char hi = cipher[i], lo = cipher[i + 1];
        if (hi < 'a' || hi > 'p' || lo < 'a' || lo > 'p') return std::nullopt;
        const uint8_t c = static_cast<uint8_t>(((hi - 'a') << 4) | (lo - 'a'));
        out += static_cast<char>(c ^ s.Next(previous));
        // The cipher byte, not the plain one, as in EncipherFtpText, so both streams stay in step.
        previous = c;
    }
    return out;
}

std::string MachineIdentity() {
    // The first line of the first readable file that is non-empty after trailing spaces and CRs
    // are dropped; empty when neither file gives one.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id)) {
            while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
            if (!id.empty()) return id;
        }
    }
    return {};
}

TQNStringList GetFtpSite(const TQNFtpClient& client) {
    TQNStringList s;
    s.Add("Server=" + client.HostName);
    s.Add("UserName=" + client.UserName);
    // Stored enciphered; ApplyFtpSite deciphers it.
    s.Add("Password=" + EncipherFtpText(client.PassWord));
    s.Add("Account=" + client.Account);
    s.Add("Tls=" + TlsName(client.Tls));
    s.Add(std::string("DataMode=") + (client.DataMode == TFtpDataMode::Active ? "Active" : "Passive"));
    std::string trusted;
    // Joined with ";", the separator ApplyFtpConnectionSettings splits on.
    for (const auto& f : client.TrustedFingerprints) trusted += (trusted.empty() ? "" : ";") + f;
    s.Add("TrustedCertificates=" + trusted);
    return s;
}

void SaveFtpSite(const TQNFtpClient& client, TCustomIniFile& sites) {
    const std::string key = SiteKey(client.HostName, client.UserName);
    // Written before the other values; if a later write throws, WriteSite erases the section only
    // when the key is new.
    sites.WriteString(key, "ConfirmPassword", ConfirmFor(client.HostName, client.UserName, client.PassWord));
    const TQNStringList lines = GetFtpSite(client);
    for (int i = 0; i < lines.Count(); ++i) sites.WriteString(key, lines.Names(i), lines.ValueFromIndex(i));
}

TQNStringList ReadFtpSite(const TCustomIniFile& sites, const std::string& host, const std::string& user) {
    return SiteLinesForApply(sites, SiteKey(host, user));
}

void ApplyFtpConnectionSettings(TQNFtpClient& client, const TQNStringList& strings) {
    // Tls and DataMode change only when their lines are present; any DataMode but "Active" means
    // passive.
    if (strings.IndexOfName("Tls") >= 0) client.Tls = TlsByName(strings.Values("Tls"));
    if (strings.IndexOfName("DataMode") >= 0)
        client.DataMode = strings.Values("DataMode") == "Active" ? TFtpDataMode::Active : TFtpDataMode::Passive;
    std::stringstream trusted(strings.Values("TrustedCertificates"));
    // Fingerprints are only added and empty fields skipped ("a;;b" adds a and b); ApplyFtpSite
    // clears the set first.
    for (std::string f; std::getline(trusted, f, ';');)
        if (!f.empty()) client.TrustedFingerprints.insert(f);
}

void ApplyFtpSite(TQNFtpClient& client, const TQNStringList& strings, const TCustomIniFile& sites) {
    // Lines equal to the client's own leave it untouched: it is not logged out and the password
    // check is not repeated.
    if (GetFtpSite(client).Text() == strings.Text()) return;
    client.Logout();
    client.HostName = strings.Values("Server");
    client.UserName = strings.Values("UserName");
    // A password that cannot be deciphered becomes empty.
    client.PassWord = DecipherFtpText(strings.Values("Password")).value_or(std::string());
    client.Account = strings.Values("Account");
    client.TrustedFingerprints.clear();
    ApplyFtpConnectionSettings(client, strings);
    const std::string stored =
        sites.ReadString(SiteKey(client.HostName, client.UserName), "ConfirmPassword", "");
    if (stored != ConfirmFor(client.HostName, client.UserName, client.PassWord)) client.PassWord.clear();
}

TFtpLoginData FtpLoginDataOf(const TQNFtpClient& client) {
    TFtpLoginData d;
    d.Server = client.HostName;
    d.UserName = client.UserName;
    d.Password = client.PassWord;
    d.Account = client.Account;
    // Only the exact user name "anonymous" counts.
    d.Anonymous = client.UserName == "anonymous";
    d.Tls = client.Tls;
    d.DataMode = client.DataMode;
    return d;
}

void ApplyFtpLoginData(TQNFtpClient& client, const TFtpLoginData& data) {
    // Only the server is trimmed, not the user name.
    client.HostName = Trim(data.Server);
    if (data.Anonymous) {
        client.UserName = "anonymous";
        client.PassWord = std::string(AnonymousPassword);
        client.Account.clear();
    } else {
        client.UserName = data.UserName;
        client.PassWord = data.Password;
        client.Account = data.Account;
    }
    client.Tls = data.Tls;
    client.DataMode = data.DataMode;
}

std::string FtpSiteKey(const std::string& host, const std::string& user) { return SiteKey(host, user); }

std::vector<TFtpSiteEntry> ListFtpSites(const TCustomIniFile& sites) {
    TQNStringList names;
    sites.ReadSections(names);
    std::vector<TFtpSiteEntry> out;
    for (int i = 0; i < names.Count(); ++i) {
        // Sections with an empty name are skipped; Server and UserName come back empty when
        // missing.
        if (names[i].empty()) continue;
        out.push_back({names[i], sites.ReadString(names[i], "Server", ""), sites.ReadString(names[i], "UserName", "")});
    }
    return out;
}

std::string FtpSiteDataError(const TFtpLoginData& data) {
    const std::string server = Trim(data.Server);
    if (server.empty()) return "The FTP site has no server.";
    if (std::string e = KeyPartError(server, "server"); !e.empty()) return e;
    // An anonymous site is stored under the user "anonymous", so its typed user name is not
    // checked.
    if (data.Anonymous) return {};
    if (data.UserName.empty()) return "The FTP site of " + server + " has no user name (Anonymous Login is not checked).";
    return KeyPartError(data.UserName, "user name");
}

std::optional<TFtpLoginData> ReadFtpSiteData(const TCustomIniFile& sites, const std::string& name) {
    const TQNStringList lines = SiteLinesForApply(sites, name);
    // A missing section, or one with no values, gives nullopt.
    if (lines.Count() == 0) return std::nullopt;
    TQNFtpClient client;
    ApplyFtpSite(client, lines, sites);
    return FtpLoginDataOf(client);
}

std::string AddFtpSite(TCustomIniFile& sites, const TFtpLoginData& data) {
    const std::string key = CheckedKey(data);
    // A section with no values counts as absent and is overwritten.
    if (SiteLines(sites, key).Count() > 0) throw EFtpSiteError("The FTP site " + key + " exists already.");
    return WriteSite(sites, data, {}, true);
}

std::string ReplaceFtpSite(TCustomIniFile& sites, const std::string& oldName, const TFtpLoginData& data) {
    const std::string key = CheckedKey(data);
    const TQNStringList old = SiteLines(sites, oldName);
    // With no old site, replacing is adding, including its duplicate check.
    if (old.Count() == 0) return AddFtpSite(sites, data);
    const bool moves = !SameText(key, oldName);
    if (moves && SiteLines(sites, key).Count() > 0)
        throw EFtpSiteError("The FTP site " + oldName + " cannot become " + key + ": that site exists already.");
    // Certificates trusted for one server are carried over only when the server stays the same.
    const bool sameHost = SameText(old.Values("Server"), Trim(data.Server));
    WriteSite(sites, data, sameHost ? TrustedOf(old) : TQNStringList(), moves);
    // The old section is erased only after the new one is written, so a failed write leaves the
    // old site in place.
    if (moves) sites.EraseSection(oldName);
    return moves ? key : oldName;
}

bool DeleteFtpSite(TCustomIniFile& sites, const std::string& name) {
    // False when the section is missing or empty.
    if (SiteLines(sites, name).Count() == 0) return false;
    sites.EraseSection(name);
    return true;
}

std::optional<TNetrcLogin> NetrcLogin(const std::string& host, const std::string& user, const std::string& path) {
    std::string file = path;
    if (file.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::nullopt;
        file = std::string(home) + "/.netrc";
    }
    std::ifstream in(file);
    if (!in) return std::nullopt;
    // Tokens separated by blanks and line breaks; "macdef" bodies run to an empty line.
    std::vector<std::string> tokens;
    std::string line;
    bool inMacro = false;
    while (std::getline(in, line)) {
        if (inMacro) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) inMacro = false;
            continue;
        }
        std::stringstream words(line);
        for (std::string w; words >> w;) {
            // The word after "macdef" is the macro name: it and "macdef" are dropped, the rest of
            // the line is skipped, and later lines are skipped up to a blank one.
            if (!tokens.empty() && tokens.back() == "macdef") {
                tokens.pop_back();
                inMacro = true;
                break;
            }
            tokens.push_back(w);
        }
    }
    std::optional<TNetrcLogin> fallback;
    // Tokens before the first "machine" or "default" are skipped. After the keyword come key/value
    // pairs up to the next entry; unknown keys are skipped with their value.
    for (size_t i = 0; i < tokens.size();) {
        const bool isDefault = tokens[i] == "default";
        if (tokens[i] != "machine" && !isDefault) {
            ++i;
            continue;
        }
        const std::string machine = isDefault ? std::string() : (i + 1 < tokens.size() ? tokens[i + 1] : "");
        i += isDefault ? 1 : 2;
        TNetrcLogin login;
        while (i + 1 < tokens.size() && tokens[i] != "machine" && tokens[i] != "default") {
            if (tokens[i] == "login") login.Login = tokens[i + 1];
            else if (tokens[i] == "password") login.Password = tokens[i + 1];
            else if (tokens[i] == "account") login.Account = tokens[i + 1];
            i += 2;
        }
        // Example: with user "ann", "machine h login bob password x" is passed over. An entry
        // without a login matches any user.
        if (!user.empty() && !login.Login.empty() && login.Login != user) continue;
        if (isDefault) {
            if (!fallback) fallback = login;
        } else if (machine == host) {
            // The first matching machine wins at once; a default is used only when none matches,
            // and then the first matching default.
            return login;
        }
    }
    return fallback;
}

bool FtpLogin(TQNFtpClient& client, IFtpLoginPrompt* prompt, bool interactive, TCustomIniFile* sites,
              const std::string& netrcPath) {
    // A client that is still connected is used as it is, without any login.
    if (client.Connected() && client.IsConnected()) return true;
    client.Logout();
    if (prompt) prompt->ShowStatus("FTP Login.  Please wait...");
    if (client.PassWord.empty()) {
        // Consulted only for an empty password; the user name and account are filled only when
        // empty, but the password always comes from the entry.
        if (auto n = NetrcLogin(client.HostName, client.UserName, netrcPath)) {
            if (client.UserName.empty()) client.UserName = n->Login;
            client.PassWord = n->Password;
            if (client.Account.empty()) client.Account = n->Account;
        }
    }
    // A callback the caller set is kept; otherwise an interactive prompt decides on unknown
    // certificates.
    if (prompt && interactive && !client.OnUntrustedCertificate)
        client.OnUntrustedCertificate = [prompt](const TFtpCertificate& c) { return prompt->TrustCertificate(c); };
    // A change in the count later shows certificates trusted during login, which are saved even
    // when nothing was typed.
    const size_t trustedBefore = client.TrustedFingerprints.size();
    // Without a user name no login is tried, so an interactive caller goes straight to the prompt.
    bool ok = !client.UserName.empty() && client.Login();
    if (!ok && !(prompt && interactive)) {
        if (prompt) prompt->ShowStatus("Could not connect to FTP " + client.HostName);
        return false;
    }
    // What the user answers is stored once it has logged in: a mistyped password never
    // takes the place of one that worked.
    bool answered = false;
    while (!ok) {
        client.Logout();
        TFtpLoginData d = FtpLoginDataOf(client);
        if (!prompt->AskLogin(d, client.ErrorMessage())) return false;
        ApplyFtpLoginData(client, d);
        // Answers that would not form a storable key are still used to log in but never saved.
        answered = FtpSiteDataError(d).empty();
        ok = client.Login();
    }
    if (sites && (answered || client.TrustedFingerprints.size() != trustedBefore)) SaveFtpSite(client, *sites);
    // The result of SetBinaryMode decides success even after a good login.
    return client.SetBinaryMode();
}
