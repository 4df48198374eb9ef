#include "locations/FTPFileParts.h"

#include "ftp/FtpSites.h"
#include "ftp/QNFtpClient.h"
#include "locations/LocationOwner.h"

#include "common/Streams.h"
#include "common/SysUtils.h"

#include <cctype>
#include <filesystem>
#include <unistd.h>

namespace {

// "%41" as "A"; anything else as it stands.
std::string PercentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TFTPFileParts::TFTPFileParts(TLocationOwner* owner) : TURLParts(owner) { Separator = "/"; }

std::unique_ptr<TURLParts> TFTPFileParts::Create(TLocationOwner* owner) {
    return std::make_unique<TFTPFileParts>(owner);
}

void TFTPFileParts::SetLocation(const std::string& location, const std::string& info,
                                const std::string& comment) {
    TURLParts::SetLocation(location, info, comment);
    // "ftp://host" names the server's root folder.
    if (Path.empty() && !Name.empty()) {
        Path = Name + "/";
        Name.clear();
        BaseName.clear();
        Extension.clear();
        NameHasWildcards = false;
    }
    // The digits between "ftp" and "://" choose the connection.
    std::string word = LowerCase(Scheme.size() >= 3 ? Scheme.substr(0, Scheme.size() - 3) : "");
    size_t e = word.size();
    while (e > 0 && std::isdigit(static_cast<unsigned char>(word[e - 1]))) --e;
    ClientIndex = word.substr(e) == "2" ? 2 : 1;
    size_t slash = Path.find('/');
    Host = slash == std::string::npos ? Path : Path.substr(0, slash);
    std::string folder = slash == std::string::npos ? std::string() : Path.substr(slash + 1);
    folder = StripSeparators(folder);
    RemoteFolder = folder.empty() ? "/" : "/" + folder + "/";
}

std::string TFTPFileParts::GetLocation() {
    Location = Scheme + Path + Name;
    return Location;
}

bool TFTPFileParts::IsValid() {
    std::string scheme = LowerCase(Scheme);
    if (Host.empty()) return false;
    return scheme == "ftp://" || (scheme == "ftp2://" && Host.find('.') != std::string::npos);
}

void TFTPFileParts::CopyFrom(const TURLParts& other) {
    TURLParts::CopyFrom(other);
    if (auto* f = dynamic_cast<const TFTPFileParts*>(&other)) {
        ClientIndex = f->ClientIndex;
        Host = f->Host;
        RemoteFolder = f->RemoteFolder;
    }
}

// --- Operations ----------------------------------------------------------------------------

TFTPFileParts::TAuthority TFTPFileParts::SplitAuthority(std::string_view host) {
    TAuthority a;
    const size_t at = host.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = host.substr(0, at);
        const size_t colon = login.find(':');
        a.User = PercentDecode(login.substr(0, colon));
        if (colon != std::string_view::npos) a.Password = PercentDecode(login.substr(colon + 1));
        host.remove_prefix(at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        a.Server = std::string(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':')
            a.Port = std::string(host.substr(close + 2));
    } else {
        const size_t colon = host.rfind(':');
        a.Server = std::string(host.substr(0, colon));
        if (colon != std::string_view::npos) a.Port = std::string(host.substr(colon + 1));
    }
    return a;
}

TQNFtpClient& TFTPFileParts::Client() { return Owner->FtpClient(ClientIndex); }

bool TFTPFileParts::ChangeFolder(const std::string& folder) {
    TQNFtpClient& c = Client();
    const TAuthority a = SplitAuthority(Host);
    const std::string port = a.Port.empty() ? "ftp" : a.Port;
    if (c.HostName != a.Server || c.Port != port || (!a.User.empty() && c.UserName != a.User)) {
        c.Logout();
        c.HostName = a.Server;
        c.Port = port;
        c.UserName = a.User;
        c.PassWord = a.Password;
        c.Account.clear();
        if (TCustomIniFile* sites = Owner->FtpSites(); sites && a.Password.empty()) {
            const TQNStringList stored = ReadFtpSite(*sites, a.Server, a.User.empty() ? "anonymous" : a.User);
            if (stored.Count() > 0) ApplyFtpSite(c, stored, *sites);
            c.Port = port;
        }
        if (c.UserName.empty() && !NetrcLogin(a.Server, "")) {
            c.UserName = "anonymous";
            c.PassWord = std::string(AnonymousPassword);
        }
    }
    IFtpLoginPrompt* prompt = Owner->FtpLoginPrompt();
    if (!c.Connected() && !FtpLogin(c, prompt, prompt != nullptr, Owner->FtpSites())) return false;
    if (c.ChangeDir(folder)) return true;
    // A server that dropped the connection since: once more from the login.
    return !c.Connected() && FtpLogin(c, prompt, prompt != nullptr, Owner->FtpSites()) && c.ChangeDir(folder);
}

bool TFTPFileParts::ContainerExists() { return ChangeFolder(RemoteFolder); }

bool TFTPFileParts::FileExists() {
    if (!ChangeFolder(RemoteFolder)) return false;
    if (Name.empty()) return true;
    TQNFtpClient& c = Client();
    if (!c.ListDir()) return false;
    return c.CachedNameExists(Name);
}

int TFTPFileParts::ListContents() {
    BindListing();
    TQNStringList& names = Names();
    if (!names.Empty()) return names.Count();
    TQNStringList& infos = Infos();
    TQNStringList& comments = Comments();
    TQNStringList& stats = Stats();
    infos.Clear();
    comments.Clear();
    stats.Clear();
    int folders = 0, files = 0;
    int64_t total = 0;
    TQNFtpClient& c = Client();
    if (!Owner->Continue()) return 0;
    if (!ChangeFolder(RemoteFolder) || !c.ListDir())
        throw ELocationError(c.ErrorMessage().empty() ? std::string("no connection") : c.ErrorMessage());
    TQNMemIniFile& cache = c.ListingCache();
    const std::string key = c.DirectoryKey(c.CurrentDirectory());
    const TQNStringList& listed = cache.GetSection(key + ":Names");
    for (int i = 0; i < listed.Count(); ++i) {
        const TQNStringList& data = cache.GetSection(key + listed[i] + ":Data");
        const bool folder = data.Values("IsDir") == "1";
        TFileInfoRec info;
        const std::string modify = data.Values("Modify");
        if (auto seconds = TryStrToInt64(modify)) {
            info.Time = DosDateTimeFromUnix(*seconds);
            if (data.Values("Precision") == "Exact") info.SetFineTime(*seconds, 0);
        }
        info.Size = folder ? 0 : TryStrToInt64(data.Values("Bytes")).value_or(0);
        info.Attributes = folder ? faDirectory : faArchive;
        names.Add(listed[i] + (folder ? "/" : ""));
        infos.Add(info.ToHex());
        comments.Add("");
        folder ? ++folders : ++files;
        total += info.Size;
    }
    stats.Add("FolderCount=" + std::to_string(folders));
    stats.Add("FileSizeTotal=" + std::to_string(total));
    stats.Add("FileCount=" + std::to_string(files));
    return names.Count();
}

std::string TFTPFileParts::GetLocalFileName() {
    if (Name.empty()) return std::string();
    // A name from the server never leaves the temporary folder.
    if (Name.find_first_of("/\\") != std::string::npos || Name == "." || Name == "..") return std::string();
    const std::string folder = Owner->TempFolder() + "ftp/" + std::to_string(ClientIndex) + "/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string local = folder + Name;
    Owner->ShowStatus("Downloading " + GetLocation(), 4, false);
    if (!ChangeFolder(RemoteFolder)) return std::string();
    TQNFtpClient& c = Client();
    if (!c.Download(Name, local)) {
        Owner->ShowStatus("Couldn't download " + GetLocation() + ": " + c.ErrorMessage(), 5, true);
        return std::string();
    }
    return local;
}

std::unique_ptr<TStream> TFTPFileParts::OpenReadStream() {
    const std::string local = GetLocalFileName();
    if (local.empty()) return nullptr;
    // Read from the downloaded file, which goes with the stream: a large file costs no memory.
    std::unique_ptr<TStream> stream = TFileStream::OpenRead(local);
    ::unlink(local.c_str());
    return stream;
}
