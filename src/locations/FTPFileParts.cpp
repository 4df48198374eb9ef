#include "locations/FTPFileParts.h"

#include "ftp/FtpSites.h"
#include "ftp/QNFtpClient.h"
#include "locations/LocationOwner.h"

#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/Streams.h"
#include "common/SysUtils.h"

#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// "%41" as "A"; anything else as it stands.
std::string PercentDecode(std::string_view s) {
    // Only "%" followed by two hex digits is decoded. "a%40b" gives "a@b", while "50%" and "%zz"
    // stay as written.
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
    RequireTls = word == "ftps";
    size_t slash = Path.find('/');
    // Path starts with the host part, so "me@h:21/a/b/" gives Host "me@h:21" and RemoteFolder
    // "/a/b/"; with no folder, RemoteFolder is "/".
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
    return scheme == "ftp://" || scheme == "ftps://" || (scheme == "ftp2://" && Host.find('.') != std::string::npos);
}

void TFTPFileParts::CopyFrom(const TURLParts& other) {
    TURLParts::CopyFrom(other);
    // The FTP fields are copied only from another FTP object; otherwise they keep their values.
    if (auto* f = dynamic_cast<const TFTPFileParts*>(&other)) {
        ClientIndex = f->ClientIndex;
        RequireTls = f->RequireTls;
        Host = f->Host;
        RemoteFolder = f->RemoteFolder;
    }
}

// --- Operations ----------------------------------------------------------------------------

TFTPFileParts::TAuthority TFTPFileParts::SplitAuthority(std::string_view host) {
    // The last "@" ends the login. User and password are percent-decoded, but server and port are
    // not. "me:p%40ss@[::1]:2121" gives user "me", password "p@ss", server "::1" and port "2121".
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
        // Without a colon, rfind gives npos and substr keeps the whole host with an empty port.
        a.Server = std::string(host.substr(0, colon));
        if (colon != std::string_view::npos) a.Port = std::string(host.substr(colon + 1));
    }
    return a;
}

TQNFtpClient& TFTPFileParts::Client() { return Owner->FtpClient(ClientIndex); }

void TFTPFileParts::PrepareClient(const TQNStringList* login) {
    TQNFtpClient& c = Client();
    const TAuthority a = SplitAuthority(Host);
    // "ftp" is the service name, used when the location names no port.
    const std::string port = a.Port.empty() ? "ftp" : a.Port;
    // The live connection is kept when it already has this server, port and user and the TLS it
    // needs; a given login profile always reconfigures.
    if (!login && c.HostName == a.Server && c.Port == port && (a.User.empty() || c.UserName == a.User) &&
        (!RequireTls || c.Tls == TFtpTlsMode::Require))
        return;
    // Logs out before the settings change, so the next login uses them.
    c.Logout();
    c.HostName = a.Server;
    c.Port = port;
    c.UserName = a.User;
    c.PassWord = a.Password;
    c.Account.clear();
    // A profile's settings for the site: they hold for its server only, and never name
    // another user than the location does.
    if (login && login->Count() > 0 && (login->Values("Server").empty() || SameText(login->Values("Server"), a.Server)) &&
        (a.User.empty() || login->Values("UserName").empty() || login->Values("UserName") == a.User)) {
        // The password comes from the location first, then from the profile, then from a stored
        // site, and anonymous is used last.
        if (c.UserName.empty()) c.UserName = login->Values("UserName");
        if (c.PassWord.empty()) c.PassWord = DecipherFtpText(login->Values("Password")).value_or(std::string());
        c.Account = login->Values("Account");
        ApplyFtpConnectionSettings(c, *login);
    }
    if (TCustomIniFile* sites = Owner->FtpSites(); sites && c.PassWord.empty()) {
        const std::string user = c.UserName.empty() ? "anonymous" : c.UserName;
        TQNStringList stored = ReadFtpSite(*sites, a.Server, user);
        if (stored.Count() > 0) {
            // The profile's account and TLS mode are saved and restored around ApplyFtpSite, so a
            // given profile wins over the stored site. The location's port wins in every case.
            const std::string account = c.Account;
            const TFtpTlsMode tls = c.Tls;
            ApplyFtpSite(c, stored, *sites);
            if (login && !account.empty()) c.Account = account;
            if (login && tls != TFtpTlsMode::IfOffered) c.Tls = tls;
        }
        c.Port = port;
    }
    if (RequireTls) c.Tls = TFtpTlsMode::Require;
    // The anonymous login is used only when no user is known and netrc has no entry for the
    // server.
    if (c.UserName.empty() && !NetrcLogin(a.Server, "")) {
        c.UserName = "anonymous";
        c.PassWord = std::string(AnonymousPassword);
    }
}

