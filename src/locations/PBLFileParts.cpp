/*
 * Gives PowerBuilder library entries the location interface: SetLocation takes the version digits
 * from the scheme and uses Path as the library file and Name as the entry with its type suffix.
 * Reads go through ExportText, which reads the library with the owner's OrcaMgr, finds the entry
 * and exports it. Writes, deletes and SetDate are handed to OrcaMgr's Import, Delete and
 * Regenerate. Operations that entries cannot support report that to the owner and return false or
 * 0.
 */
#include "locations/PBLFileParts.h"

#include "locations/LocationOwner.h"
#include "locations/OrcaMgr.h"

#include "common/SafeFile.h"
#include "common/Streams.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>

TPBLFileParts::TPBLFileParts(TLocationOwner* owner) : TURLParts(owner) {}

std::unique_ptr<TURLParts> TPBLFileParts::Create(TLocationOwner* owner) {
    return std::make_unique<TPBLFileParts>(owner);
}

void TPBLFileParts::SetLocation(const std::string& location, const std::string& info,
                                const std::string& comment) {
    TURLParts::SetLocation(location, info, comment);
    std::string word = LowerCase(Scheme.size() >= 3 ? Scheme.substr(0, Scheme.size() - 3) : "");
    size_t e = word.size();
    while (e > 0 && std::isdigit(static_cast<unsigned char>(word[e - 1]))) --e;
    Version = e >= 2 && word.compare(e - 2, 2, "pb") == 0 ? word.substr(e) : std::string();
    Path = StripSeparators(Path);
}

std::string TPBLFileParts::GetLocation() {
    Location = "pb" + Version + "://" + Path + "/" + Name;
    return Location;
}