bool TFTPFileParts::Connect(const TQNStringList* login) {
    PrepareClient(login);
    TQNFtpClient& c = Client();
    IFtpLoginPrompt* prompt = Owner->FtpLoginPrompt();
    // A live connection succeeds at once. FtpLogin gets the owner's prompt, and is told to use it
    // only when there is one.
    return c.Connected() || FtpLogin(c, prompt, prompt != nullptr, Owner->FtpSites());
}

bool TFTPFileParts::ChangeFolder(const std::string& folder) {
    TQNFtpClient& c = Client();
    // PrepareClient may log out, so Connected is checked after it.
    PrepareClient(nullptr);
    IFtpLoginPrompt* prompt = Owner->FtpLoginPrompt();
    if (!c.Connected() && !FtpLogin(c, prompt, prompt != nullptr, Owner->FtpSites())) return false;
    if (c.ChangeDir(folder)) return true;
    // A server that dropped the connection since: once more from the login.
    return !c.Connected() && FtpLogin(c, prompt, prompt != nullptr, Owner->FtpSites()) && c.ChangeDir(folder);
}

bool TFTPFileParts::ContainerExists() { return ChangeFolder(RemoteFolder); }

bool TFTPFileParts::FileExists() {
    if (!ChangeFolder(RemoteFolder)) return false;
    // An empty Name is the folder itself, which exists once it can be entered.
    if (Name.empty()) return true;
    TQNFtpClient& c = Client();
    // Only the names count here: the seconds of the listed times are not asked for.
    const bool refine = c.RefineRecentTimes;
    c.RefineRecentTimes = false;
    const bool listed = c.ListDir();
    c.RefineRecentTimes = refine;
    // CachedNameExists looks at the listing just made.
    return listed && c.CachedNameExists(Name);
}

int TFTPFileParts::ListContents() {
    // When BeginListing declines, the names already held are counted without contacting the
    // server.
    if (!BeginListing()) return Names().Count();
    int folders = 0, files = 0;
    int64_t total = 0;
    // A cancel before listing returns 0 and adds nothing.
    if (!Owner->Continue()) return 0;
    for (const auto& [name, info] : ListServerFolder()) {
        const bool folder = info.IsFolder();
        // Folders get a trailing "/" so that their names tell them apart from files.
        AddListed(name + (folder ? "/" : ""), info);
        folder ? ++folders : ++files;
        total += info.Size;
    }
    SetListingStats(folders, total, files);
    return Names().Count();
}

// Lists through the client, then reads the result back from its listing cache: the "<key>:Names"
// section gives the names in order, and ListedData gives each one's fields.
std::vector<std::pair<std::string, TFileInfoRec>> TFTPFileParts::ListServerFolder() {
    TQNFtpClient& c = Client();
    if (!ChangeFolder(RemoteFolder) || !c.ListDir())
        throw ELocationError(c.ErrorMessage().empty() ? std::string("no connection") : c.ErrorMessage());
    TQNMemIniFile& cache = c.ListingCache();
    const std::string key = c.DirectoryKey(c.CurrentDirectory());
    const TQNStringList& listed = cache.GetSection(key + ":Names");
    std::vector<std::pair<std::string, TFileInfoRec>> out;
    out.reserve(listed.Count());
    for (int i = 0; i < listed.Count(); ++i) {
        const TQNStringList& data = c.ListedData(key, listed[i]);
        const bool folder = data.Values("IsDir") == "1";
        TFileInfoRec info;
        if (auto seconds = TryStrToInt64(data.Values("Modify"))) {
            info.Time = DosDateTimeFromUnix(*seconds);
            const std::string precision = data.Values("Precision");
            // "Exact" keeps the seconds, "Days" marks a one-day step, and anything else a
            // one-minute step.
            if (precision == "Exact") info.SetFineTime(*seconds, 0);
            else info.SetTimeStep(precision == "Days" ? TFileInfoRec::StepDay : TFileInfoRec::StepMinute);
        }
        info.Size = folder ? 0 : TryStrToInt64(data.Values("Bytes")).value_or(0);
        info.Attributes = folder ? faDirectory : faArchive;
        out.emplace_back(listed[i], info);
    }
    return out;
}

// Returns 1 when the folder can be entered, 0 when a working connection reports status 550, and -1
// otherwise.
int TFTPFileParts::FolderState(std::string* why) {
    if (ChangeFolder(RemoteFolder)) return 1;
    TQNFtpClient& c = Client();
    if (why) *why = c.ErrorMessage();
    // 550: "No such file or directory" (or not a folder), on a connection that works.
    return c.Connected() && c.StatusCode() == 550 ? 0 : -1;
}

std::optional<int64_t> TFTPFileParts::ServerSize() {
    // Empty for a folder or an unreachable one; otherwise whatever the client reports for the
    // name.
    if (Name.empty() || !ChangeFolder(RemoteFolder)) return std::nullopt;
    return Client().RemoteFileSize(Name);
}

// Downloads into "<temp>ftp/<client index>/<Name>" and returns that path. Returns "" for a folder,
// a name with path characters, "." or "..", or a failed download.
std::string TFTPFileParts::GetLocalFileName() {
    if (Name.empty()) return std::string();
    // A name from the server never leaves the temporary folder.
    if (Name.find_first_of("/\\") != std::string::npos || Name == "." || Name == "..") return std::string();
    const std::string folder = Owner->TempFolder() + "ftp/" + std::to_string(ClientIndex) + "/";
    std::error_code ec;
    // An error creating the folder is not checked here; it shows up as a failed download.
    std::filesystem::create_directories(folder, ec);
    const std::string local = folder + Name;
    Owner->ShowStatus("Downloading " + GetLocation(), 4, false);
    if (!ChangeFolder(RemoteFolder)) return std::string();
    TQNFtpClient& c = Client();
    // The download only passes through the temporary folder: whoever keeps what it holds
    // flushes it there.
    c.FlushDownloads = false;
    const bool downloaded = c.Download(Name, local);
    // Set back right after the download, so other transfers flush as before.
    c.FlushDownloads = true;
    if (!downloaded) {
        Owner->ShowStatus("Couldn't download " + GetLocation() + ": " + c.ErrorMessage(), 5, true);
        return std::string();
    }
    return local;
}

// The file is unlinked right after opening. On POSIX systems the open stream still reads it, and
// the space is freed when the stream closes.
std::unique_ptr<TStream> TFTPFileParts::OpenReadStream() {
    const std::string local = GetLocalFileName();
    if (local.empty()) return nullptr;
    // Read from the downloaded file, which goes with the stream: a large file costs no memory.
    std::unique_ptr<TStream> stream = TFileStream::OpenRead(local);
    ::unlink(local.c_str());
    return stream;
}

bool TFTPFileParts::WriteFromStream(TStream& stream, const TFileInfoRec& info) {
    // The name check comes first, so a folder or a name with path characters is refused before any
    // connection is made.
    if (Name.empty() || Name.find_first_of("/\\") != std::string::npos)
        throw ELocationError("Cannot write " + GetLocation() + ": it names no file.");
    Owner->ShowStatus("Uploading " + GetLocation(), 4, false);
    if (!ChangeFolder(RemoteFolder))
        throw ELocationError("Cannot write " + GetLocation() + ": " + Client().ErrorMessage());
    TQNFtpClient& c = Client();
    // Each progress call asks the owner whether to continue, so a cancel aborts the upload.
    c.OnProgress = [owner = Owner](int64_t, bool& abort) { abort = !owner->Continue(); };
    // The guard clears OnProgress on every exit, throws included, so the client keeps no callback
    // after this call.
    struct TProgressOff {
        TQNFtpClient& C;
        ~TProgressOff() { C.OnProgress = nullptr; }
    } progressOff{c};
    // Uploads to ".<Name>.qnpart-<random>" (Name cut to 200 characters) and renames that onto
    // Name, so the folder never shows a partly written Name.
    const std::string temp = "." + Name.substr(0, 200) + ".qnpart-" + QNStringUtils().RandomString(6);
    // Rewound so the whole stream is sent even after earlier reads.
    stream.SetPosition(0);
    const auto read = [&stream](char* p, size_t n) -> ssize_t { return static_cast<ssize_t>(stream.Read(p, n)); };
    if (!c.UploadFrom(read, temp)) {
        const std::string why = c.ErrorMessage();
        if (c.Connected()) c.DeleteRemoteFile(temp);  // what arrived of it
        // A cancelled upload returns false instead of throwing.
        if (!Owner->Continue()) return false;
        throw ELocationError("Cannot write " + GetLocation() + ": " + why);
    }
    if (!c.RenameRemote(temp, Name)) {
        // Servers that do not rename onto an existing file take it once the old one is gone;
        // the new content is complete under its temporary name by then.
        const std::string why = c.ErrorMessage();
        if (!(c.DeleteRemoteFile(Name) && c.RenameRemote(temp, Name)))
            throw ELocationError("Cannot write " + GetLocation() + ": the server does not rename " + temp + " to " +
                                 Name + " (" + why + "); the new content is kept as " + temp + ".");
    }
    // The remote time is set only when info carries one.
    if (info.Time != 0) c.SetRemoteFileTime(Name, info.UnixSeconds());
    Info.Size = info.Size;
    return true;
}