std::string TPBLFileParts::GetContainerPath() {
    // Keeps the separator: "/src/app.pbl" gives "/src/"; a Path with no "/" gives an empty string.
    size_t p = Path.rfind('/');
    return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

bool TPBLFileParts::IsValid() {
    // At most four digits; StrToIntDef falls back to 0, so text that is not a number and "0" are
    // both invalid.
    if (Version.empty() || Version.size() > 4) return false;
    return StrToIntDef(Version, 0) > 0;
}

void TPBLFileParts::CopyFrom(const TURLParts& other) {
    TURLParts::CopyFrom(other);
    // Version is copied only from another library location; copying from any other kind of parts
    // leaves it as it was.
    if (auto* p = dynamic_cast<const TPBLFileParts*>(&other)) Version = p->Version;
}

// --- Operations ----------------------------------------------------------------------------

int TPBLFileParts::VersionNumber() const { return StrToIntDef(Version, 0); }

void TPBLFileParts::NotForEntries(const char* operation) {
    Owner->ShowStatus(std::string(operation) + " is not supported for library entries: " + GetLocation(), 4, true);
}

// Only a regular file counts as a library, so a folder or a missing path reads as absent.
bool TPBLFileParts::ContainerExists() {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int TPBLFileParts::ListContents() {
    // When BeginListing declines, the names already held are counted as they stand and nothing is
    // read.
    if (!BeginListing()) return Names().Count();
    int64_t total = 0;
    TPBLib lib;
    const bool there = ContainerExists();
    // ReadLibrary raises ELibraryAccessError when no session can be had, so on this system the
    // listing fails here rather than coming back empty.
    if (there && Owner->OrcaMgr().ReadLibrary(VersionNumber(), Path, lib)) {
        for (const TPBObj& e : lib.Entries) {
            // Each entry is exported whole so that its listed size is the size of the text a read
            // returns. An entry that cannot be exported lists as 0 bytes.
            const std::string text = Owner->OrcaMgr().ExportText(VersionNumber(), Path, e).value_or(std::string());
            TFileInfoRec info;
            // The interface's times count seconds since 1970 in UTC.
            info.Time = DosDateTimeFromUnix(e.ModTime);
            info.SetFineTime(e.ModTime, 0);
            info.Size = static_cast<int64_t>(text.size());
            info.Attributes = faArchive;
            AddListed(e.NameWithSuffix(), info);
            total += info.Size;
        }
    }
    // The file count is -1 when the library file is missing, which tells an absent library apart
    // from one with no entries.
    SetListingStats(1, total, there ? Names().Count() : -1);
    return Names().Count();
}

std::optional<std::string> TPBLFileParts::ExportText() {
    TPBLib lib;
    if (!Owner->OrcaMgr().ReadLibrary(VersionNumber(), Path, lib)) return std::nullopt;
    // SplitPBEntryName leaves type at -1 when Name's extension is no entry suffix; "w_main.srw"
    // gives entry "w_main" with type 7.
    int type = -1;
    const std::string entry = SplitPBEntryName(Name, type);
    const TPBObj* found = lib.Find(entry, type);
    if (!found) return std::nullopt;
    return Owner->OrcaMgr().ExportText(VersionNumber(), Path, *found);
}

std::unique_ptr<TStream> TPBLFileParts::OpenReadStream() {
    // A read needs an entry name and an existing library; otherwise the caller gets no stream.
    if (Name.empty() || !ContainerExists()) return nullptr;
    auto text = ExportText();
    if (!text) return nullptr;
    return std::make_unique<TMemoryStream>(std::move(*text));
}

std::string TPBLFileParts::GetLocalFileName() {
    auto text = ExportText();
    if (!text) return std::string();
    // The copy is named after the entry in the owner's temporary folder. When Info carries a time,
    // it gets that as both its access and its modification time.
    const std::string local = Owner->TempFolder() + Name;
    WriteFileAtomic(local, *text);
    if (Info.Time != 0) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = Info.UnixSeconds();
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(Info.Nanoseconds());
        ::utimensat(AT_FDCWD, local.c_str(), times, 0);
    }
    return local;
}

bool TPBLFileParts::WriteFromStream(TStream& stream, const TFileInfoRec&) {
    std::string text;
    stream.SetPosition(0);
    char buf[65536];
    // The whole stream is read into memory from its start, because the import takes the text in
    // one piece.
    for (size_t n; (n = stream.Read(buf, sizeof buf)) > 0;) text.append(buf, n);
    // A failed import raises instead of returning false, so a copy onto an entry cannot pass as
    // done.
    if (!Owner->OrcaMgr().Import(VersionNumber(), Path, Name, text))
        throw ELocationError("Error importing " + Path + ":" + Name);
    return true;
}

bool TPBLFileParts::Delete(bool) { return Owner->OrcaMgr().Delete(VersionNumber(), Path, Name); }

// The time passed in is not used: setting the date regenerates the entry, and the library sets its
// own time.
bool TPBLFileParts::SetDate(uint32_t) { return Owner->OrcaMgr().Regenerate(VersionNumber(), Path, Name); }

void TPBLFileParts::CopyTo(TParts& dest, int mode, TCopyResult& result) {
    result.Clear();
    auto text = ExportText();
    if (!text) throw ELocationError("Cannot read " + GetLocation() + ": the library holds no such entry.");
    TMemoryStream in(std::move(*text));
    // The destination's folders are created first. Its WriteFromStream gets this entry's Info, so
    // the copy takes the entry's date.
    result.CreatedFolders = dest.ForceContainerToExist();
    dest.WriteFromStream(in, Info);
    result.Files = 1;
    LogCopy(dest, mode);
}

int TPBLFileParts::RemoveEmptyFolders(TQNMemIniFile* store, bool includeSelf) {
    return Owner->RemoveEmptyFolders(GetContainerPath(), store, includeSelf);
}

std::string TPBLFileParts::MapLocation(TURLParts& sourceRoot, TURLParts& destRoot, bool, bool afterRoot) {
    // An entry's name never leaves the folder it is copied to.
    if (Name.find_first_of("/\\") != std::string::npos || Name == "." || Name == ".." ||
        Name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw ELocationError("Cannot map \"" + GetLocation() + "\": its name is no name of a file.");
    const std::string folder = ExtractDir(Path);
    const std::string rootFolder = ExtractDir(sourceRoot.Path.empty() ? sourceRoot.GetContainer() : sourceRoot.Path);
    // The part of the library's folder below the root's folder. When the library sits in the
    // root's own folder, it is empty.
    std::string relative = folder.size() > rootFolder.size() ? folder.substr(rootFolder.size()) : std::string();
    if (afterRoot) relative = ExtractPathAfterRoot(rootFolder) + relative;
    // Without wildcards, the library's last path component becomes a folder level, so the entries
    // of one library stay together under the destination.
    if (!NameHasWildcards) relative += ExtractLastPathComponent(Path) + destRoot.Separator;
    return destRoot.GetLocation() + relative + Name;
}

bool TPBLFileParts::FileExists() {
    NotForEntries("FileExists");
    return false;
}

int TPBLFileParts::ForceContainerToExist() {
    NotForEntries("ForceContainerToExist");
    return 0;
}

bool TPBLFileParts::SetAttrib(uint32_t) {
    NotForEntries("SetAttrib");
    return false;
}

void TPBLFileParts::URLMoveTo(TParts&, int, TCopyResult& result) {
    result.Clear();
    NotForEntries("URLMoveTo");
}