bool TFTPFileParts::Delete(bool verbose) {
    if (!ChangeFolder(RemoteFolder)) return false;
    TQNFtpClient& c = Client();
    // A file is deleted by name in its own folder.
    if (!Name.empty()) {
        if (!c.DeleteRemoteFile(Name)) return false;
        if (verbose || VerboseLog) Owner->ShowStatus("Deleted file  " + GetLocation(), 4, true);
        return true;
    }
    std::string folder = RemoteFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/" || !c.ChangeToParent()) return false;
    if (!c.RemoveDir(folder.substr(folder.rfind('/') + 1))) return false;
    if (verbose || VerboseLog) Owner->ShowStatus("Deleted Directory  " + GetLocation(), 4, true);
    return true;
}

// Rebuilds the folder from the container's components: empty and "." parts drop out, and ".."
// removes the part before it but never the first. "h/a/../b/c" gives h, b, c and the folder
// "/b/c/", because the first component is not part of the folder.
int TFTPFileParts::ForceContainerToExist() {
    // The folder's components, each ".." taking the one before it away.
    std::vector<std::string> items;
    size_t start = 0;
    const std::string container = GetContainer();
    while (start <= container.size()) {
        size_t slash = container.find('/', start);
        if (slash == std::string::npos) slash = container.size();
        const std::string item = container.substr(start, slash - start);
        if (item == "..") {
            if (items.size() > 1) items.pop_back();
        } else if (!item.empty() && item != ".") {
            items.push_back(item);
        }
        start = slash + 1;
    }
    std::string folder = "/";
    for (size_t i = 1; i < items.size(); ++i) folder += items[i] + "/";
    // When the folder can already be entered, nothing is created.
    if (ChangeFolder(folder)) return 0;
    // When the root cannot be entered, 0 is returned.
    if (!ChangeFolder("/")) return 0;
    TQNFtpClient& c = Client();
    int created = 0;
    std::string sofar = "/";
    // Each level from the root is entered or made in turn, and only the made ones are counted. A
    // failure stops the loop with the count so far.
    for (size_t i = 1; i < items.size(); ++i) {
        sofar += items[i] + "/";
        if (VerboseLog) Owner->ShowStatus("Current Directory=" + c.CurrentDirectory(), 4, true);
        if (c.ChangeDir(sofar)) continue;
        if (!c.MakeDir(sofar)) {
            Owner->ShowStatus("Cannot create the folder " + Scheme + Host + sofar + ": " + c.ErrorMessage(), 5, true);
            break;
        }
        ++created;
        if (c.ChangeDir(sofar)) Owner->ShowStatus("Created Directory " + Scheme + Host + sofar, 4, true);
    }
    return created;
}

bool TFTPFileParts::SetDate(uint32_t time) {
    if (Name.empty() || !ChangeFolder(RemoteFolder)) return false;
    // A time of 0 means now; any other value is a local DOS time turned into UTC seconds.
    const int64_t seconds = time == 0 ? static_cast<int64_t>(::time(nullptr)) : UnixFromDosDateTime(LocalToUtcDosTime(time));
    return Client().SetRemoteFileTime(Name, seconds);
}

bool TFTPFileParts::SetAttrib(uint32_t) { return false; }

void TFTPFileParts::CopyTo(TParts& dest, int mode, TCopyResult& result) {
    result.Clear();
    // Copying onto the same location, with case ignored, does nothing.
    if (SameText(GetLocation(), dest.GetLocation())) return;
    std::unique_ptr<TStream> in = OpenReadStream();
    if (!in) throw ELocationError("Cannot read " + GetLocation() + ": " + Client().ErrorMessage());
    result.CreatedFolders = dest.ForceContainerToExist();
    // The download's stream goes to dest with this Info, so dest gets the listed time and size. A
    // false write leaves Files at 0 and logs nothing.
    if (!dest.WriteFromStream(*in, Info)) return;
    result.Files = 1;
    LogCopy(dest, mode);
}

bool TFTPFileParts::SameServer(const TFTPFileParts& other) const {
    const TAuthority a = SplitAuthority(Host), b = SplitAuthority(other.Host);
    return ClientIndex == other.ClientIndex && SameText(a.Server, b.Server) && a.Port == b.Port &&
           (b.User.empty() || a.User.empty() || a.User == b.User);
}

void TFTPFileParts::URLMoveTo(TParts& dest, int mode, TCopyResult& result) {
    result.Clear();
    if (GetLocation() == dest.GetLocation()) return;
    auto* target = dynamic_cast<TFTPFileParts*>(dest.URLTarget());
    // A rename is tried only when dest is FTP on the same server and client. A folder gets its new
    // parent made, and a file gets its container made.
    if (target && SameServer(*target)) {
        const bool folder = Name.empty();
        std::string from = RemoteFolder + Name, to = target->RemoteFolder + target->Name;
        if (folder) {
            while (from.size() > 1 && from.back() == '/') from.pop_back();
            while (to.size() > 1 && to.back() == '/') to.pop_back();
            // The folder's new parent is made; the folder itself comes by the rename.
            auto parent = CreateParts(Owner, target->Scheme + target->Host + to.substr(0, to.rfind('/') + 1));
            result.CreatedFolders = parent->ForceContainerToExist();
        } else {
            result.CreatedFolders = target->ForceContainerToExist();
        }
        // The root is never renamed, from either side.
        if (from != "/" && to != "/" && ChangeFolder(RemoteFolder) && Client().RenameRemote(from, to)) {
            (folder ? result.Folders : result.Files) = 1;
            if (mode != 0 || VerboseLog)
                Owner->ShowStatus("Moved " + GetLocation() + " to " + dest.GetLocation(), mode, true);
            return;
        }
    }
    // When the rename is not possible, a folder is left where it is and a file is copied and then
    // deleted.
    if (Name.empty()) return;
    TCopyResult copied;
    CopyTo(dest, mode, copied);
    result.CreatedFolders += copied.CreatedFolders;
    // Files counts 1 only when both the copy and the delete succeed; a failed delete leaves both
    // copies.
    if (copied.Files == 1 && Delete(false)) result.Files = 1;
}

// Depth first: each subfolder is cleaned and then deleted when it reported empty. A folder is
// empty when it holds no files and all its subfolders went. Past depth 64 or on cancel, it stops
// and reports not empty.
int TFTPFileParts::RemoveEmptyBelow(const std::string& folder, int depth, bool& empty) {
    auto parts = CreateParts(Owner, folder);
    auto* ftp = dynamic_cast<TFTPFileParts*>(parts.get());
    empty = false;
    if (!ftp || depth > 64 || !Owner->Continue()) return 0;
    int removed = 0;
    bool allGone = true;
    for (const auto& [name, info] : ftp->ListServerFolder()) {
        if (!info.IsFolder()) {
            allGone = false;
            continue;
        }
        bool subEmpty = false;
        removed += RemoveEmptyBelow(folder + name + "/", depth + 1, subEmpty);
        if (subEmpty && CreateParts(Owner, folder + name + "/")->Delete(true)) ++removed;
        else allGone = false;
    }
    empty = allGone;
    return removed;
}

int TFTPFileParts::RemoveEmptyFolders(TQNMemIniFile*, bool includeSelf) {
    Owner->ShowStatus("Cleaning up empty directories in " + GetLocation(), 4, false);
    const std::string folder = Scheme + Path;
    bool empty = false;
    int removed = RemoveEmptyBelow(folder, 0, empty);
    // The server's root is never removed, even when it is empty.
    if (includeSelf && empty && RemoteFolder != "/" && CreateParts(Owner, folder)->Delete(true)) ++removed;
    return removed;
}

std::string TFTPFileParts::MapLocation(TURLParts& sourceRoot, TURLParts& destRoot, bool nameOnly, bool afterRoot) {
    return MapLocationCommon(sourceRoot, destRoot, nameOnly, afterRoot);
}
