/*
 * Manages the numbered backup versions of files. It turns older whole backups into difference
 * files against the next newer version and rebuilds them, moves them into and out of a per-file
 * backup zip archive, keeps per-version comments in notes files, restores or images versions, and
 * renames or merges histories. Before an original is deleted, a new difference is decoded back
 * against its reference and compared byte for byte, and a new archive member is read back. Batch
 * work goes through ForEachRelativesGroup, which groups locations that share folder, base name and
 * extension and clears the Work/, Dir1/ and Dir2/ temp folders between groups. TWorkScope and
 * FInGroup stop nested calls from clearing those folders while an outer call still uses them.
 * Rebuilding one version may recurse through newer .diff versions until it reaches a whole version
 * or the live file.
 */
#include "diff/DiffMgr.h"

#include "diff/DiffMaker.h"

#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/SafeFile.h"
#include "common/Streams.h"
#include "common/QNMemIniFile.h"
#include "common/SysUtils.h"
#include "locations/BackupFileParts.h"
#include "locations/LocationOwner.h"
#include "locations/QNZipMaster.h"
#include "locations/ZipFileParts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream that compares what is written to it with a file, byte for byte.
class TCompareStream : public TStream {
public:
    // Takes ownership of the open original. DecodeDelta writes its output into this stream, so the
    // decoded bytes are only compared and never reach the disk.
    explicit TCompareStream(std::unique_ptr<TFileStream> original) : FOriginal(std::move(original)) {}
    size_t Read(void*, size_t) override { return 0; }
    // Reads exactly as many bytes from the original as were written and compares them. After a
    // short read or a mismatch FSame stays false for good, but the position still advances. FBuf
    // is reused and resized on each call.
    void Write(const void* buffer, size_t count) override {
        FBuf.resize(count);
        if (FOriginal->ReadFull(FBuf.data(), count) != count || std::memcmp(FBuf.data(), buffer, count) != 0)
            FSame = false;
        FPos += static_cast<int64_t>(count);
    }
    // Size and Position report the bytes written so far. SetPosition and SetSize do nothing, so
    // the comparison only holds for a decoder that writes strictly front to back.
    int64_t Size() override { return FPos; }
    int64_t Position() override { return FPos; }
    void SetPosition(int64_t) override {}
    void SetSize(int64_t) override {}
    // Also requires the original to have no bytes left. For example, if the original is 10 bytes
    // and the decode writes 8 matching bytes, the one-byte read still returns 1, so the result is
    // false.
    bool Same() {
        char extra;
        return FSame && FOriginal->Read(&extra, 1) == 0;
    }

private:
    std::unique_ptr<TFileStream> FOriginal;
    std::vector<char> FBuf;
    int64_t FPos = 0;
    bool FSame = true;
};

// lstat does not follow links, so a symlink that points to a regular file counts as not regular
// here.
bool IsRegular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives To the modification time (and access time) of From.
void CopyDate(const std::string& from, const std::string& to) {
    // Does nothing if the source cannot be stat'ed. A failure of utimensat is ignored too, so the
    // copied dates are best effort.
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

}  // namespace

// Decodes the difference against the reference straight into the comparer. It is true only when
// the output equals the original in every byte and in length. Any exception, such as a file that
// cannot be opened or a corrupt difference, reads as false.
bool DifferenceRebuilds(const std::string& diff, const std::string& reference, const std::string& original) {
    try {
        auto d = TFileStream::OpenRead(diff);
        auto r = TFileStream::OpenRead(reference);
        TCompareStream check(TFileStream::OpenRead(original));
        DecodeDelta(*d, *r, check);
        return check.Same();
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Makes Diff of File against Master and checks that it rebuilds File; File stays. Returns
// empty when done, else why not (then no Diff is left).
std::string MakeCheckedDifference(const std::string& master, const std::string& file, const std::string& diff,
                                  int level) {
    // TDiffMaker writes the difference file first; nothing is trusted until the rebuild check
    // below passes.
    try {
        TDiffMaker maker;
        maker.SetCompLevel(level);
        maker.UseFile = master;
        maker.InFile = file;
        maker.OutFile = diff;
        maker.MakeDiff();
    } catch (const std::exception& e) {
        return e.what();
    }
    // File still exists at this point, so the check decodes against Master and compares the result
    // with the real content.
    if (!DifferenceRebuilds(diff, master, file)) {
        ::unlink(diff.c_str());
        return diff + " does not rebuild it.";
    }
    // The difference takes the file's dates. UndiffFile later copies them on to the rebuilt file,
    // so a restored version keeps its original time stamp.
    CopyDate(file, diff);
    return {};
}

// When there is no slash, rfind gives npos and npos + 1 wraps to 0, so FileNameOf returns the
// whole string and FolderOf returns "". For example, "/a/b.txt" gives "b.txt" and "/a/".
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// If s is shorter than prefix, the whole of s is compared and the result is false.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Where the versions of one file live: the folder (a local one, or a folder inside an
// archive as a "zip://" prefix), its backup archive when the folder is local, and for the
// members of an archive the local folder of that archive, into which rebuilt members go.
struct TPlace {
    std::string Folder;         // ends with "/"
    std::string Archive;        // the backup archive, for a local folder
    std::string MemberFolder;   // inside that archive
    std::string ArchiveFolder;  // for archive members: the archive's own folder + member folder
    bool InArchive = false;     // the location itself is an archive member
    std::string Live;           // the file itself
    std::string Key;            // the group: folder, base name and extension, lower-cased
};

// The archive name is the backup pattern filled with the counter "x" and the extension plus
// ".zip". There are three cases: a member of the file's own backup archive, a member of some other
// archive, and a local or scheme location.
TPlace PlaceOf(TBackupFileParts& parts) {
    TPlace place;
    TURLParts& t = *parts.Target;
    TBackupPattern& pattern = parts.Owner->BackupPattern();
    const std::string archiveName = pattern.FillBackupPattern(t.BaseName, "x", t.Extension + ".zip");
    if (auto* z = dynamic_cast<TZipFileParts*>(&t)) {
        place.InArchive = true;
        place.ArchiveFolder = FolderOf(z->Path) + z->MemberFolder;
        // SameText compares the archive's file name with the expected backup-archive name. Only
        // such members are treated as living beside their archive.
        if (SameText(FileNameOf(z->Path), archiveName)) {
            // A member of the file's backup archive: the file lives beside the archive.
            place.Folder = place.ArchiveFolder;
            place.Archive = z->Path;
            place.MemberFolder = z->MemberFolder;
        } else {
            place.Folder = "zip://" + z->Path + "/" + z->MemberFolder;
        }
    } else {
        // Starts from the container prefix; when the target has a scheme, scheme plus path
        // replaces it. The backup archive sits in that same folder.
        place.Folder = t.GetContainerPrefix();
        if (!t.Scheme.empty()) place.Folder = t.Scheme + t.Path;
        place.Archive = FolderOf(place.Folder) + archiveName;
    }
    place.Live = place.Folder + t.BaseName + t.Extension;
    // The three lower-cased parts are joined with newlines so they cannot run together. Versions
    // whose names differ only in case therefore fall into one group.
    place.Key = LowerCase(place.Folder) + '\n' + LowerCase(t.BaseName) + '\n' + LowerCase(t.Extension);
    return place;
}

struct TArchiveMember {
    std::string Archive, Member;
};

// The archive and member of a "zip://" location; false for other kinds.
bool SplitMember(TLocationOwner& owner, const std::string& location, TArchiveMember& out) {
    if (!StartsWith(LowerCase(location.substr(0, 6)), "zip://")) return false;
    TZipFileParts z(&owner);
    z.SetLocation(location);
    out.Archive = z.Path;
    out.Member = z.MemberPath();
    // False when either part is empty, for example for a location that names the archive itself
    // and no member.
    return !out.Archive.empty() && !out.Member.empty();
}

// Whether a file is at Location: a regular local file, or an archive member that is not a
// folder.
bool Exists(TLocationOwner& owner, const std::string& location) {
    TArchiveMember m;
    if (SplitMember(owner, location, m)) {
        // The archive must be a regular file on disk before the zip master is asked about its
        // members.
        if (!IsRegular(m.Archive)) return false;
        TFileInfoRec info;
        try {
            return owner.ZipMaster().MemberInfo(m.Archive, m.Member, info) && !info.IsFolder();
        } catch (const std::exception&) {
            return false;  // a damaged archive holds nothing we can use
        }
    }
    return IsRegular(location);
}

// One location of a list with what the relatives order needs.
struct TRelative {
    std::string Location;
    std::string Key;
    bool Diff = false;
    int Counter = 0;
};

// Each entry is trimmed and blank ones are skipped. Locations that cannot be parsed are reported
// and dropped. The rest are sorted by group Key, then whole before .diff, then by counter
// ascending; the stable sort keeps the list order of equal entries. For example, versions 2.diff,
// 3 and 1 of one file sort as 1, 3, 2.diff.
std::vector<TRelative> RelativesOrder(TLocationOwner& owner, const std::vector<std::string>& list) {
    std::vector<TRelative> items;
    for (const std::string& raw : list) {
        const std::string location = Trim(raw);
        if (location.empty()) continue;
        try {
            TBackupFileParts parts(&owner);
            parts.SetLocation(location);
            items.push_back({location, PlaceOf(parts).Key, !parts.DiffSuffix.empty(), parts.Counter});
        } catch (const std::exception& e) {
            owner.ShowStatus("Skipped " + location + ": " + e.what(), llWarning, true);
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const TRelative& a, const TRelative& b) {
        if (a.Key != b.Key) return a.Key < b.Key;
        // Entries that differ only in whether they are a difference: the whole one sorts first.
        if (a.Diff != b.Diff) return !a.Diff;
        return a.Counter < b.Counter;
    });
    return items;
}

}  // namespace

// Like MakeCheckedDifference, but the file is deleted once its difference is proven. If the delete
// fails, the new difference is removed again, so only the whole file remains.
std::string MakeVerifiedDifference(const std::string& master, const std::string& file, const std::string& diff,
                                   int level) {
    if (std::string why = MakeCheckedDifference(master, file, diff, level); !why.empty()) return why;
    if (::unlink(file.c_str()) != 0) {
        // errno is saved before the second unlink can overwrite it.
        const int err = errno;
        ::unlink(diff.c_str());
        return "it could not be deleted: " + SysErrorMessage(err) + ".";
    }
    return {};
}

// Removes every ".diff", in any case, from the file-name part only; the folder part is left as it
// is. For example, "/d/a.txt.diff" becomes "/d/a.txt", and "a.diff.txt" becomes "a.txt". The
// search restarts from the name's start after each erase.
std::string WithoutDiffSuffix(std::string name) {
    const size_t from = name.rfind('/') + 1;
    for (size_t at; (at = LowerCase(name).find(".diff", from)) != std::string::npos;) name.erase(at, 5);
    return name;
}

// Only the paths are set here. ClearWorkFolders creates the folders, and DiffFile and UndiffFile
// create them on demand.
TDiffMgr::TDiffMgr(TLocationOwner& owner) : FOwner(owner) {
    const std::string temp = FOwner.TempFolder();
    FWork = temp + "Work/";
    FDir1 = temp + "Dir1/";
    FDir2 = temp + "Dir2/";
}

// Removes all three scratch folders and ignores any error.
TDiffMgr::~TDiffMgr() {
    std::error_code ec;
    for (const std::string* folder : {&FWork, &FDir1, &FDir2}) std::filesystem::remove_all(*folder, ec);
}

// Empties and recreates each folder. Only a failure to create a folder is logged; a failed removal
// shows up only if the creation then fails as well.
void TDiffMgr::ClearWorkFolders() {
    std::error_code ec;
    for (const std::string* folder : {&FWork, &FDir1, &FDir2}) {
        std::filesystem::remove_all(*folder, ec);
        std::filesystem::create_directories(*folder, ec);
        if (ec) Log("Error: the work folder " + *folder + " cannot be made: " + ec.message() + ".", llError);
    }
}

// Only the outermost scope clears the work folders, and not even that one inside
// ForEachRelativesGroup, which clears them between groups itself. A recursive UndiffBackup
// therefore leaves the newer version it rebuilt into Work/ in place for the caller that needs it
// as a master.
class TDiffMgr::TWorkScope {
public:
    explicit TWorkScope(TDiffMgr& mgr) : FMgr(mgr) {
        if (FMgr.FDepth++ == 0 && !FMgr.FInGroup) FMgr.ClearWorkFolders();
    }
    ~TWorkScope() { --FMgr.FDepth; }
    TWorkScope(const TWorkScope&) = delete;
    TWorkScope& operator=(const TWorkScope&) = delete;

private:
    TDiffMgr& FMgr;
};

void TDiffMgr::Log(const std::string& text, int level) { FOwner.ShowStatus(text, level, true); }

// Returns the difference's path, or empty on cancel or failure. With toWorkFolder set, a scratch
// difference is made in Work/ and the file stays. Otherwise the file is replaced by "file.diff",
// either through an existing matching difference or a new verified one.
std::string TDiffMgr::DiffFile(const std::string& master, const std::string& file, bool toWorkFolder) {
    if (!FOwner.Continue()) return {};
    // Recreates Work/ if it is missing, for a call made outside any work scope.
    if (toWorkFolder && !std::filesystem::is_directory(FWork)) ClearWorkFolders();
    const std::string diff = toWorkFolder ? FWork + FileNameOf(file) + ".diff" : file + ".diff";
    FOwner.ShowStatus("Diffing " + file + " to " + diff + " using " + master, llProgress, VerboseLog);
    // Logged only when not verbose, because the verbose status line above already said it, and
    // only for differences outside the temp folder.
    const bool logIt = !VerboseLog && !StartsWith(diff, FOwner.TempFolder());
    if (toWorkFolder) {
        // A scratch copy: the file stays.
        if (std::string why = MakeCheckedDifference(master, file, diff, CompLevel); !why.empty()) {
            Log("Error: " + file + " cannot be differenced: " + why, llError);
            return {};
        }
        return diff;
    }
    // An existing difference is never overwritten. If it rebuilds the file, the file is deleted
    // and the existing difference is returned as the result.
    if (IsRegular(diff)) {
        // A .diff of that name is there already: the file goes only if it is that file.
        if (!DifferenceRebuilds(diff, master, file)) {
            Log("Safeguard: Cannot overwrite a diff file: " + diff + ".  It does not rebuild " + file +
                    ", which is kept.",
                llWarning);
            return {};
        }
        if (::unlink(file.c_str()) != 0) {
            Log("Error: " + file + " could not be deleted after it was differenced: " + SysErrorMessage(errno) + ".",
                llError);
            return {};
        }
    } else if (std::string why = MakeVerifiedDifference(master, file, diff, CompLevel); !why.empty()) {
        Log("Error: " + file + " is kept whole: " + why, llError);
        return {};
    }
    if (logIt) Log("Differenced " + file + " to " + diff, llProgress);
    return diff;
}

// The output name is the difference's name with ".diff" removed, either in Work/ or beside the
// difference. The reference is Master with ".diff" removed as well. Returns the rebuilt path, or
// empty.
std::string TDiffMgr::UndiffFile(const std::string& diffFile, const std::string& master, bool toWorkFolder) {
    if (!FOwner.Continue()) return {};
    if (toWorkFolder && !std::filesystem::is_directory(FWork)) ClearWorkFolders();
    const std::string out = toWorkFolder ? FWork + FileNameOf(WithoutDiffSuffix(diffFile)) : WithoutDiffSuffix(diffFile);
    const std::string reference = WithoutDiffSuffix(master);
    // A name with no ".diff" would map onto itself, and decoding would overwrite its own input.
    if (out == diffFile) {
        Log("Error: " + diffFile + " has no .diff in its name: it is not rebuilt over itself.", llError);
        return {};
    }
    // A missing reference returns empty without a log; callers report the failure in their own
    // words.
    if (!IsRegular(reference)) return {};
    try {
        // Decoded beside its place and renamed over it only when complete.
        TDiffMaker maker;
        maker.UseFile = reference;
        maker.InFile = diffFile;
        maker.OutFile = out;
        maker.ApplyDiff();
        // The difference carries the dates of the file it was made from, so the rebuilt file gets
        // them back.
        CopyDate(diffFile, out);
        FOwner.ShowStatus("UnDifferenced " + diffFile + " to " + out + " using " + reference, llProgress, VerboseLog);
        return out;
    } catch (const std::exception& e) {
        Log("Undifference failed... The .diff file:" + diffFile + " or it's master:" + master +
                " doesn't match (is corrupt) in making OutFile: " + out + " (" + e.what() + ")",
            llError);
        Log("Undifference failure could be the result of undiffing a file from a directory containing a backup "
            "(BU) zip file.  Codemoor uses the master inside a backup zip (priority) before a directory file.",
            llError);
        return {};
    }
}

// Builds the name of version n from the backup pattern and looks in order: Work/ first (versions
// rebuilt earlier), then the backup archive, then the folder. The first location that exists wins,
// and empty means none. For example, with n = 3 the pattern is filled with "3", plus ".diff" when
// diff is set.
std::string TDiffMgr::FindVersion(TBackupFileParts& parts, int n, bool diff) {
    TURLParts& t = *parts.Target;
    const std::string name =
        FOwner.BackupPattern().FillBackupPattern(t.BaseName, IntToStr(n), t.Extension) + (diff ? ".diff" : "");
    const TPlace place = PlaceOf(parts);
    std::vector<std::string> candidates{FWork + name};
    // The archive is tried only when the place has a backup archive, that is, for a local folder
    // or a member of the file's own backup archive.
    if (!place.Archive.empty()) candidates.push_back("zip://" + place.Archive + "/" + place.MemberFolder + name);
    candidates.push_back(place.Folder + name);
    for (const std::string& c : candidates)
        if (Exists(FOwner, c)) return c;
    return {};
}

// The same search, starting from a location string rather than parsed parts.
std::string TDiffMgr::LocateVersion(const std::string& file, int n, bool diff) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    return FindVersion(parts, n, diff);
}

// A non-archive location is returned unchanged. An archive member is extracted into Folder and its
// local path is returned, or empty with a log when it cannot be read.
std::string TDiffMgr::LocalCopy(const std::string& location, const std::string& folder) {
    TArchiveMember m;
    if (!SplitMember(FOwner, location, m)) return location;
    try {
        std::string out;
        FOwner.ZipMaster().ExtractMember(m.Archive, m.Member, out, false, folder);
        if (out.empty()) Log("Error: " + location + " cannot be read from its archive.", llError);
        return out;
    } catch (const std::exception& e) {
        Log("Error: " + location + " cannot be read from its archive: " + e.what(), llError);
        return {};
    }
}

// Only whole numbered backups are differenced. The master is version n + 1: a whole copy if there
// is one, otherwise its difference rebuilt into Work/ by recursion. With no version n + 1 this is
// the newest backup and it stays whole.
std::string TDiffMgr::DiffBackup(const std::string& backup) {
    if (!FOwner.Continue()) return {};
    TWorkScope scope(*this);
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(backup);
    if (parts.Counter < 1 || !parts.DiffSuffix.empty()) return {};
    const TPlace place = PlaceOf(parts);
    // A local backup whose name is also held in the backup archive, as a member or as a
    // difference, is left alone.
    if (!place.InArchive && IsRegular(place.Archive)) {
        bool inArchive = false;
        try {
            inArchive = FOwner.ZipMaster().MemberOrDiffExists(place.Archive, place.MemberFolder + parts.Target->Name);
        } catch (const std::exception&) {
            inArchive = true;  // a damaged archive may hold it: leave the file as it is
        }
        if (inArchive) {
            Log("Cannot diff a file currently inside Backup Zip: " + backup, llWarning);
            return {};
        }
    }
    if (!Exists(FOwner, backup)) return {};
    const int n = parts.Counter;
    std::string master = FindVersion(parts, n + 1, false);
    if (master.empty()) {
        if (const std::string d = FindVersion(parts, n + 1, true); !d.empty()) master = UndiffBackup(d, true);
    }
    if (master.empty()) return {};  // the newest version stays whole
    // A master inside an archive is extracted into Dir1/; a local master is used in place.
    const std::string masterLocal = LocalCopy(master, FDir1);
    if (masterLocal.empty()) return {};
    // Local backups are replaced in their folder; archive members are replaced inside their
    // archive.
    if (!place.InArchive) return DiffFile(masterLocal, backup, false);
    return DiffArchiveMember(parts, backup, masterLocal);
}

// Extracts the member into Dir2/ and differences that copy. The difference is added to the archive
// as member + ".diff", read back and compared, and only then is the original member deleted. A
// failure at any step leaves the member whole.
std::string TDiffMgr::DiffArchiveMember(TBackupFileParts& parts, const std::string& backup,
                                        const std::string& master) {
    auto& z = dynamic_cast<TZipFileParts&>(*parts.Target);
    const std::string archive = z.Path, member = z.MemberPath(), diffMember = member + ".diff";
    const std::string diffLocation = "zip://" + archive + "/" + diffMember;
    TQNZipMaster& zip = FOwner.ZipMaster();
    const std::string local = LocalCopy(backup, FDir2);
    if (local.empty()) return {};
    TFileInfoRec info;
    try {
        // The member's info record is read before any change and passed to AddFromStream for the
        // new difference member.
        zip.MemberInfo(archive, member, info);
        if (zip.MemberExists(archive, diffMember)) {
            // A .diff of that name is there already: the member goes only if it is that one.
            const std::string existing = LocalCopy(diffLocation, FDir1 + "held/");
            if (existing.empty() || !DifferenceRebuilds(existing, master, local)) {
                Log("Safeguard: Cannot overwrite a diff file: " + diffLocation + ".  It does not rebuild " + backup +
                        ", which is kept.",
                    llWarning);
                return {};
            }
        } else {
            const std::string diff = local + ".diff";
            if (std::string why = MakeCheckedDifference(master, local, diff, CompLevel); !why.empty()) {
                Log("Error: " + backup + " is kept whole: " + why, llError);
                return {};
            }
            auto in = TFileStream::OpenRead(diff);
            if (!zip.AddFromStream(archive, diffMember, *in, info)) {
                Log("Error: " + backup + " is kept whole: its difference could not be added to " + archive + ".",
                    llError);
                return {};
            }
            // What the archive holds now is what was checked, or the whole member stays.
            const std::string back = LocalCopy(diffLocation, FDir1 + "check/");
            if (back.empty() || !SameFileContents(back, diff)) {
                // The difference member is removed again, so the archive is back to holding only
                // the whole member.
                zip.DeleteMember(archive, diffMember, false);
                Log("Error: " + backup + " is kept whole: its difference did not read back from " + archive + ".",
                    llError);
                return {};
            }
        }
        // The whole member is deleted last, once a checked difference is in the archive.
        if (!zip.DeleteMember(archive, member, false)) {
            Log("Error: " + backup + " could not be deleted after it was differenced.", llError);
            return {};
        }
    } catch (const std::exception& e) {
        Log("Error: " + backup + " is kept whole: " + e.what(), llError);
        return {};
    }
    Log("Differenced " + backup + " to " + diffLocation, llProgress);
    return diffLocation;
}

// Only numbered ".diff" backups are rebuilt. The master is version n + 1: whole, or rebuilt by
// recursion into Work/, or the live file. For example, with 1.diff, 2.diff, 3 and the live file,
// rebuilding 1 first rebuilds 2 against 3 into Work/ and then decodes 1 against that copy.
std::string TDiffMgr::UndiffBackup(const std::string& backup, bool toWorkFolder) {
    if (!FOwner.Continue()) return {};
    TWorkScope scope(*this);
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(backup);
    if (parts.DiffSuffix.empty() || parts.Counter < 1) return {};
    const TPlace place = PlaceOf(parts);
    const int n = parts.Counter;
    std::string master = FindVersion(parts, n + 1, false);
    if (master.empty()) {
        if (const std::string d = FindVersion(parts, n + 1, true); !d.empty()) {
            master = UndiffBackup(d, true);
            // A version n + 1 exists only as a difference and could not be rebuilt, so this one
            // cannot be rebuilt either.
            if (master.empty()) {
                Log("Couldn't Undifference file.  " + backup + " follows a version that could not be rebuilt.",
                    llProgress);
                return {};
            }
        }
    }
    // The newest .diff of a history is against the file itself.
    if (master.empty() && Exists(FOwner, place.Live)) master = place.Live;
    if (master.empty()) {
        Log("Couldn't Undifference file.  Master file not found for " + backup, llProgress);
        return {};
    }
    // The master goes to Dir1/ and the difference to Dir2/, so two extracts with the same name
    // cannot overwrite each other.
    const std::string masterLocal = LocalCopy(master, FDir1);
    const std::string diffLocal = LocalCopy(backup, FDir2);
    if (masterLocal.empty() || diffLocal.empty()) return {};
    std::string result = UndiffFile(diffLocal, masterLocal, toWorkFolder);
    if (result.empty()) return {};
    // For an archive member the rebuilt file lands in Dir2/ beside the extracted difference, and
    // is then moved beside the archive. An equal file already there is kept and the fresh copy is
    // dropped; a different file there is never replaced.
    if (place.InArchive && !toWorkFolder) {
        // An archive member is rebuilt into the archive's folder, never over another file.
        const std::string target = place.ArchiveFolder + FileNameOf(result);
        if (IsRegular(target)) {
            if (!SameFileContents(result, target)) {
                Log("Error: " + target + " is there with other content: " + backup + " is not rebuilt over it.",
                    llError);
                return {};
            }
            ::unlink(result.c_str());
        } else {
            TCopyResult moved;
            FOwner.MoveLocation(result, target, moved, 0);
            if (moved.Files == 0) {
                Log("Error: " + backup + " was rebuilt but cannot be put at " + target + ".", llError);
                return {};
            }
        }
        result = target;
    }
    // Scratch results in the temp folder are not logged.
    if (!StartsWith(result, FOwner.TempFolder())) Log("Undifferenced " + backup + " to " + result, llProgress);
    return result;
}

// Clears the work folders once and walks the items in RelativesOrder. Each run of equal Keys is
// handed to action as one group, and the work folders are cleared after each group. Returns the
// sum of action's counts. For example, a.1, a.2 and b.1 give action({a.1, a.2}) and then
// action({b.1}).
int TDiffMgr::ForEachRelativesGroup(const std::vector<std::string>& list,
                                    const std::function<int(const std::vector<std::string>& group)>& action) {
    ClearWorkFolders();
    // Restores the previous flag on every exit, exceptions included, so a nested call does not
    // switch off the outer call's group mode.
    struct TInGroup {
        bool& Flag;
        bool Was;
        ~TInGroup() { Flag = Was; }
    } inGroup{FInGroup, FInGroup};
    FInGroup = true;
    FOwner.ShowStatus("Processing Files...", llProgress, false);
    const std::vector<TRelative> items = RelativesOrder(FOwner, list);
    TGaugeRange gauge(FOwner.MainGauge(), static_cast<int64_t>(items.size()));
    int done = 0;
    std::vector<std::string> group;
    auto finish = [&] {
        // After a cancel the pending group is dropped without calling action, but the folders are
        // still cleared.
        if (!group.empty() && FOwner.Continue()) done += action(group);
        group.clear();
        ClearWorkFolders();
    };
    for (size_t i = 0; i < items.size(); ++i) {
        FOwner.ProcessMessages();
        // On cancel the loop stops and the final finish() only clears, because Continue() is
        // false.
        if (!FOwner.Continue()) break;
        if (i > 0 && items[i].Key != items[i - 1].Key) finish();
        group.push_back(items[i].Location);
        gauge.Step();
    }
    finish();
    FOwner.ShowStatus("Ready.", llProgress, false);
    return done;
}

// The same order the group operations use, without grouping.
std::vector<std::string> TDiffMgr::SortByRelatives(const std::vector<std::string>& list) {
    std::vector<std::string> sorted;
    for (const TRelative& r : RelativesOrder(FOwner, list)) sorted.push_back(r.Location);
    return sorted;
}

// Versions run oldest first. Version n is differenced while n + 1 is still whole, so no newer
// version has to be rebuilt first. Only differences outside Work/ are counted.
int TDiffMgr::DiffFiles(const std::vector<std::string>& list) {
    return ForEachRelativesGroup(list, [this](const std::vector<std::string>& group) {
        int made = 0;
        for (const std::string& location : group) {
            if (!FOwner.Continue()) break;
            TBackupFileParts parts(&FOwner);
            parts.SetLocation(location);
            if (parts.Counter < 1 || !parts.DiffSuffix.empty()) continue;
            const std::string diff = DiffBackup(location);
            if (!diff.empty() && !StartsWith(diff, FWork)) ++made;
        }
        return made;
    });
}

// For a version, the parts are turned into the live file's name (counter 0, no suffixes) before
// FindVersions lists that file's versions.
std::vector<std::string> TDiffMgr::Relatives(const std::string& file) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    if (parts.Counter != 0) {
        // A version given: the file it belongs to.
        parts.SetCounter(0);
        parts.DiffSuffix.clear();
        parts.ExtraSuffix.clear();
        parts.RebuildName();
    }
    std::vector<std::string> found;
    for (const TBackupFileParts::TVersion& v : parts.FindVersions()) found.push_back(v.Location);
    return found;
}

// The set drops duplicates, since several listed files may share one history, and sorts the
// result. A cancel while gathering returns 0 before anything is differenced.
int TDiffMgr::DiffRelatives(const std::vector<std::string>& list) {
    std::set<std::string> relatives;
    {
        TGaugeRange gauge(FOwner.MainGauge(), static_cast<int64_t>(list.size()));
        for (const std::string& file : list) {
            if (!FOwner.Continue()) return 0;
            FOwner.ShowStatus("Gathering relatives for " + file, llProgress, false);
            try {
                for (const std::string& r : Relatives(Trim(file))) relatives.insert(r);
            } catch (const std::exception& e) {
                Log("Skipped " + file + ": " + e.what(), llWarning);
            }
            gauge.Step();
        }
    }
    return DiffFiles({relatives.begin(), relatives.end()});
}

// Runs newest first. A version rebuilt in place is then found whole as the master of the next one
// down, so no recursion is needed. failed holds the counter of the last version that could not be
// rebuilt; it starts at -1, so no real counter matches failed - 1 at first.
int TDiffMgr::UndiffFiles(const std::vector<std::string>& list) {
    return ForEachRelativesGroup(list, [this](const std::vector<std::string>& group) {
        int rebuilt = 0, failed = -1;
        for (auto it = group.rbegin(); it != group.rend() && FOwner.Continue(); ++it) {
            TBackupFileParts parts(&FOwner);
            parts.SetLocation(*it);
            if (parts.DiffSuffix.empty() || parts.Counter < 1) continue;
            // The failure chains downward. If 3.diff fails, 2.diff is skipped and marks 2, then
            // 1.diff is skipped. A whole version 2 would break the chain, because whole versions
            // are skipped before this test and leave failed at 3.
            if (parts.Counter == failed - 1) {
                // Its successor could not be rebuilt: nor can it.
                Log("Couldn't Undifference file.  " + *it + " follows a version that could not be rebuilt.",
                    llWarning);
                failed = parts.Counter;
                continue;
            }
            const std::string result = UndiffBackup(*it, false);
            if (result.empty())
                failed = parts.Counter;
            else if (!StartsWith(result, FWork))
                ++rebuilt;
        }
        return rebuilt;
    });
}

// Before the live file is overwritten, its content must be in some whole backup. If any whole
// version compares equal, nothing is done; otherwise the live file is copied to the name
// GetBackupName(true) gives. Differences are not compared. Returns false only when that copy made
// no file.
bool TDiffMgr::KeepLiveContent(TBackupFileParts& live, const std::string& liveLocation) {
    // What the live file holds now is kept, unless a whole backup holds it already.
    const std::vector<TBackupFileParts::TVersion> versions = live.FindVersions();
    for (const TBackupFileParts::TVersion& v : versions) {
        if (v.Diff) continue;
        TBackupFileParts a(&FOwner), b(&FOwner);
        a.SetLocation(v.Location);
        b.SetLocation(liveLocation);
        if (FOwner.CompareContents(a, b)) return true;
    }
    const std::string name = live.GetBackupName(true);
    TCopyResult result;
    TFileInfoRec info;
    FOwner.FindOne(liveLocation, info);
    TDeferFlushesScope immediate(FOwner, false);
    FOwner.CopyLocation(liveLocation, name, result, 2, info);
    if (result.Files == 0) {
        Log("Error: " + liveLocation + " could not be kept as " + name + ": nothing is restored.", llError);
        return false;
    }
    return true;
}

// Puts a whole numbered backup in place of the live file, after the live file's current content
// has been kept. Archive members go through the parts' URLMoveTo or CopyTo; local backups go
// through the owner's MoveLocation or CopyLocation. True when at least one file was written.
bool TDiffMgr::RestoreBackupAsMaster(const std::string& backup, bool move) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(backup);
    if (!parts.DiffSuffix.empty()) {
        Log("Warning: " + backup + " needs to be a backup file without .diff extension.", llWarning);
        return false;
    }
    if (parts.Counter < 1 || !Exists(FOwner, backup)) return false;
    const TPlace place = PlaceOf(parts);
    const std::string master = place.Live;
    if (Exists(FOwner, master)) {
        TBackupFileParts live(&FOwner);
        live.SetLocation(master);
        // The live file is replaced only after its content is kept; if that fails, nothing is
        // restored.
        if (!KeepLiveContent(live, master)) return false;
    }
    TCopyResult result;
    TDeferFlushesScope immediate(FOwner, false);
    TArchiveMember m;
    if (SplitMember(FOwner, backup, m)) {
        // Out of the archive: a move deletes the member only once the copy reads back the same.
        TBackupFileParts from(&FOwner), to(&FOwner);
        from.SetLocation(backup);
        to.SetLocation(master);
        if (move)
            from.URLMoveTo(to, 1, result);
        else
            from.CopyTo(to, 1, result);
        return result.Files > 0;
    }
    if (move) {
        FOwner.MoveLocation(backup, master, result, 1);
        return result.Files > 0;
    }
    TFileInfoRec info;
    FOwner.FindOne(backup, info);
    FOwner.CopyLocation(backup, master, result, 1, info);
    return result.Files > 0;
}

// Blank entries are skipped. True when at least one backup was restored; a cancel stops the rest.
bool TDiffMgr::RestoreBackupAsMaster(const std::vector<std::string>& list, bool move) {
    ClearWorkFolders();
    bool any = false;
    for (const std::string& location : list) {
        if (!FOwner.Continue()) break;
        if (const std::string t = Trim(location); !t.empty() && RestoreBackupAsMaster(t, move)) any = true;
    }
    return any;
}

// Returns the number of files the owner reports deleted.
int TDiffMgr::DeleteFiles(const std::vector<std::string>& list, bool deleteFolders) {
    TQNStringList locations;
    for (const std::string& l : list) locations.Add(l);
    TCopyResult result;
    FOwner.DeleteList(locations, deleteFolders, result, false, false);
    return result.Files;
}

void TDiffMgr::SetBackupPattern(const std::string& pattern) { FOwner.BackupPattern().SetBackupPattern(pattern); }

// Returns the pattern's token list by reference, so it reflects later SetBackupPattern calls.
const std::vector<std::string>& TDiffMgr::MaskOrder() const { return FOwner.BackupPattern().Tokens(); }

int TDiffMgr::DiffHistory(const std::string& file) { return DiffRelatives({file}); }

int TDiffMgr::UndiffHistory(const std::string& file) { return UndiffFiles(Relatives(file)); }

// --- Backup archives and comments ------------------------------------------------------------

namespace {

// Unix time of an entry's record.
int64_t UnixTimeOf(const TFileInfoRec& info) {
    // A zero stamp stays 0 rather than being converted.
    return info.Time == 0 ? 0 : UnixFromDosDateTime(info.Time);
}

}  // namespace

// Per group: the place comes from the first member, because all members share folder, base name
// and extension. Only a local absolute folder with a backup archive is handled. Comments are
// copied into the archive's notes first, then the backups are added to the archive. A version
// counts as zipped when its file is gone afterwards.
int TDiffMgr::ZipBackupFiles(const std::vector<std::string>& list) {
    return ForEachRelativesGroup(list, [this](const std::vector<std::string>& group) {
        TBackupFileParts first(&FOwner);
        first.SetLocation(group.front());
        const TPlace place = PlaceOf(first);
        // Archive members, places without a backup archive and non-absolute folders are left as
        // they are.
        if (place.InArchive || place.Archive.empty() || !StartsWith(place.Folder, "/")) return 0;
        TQNZipMaster& zip = FOwner.ZipMaster();
        TQNStringList files;
        std::vector<std::string> counters;
        for (const std::string& location : group) {
            TBackupFileParts parts(&FOwner);
            parts.SetLocation(location);
            struct stat st {};
            if (parts.Counter < 1 || StartsWith(LowerCase(location), "zip://") ||
                ::lstat(location.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime < 315532800)
                continue;  // not a backup in the folder, or dated before 1980 (zip cannot keep it)
            const std::string name = FileNameOf(location);
            bool held = false;
            try {
                held = IsRegular(place.Archive) && zip.MemberExists(place.Archive, place.MemberFolder + name);
            } catch (const std::exception& e) {
                Log("Error: " + place.Archive + " cannot be read: " + e.what(), llError);
                return 0;
            }
            // A version already in the archive under that name is not added, so it cannot
            // overwrite the member.
            if (held) {
                Log("Cannot overwrite backup/diff file inside zip: " + name +
                        ".  Consider Merging Zips by renaming current Backups, then zip, then rename one zip to the "
                        "other.",
                    llWarning);
                continue;
            }
            files.Add(location);
            // counters runs parallel to files: entry k is the counter text of files[k].
            counters.push_back(parts.CounterText);
        }
        if (files.Empty()) return 0;
        // The comments first: the archive's notes get them before the files move.
        TNotesIniFile folderNotes(&FOwner), archiveNotes(&FOwner);
        folderNotes.LoadFor(files[0]);
        // The notes are loaded for the location the first backup will have inside the archive.
        archiveNotes.LoadFor("zip://" + place.Archive + "/" + place.MemberFolder + FileNameOf(files[0]));
        bool moved = false;
        for (const std::string& counter : counters) {
            const std::string comment = folderNotes.ReadString("Comment", counter, "");
            if (comment.empty()) continue;
            archiveNotes.WriteString("Comment", counter, comment);
            moved = true;
        }
        // If the archive's notes cannot be saved, no backup is zipped, so no comment is lost from
        // both places.
        if (moved && !archiveNotes.Save()) {
            Log("Error: the comments of " + place.Live + " could not be written into " + place.Archive +
                    "; its backups stay in the folder.",
                llError);
            return 0;
        }
        TQNStringList zipped;
        try {
            zipped = zip.AddFiles(place.Archive, files, true);
        } catch (const std::exception& e) {
            Log("Error: the backups of " + place.Live + " could not be zipped: " + e.what(), llError);
            return 0;
        }
        // The comments of the versions that moved leave the folder's notes.
        int count = 0;
        for (int k = 0; k < files.Count(); ++k) {
            if (std::filesystem::exists(files[k])) continue;  // kept: not zipped
            // The counter's comment is now in the archive's notes, so it leaves the folder's.
            folderNotes.DeleteKey("Comment", counters[size_t(k)]);
            Log("Zipped " + FileNameOf(files[k]), llProgress);
            ++count;
        }
        // The folder notes are rewritten only when comments moved. The notes file is deleted once
        // no comment is left in it.
        if (moved) {
            TQNStringList left;
            folderNotes.ReadSection("Comment", left);
            if (left.Empty())
                ::unlink(folderNotes.NotesLocation().c_str());
            else
                folderNotes.Save();
        }
        return count;
    });
}

// Relatives already inside an archive are dropped, so only folder backups are offered for zipping.
int TDiffMgr::ZipRelatives(const std::vector<std::string>& list) {
    std::set<std::string> relatives;
    for (const std::string& file : list) {
        if (!FOwner.Continue()) return 0;
        FOwner.ShowStatus("Gathering relatives for " + file, llProgress, false);
        for (const std::string& r : Relatives(Trim(file)))
            if (!StartsWith(r, "zip://")) relatives.insert(r);
    }
    return ZipBackupFiles({relatives.begin(), relatives.end()});
}

// An empty destination means beside each archive; any other destination gets a trailing "/". An
// entry is either one member location or a whole ".zip" file. Existing targets are skipped unless
// overwrite is set. Returns the number of files extracted; an error on one entry is logged and the
// loop goes on.
int TDiffMgr::UnzipBackups(const std::vector<std::string>& list, const std::string& destination, bool overwrite) {
    std::string dest = destination;
    if (!dest.empty() && dest.back() != '/') dest += '/';
    int count = 0;
    TQNZipMaster& zip = FOwner.ZipMaster();
    for (const std::string& raw : list) {
        if (!FOwner.Continue()) break;
        const std::string location = Trim(raw);
        try {
            TArchiveMember m;
            if (SplitMember(FOwner, location, m)) {
                const std::string to = dest.empty() ? FolderOf(m.Archive) : dest;
                if (!overwrite && std::filesystem::exists(to + m.Member)) {
                    Log(to + m.Member + " exists: " + location + " is not extracted over it.", llWarning);
                    continue;
                }
                std::string out;
                if (zip.ExtractMember(m.Archive, m.Member, out, true, to) && !out.empty()) ++count;
            } else if (LowerCase(location).ends_with(".zip") && IsRegular(location)) {
                const std::string to = dest.empty() ? FolderOf(location) : dest;
                zip.SetZipFileName(location);
                // SetZipFileName comes first, because Names lists the members of the archive set
                // there.
                for (const std::string& member : zip.Names().ToVector()) {
                    // Folder entries, whose names end in "/", and empty names are skipped; after a
                    // cancel the remaining members are skipped too.
                    if (member.empty() || member.back() == '/' || !FOwner.Continue()) continue;
                    if (!overwrite && std::filesystem::exists(to + member)) {
                        Log(to + member + " exists: it is not replaced.", llWarning);
                        continue;
                    }
                    std::string out;
                    if (zip.ExtractMember(location, member, out, true, to) && !out.empty()) ++count;
                }
            }
        } catch (const std::exception& e) {
            Log("Error: " + location + " could not be extracted: " + e.what(), llError);
        }
    }
    return count;
}

namespace {

// A file's date (local time) and size, as the comment question shows them.
std::string InfoText(const TFileInfoRec& info) {
    // The stamp is converted to local DOS time and raised to at least DosTimeEarliest, so a zero
    // or too-early stamp shows that earliest date.
    const uint32_t t = std::max(UtcToLocalDosTime(info.Time), DosTimeEarliest);
    return FormatDateTime("yyyy/mm/dd hh:nn:ss", DosDateTimeToDateTime(t)) + "  " + IntToStr(info.Size) + " bytes";
}

}  // namespace

// The stranded-files question passes through unchanged; only the comment question gets the current
// comment appended.
THistoryAnswer IHistoryPrompter::AskWith(THistoryQuestion question, const std::string& text,
                                         const THistoryDetails& details, std::string& value) {
    // The stranded files are listed in the text already.
    if (question == THistoryQuestion::Comment)
        return Ask(question, text + "\r\nCurrent comment: " + details.CurrentComment, value);
    return Ask(question, text, value);
}

// all means "use this comment for every version without asking", and only for a non-empty comment.
// all, shared and cancelled are captured by reference, so a "Yes to all" in one group also covers
// later groups. A Cancel makes every later group stop at once.
int TDiffMgr::SetComment(const std::vector<std::string>& list, const std::string& comment, bool useForAll) {
    bool all = useForAll && !comment.empty(), cancelled = false;
    std::string shared = comment;  // what "Yes to all" takes for the rest
    return ForEachRelativesGroup(list, [&](const std::vector<std::string>& group) {
        // Oldest first by date, then as listed.
        struct TDated {
            int64_t When;
            std::string Location;
            TFileInfoRec Info;
        };
        std::vector<TDated> byDate;
        // Members get their info from the archive and local files from the owner. An entry with no
        // known time gets 0 and sorts first.
        for (const std::string& location : group) {
            TFileInfoRec info;
            TArchiveMember m;
            if (SplitMember(FOwner, location, m))
                FOwner.ZipMaster().MemberInfo(m.Archive, m.Member, info);
            else
                FOwner.FindOne(location, info);
            byDate.push_back({UnixTimeOf(info), location, info});
        }
        std::stable_sort(byDate.begin(), byDate.end(),
                         [](const TDated& a, const TDated& b) { return a.When < b.When; });
        // Notes files are keyed by their composed location and loaded once each, so versions in
        // the folder and in the archive write to their own notes. Only the ones touched are saved.
        std::map<std::string, std::unique_ptr<TNotesIniFile>> notesFiles;
        std::set<std::string> touched;  // the notes with a comment changed
        int changed = 0;
        for (const auto& [when, location, info] : byDate) {
            if (cancelled || !FOwner.Continue()) break;
            TBackupFileParts parts(&FOwner);
            parts.SetLocation(location);
            // The live file (counter 0) and locations that are not versions get no comment here.
            if (parts.Counter < 1) continue;
            auto notes = std::make_unique<TNotesIniFile>(&FOwner);
            const std::string notesLocation = notes->ComposeFor(location);
            auto [it, added] = notesFiles.emplace(notesLocation, std::move(notes));
            if (added) it->second->LoadFor(location);
            TNotesIniFile& n = *it->second;
            const std::string current = n.ReadString("Comment", parts.CounterText, "");
            std::string take = shared;
            if (!all) {
                // When asking, a version whose comment already equals the shared one is skipped
                // without a question. An empty current comment is always asked about.
                if (!current.empty() && current == shared) continue;
                if (FPrompter == nullptr) {
                    Log("Comment for " + location + " left as it is: nobody to ask.", llWarning);
                    continue;
                }
                const std::string text = "Comment for \r\n" + FolderOf(location) + "\r\n" + FileNameOf(location) +
                                         "\r\nFile Info: " + InfoText(info) +
                                         "\r\nEnter new comment.\r\nClick Yes to use new comment.  No for current.  "
                                         "YesToAll uses new comment for remaining.";
                THistoryDetails details;
                details.CurrentComment = current;
                // take starts as the shared comment, and the prompter may edit it. No keeps the
                // current comment; YesToAll makes the edited text the one used for the rest.
                const THistoryAnswer a = FPrompter->AskWith(THistoryQuestion::Comment, text, details, take);
                if (a == THistoryAnswer::Cancel) {
                    cancelled = true;
                    break;
                }
                if (a == THistoryAnswer::No) continue;
                if (a == THistoryAnswer::YesToAll) {
                    all = true;
                    shared = take;
                }
            }
            n.WriteString("Comment", parts.CounterText, take);
            touched.insert(it->first);
            Log("Comment changed for " + location, llProgress);
            ++changed;
        }
        // After a Cancel nothing in this group is saved, not even the earlier changes, and the
        // group counts 0.
        if (!cancelled)
            for (auto& [where, n] : notesFiles)
                if (touched.count(where) && !n->Save()) Log("Error: the comments could not be saved to " + where, llError);
        return cancelled ? 0 : changed;
    });
}

// Builds one entry per version from FindVersions, with its size, time and comment, read from the
// archive's notes for members and the folder's notes otherwise. Entries are sorted by counter,
// with the whole copy before the difference under the same number. The live file, when found, is
// added last.
std::vector<THistoryEntry> TDiffMgr::History(const std::string& file) {
    std::vector<THistoryEntry> out;
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    const TPlace place = PlaceOf(parts);
    TNotesIniFile folderNotes(&FOwner), archiveNotes(&FOwner);
    for (const TBackupFileParts::TVersion& v : parts.FindVersions()) {
        THistoryEntry e;
        e.Counter = v.Counter;
        e.Location = v.Location;
        e.Diff = v.Diff;
        TFileInfoRec info;
        TArchiveMember m;
        e.InArchive = SplitMember(FOwner, v.Location, m);
        if (e.InArchive)
            FOwner.ZipMaster().MemberInfo(m.Archive, m.Member, info);
        else
            FOwner.FindOne(v.Location, info);
        e.Size = info.Size;
        e.UnixTime = UnixTimeOf(info);
        // The two notes objects are reused and reloaded for each version's location.
        TNotesIniFile& notes = e.InArchive ? archiveNotes : folderNotes;
        notes.LoadFor(v.Location);
        TBackupFileParts vp(&FOwner);
        vp.SetLocation(v.Location);
        e.Comment = notes.ReadString("Comment", vp.CounterText, "");
        out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const THistoryEntry& a, const THistoryEntry& b) {
        if (a.Counter != b.Counter) return a.Counter < b.Counter;
        return a.Diff < b.Diff;
    });
    TFileInfoRec info;
    if (FOwner.FindOne(place.Live, info)) {
        THistoryEntry live;
        live.Location = place.Live;
        live.Size = info.Size;
        live.UnixTime = UnixTimeOf(info);
        // The file's own note (a rename or merge says so), in the archive's notes or the folder's.
        if (IsRegular(place.Archive)) {
            archiveNotes.LoadFor("zip://" + place.Archive + "/" + place.MemberFolder + FileNameOf(place.Live));
            live.Comment = archiveNotes.ReadString("Comment", "0", "");
        }
        if (live.Comment.empty()) {
            folderNotes.LoadFor(place.Live);
            live.Comment = folderNotes.ReadString("Comment", "0", "");
        }
        out.push_back(live);
    }
    return out;
}

// A whole copy is preferred: extracted into Dir2/ for a member, or the location itself when local.
// Otherwise the difference is rebuilt into Work/. Empty when the version is kept neither way.
std::string TDiffMgr::WholeVersion(const std::string& file, int n) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    if (const std::string whole = FindVersion(parts, n, false); !whole.empty()) return LocalCopy(whole, FDir2);
    if (const std::string diff = FindVersion(parts, n, true); !diff.empty()) return UndiffBackup(diff, true);
    Log("Version " + IntToStr(n) + " of " + file + " is not kept anywhere.", llError);
    return {};
}

// With an empty to, the live file is overwritten after its content is kept. With a given to, that
// path must not exist; a dangling symlink counts as existing.
bool TDiffMgr::RestoreVersion(const std::string& file, int n, const std::string& to) {
    ClearWorkFolders();
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    const TPlace place = PlaceOf(parts);
    const std::string target = to.empty() ? place.Live : to;
    if (!to.empty() && (std::filesystem::exists(to) || std::filesystem::is_symlink(to))) {
        Log("Error: " + to + " exists: version " + IntToStr(n) + " is not written over it.", llError);
        return false;
    }
    // The source may be a scratch file in the work folders, so they are cleared only after the
    // copy.
    const std::string source = WholeVersion(file, n);
    if (source.empty()) return false;
    if (to.empty() && Exists(FOwner, place.Live)) {
        TBackupFileParts live(&FOwner);
        live.SetLocation(place.Live);
        if (!KeepLiveContent(live, place.Live)) return false;
    }
    TCopyResult result;
    TFileInfoRec info;
    FOwner.FindOne(source, info);
    TDeferFlushesScope immediate(FOwner, false);
    FOwner.CopyLocation(source, target, result, 0, info);
    ClearWorkFolders();
    if (result.Files == 0) {
        Log("Error: version " + IntToStr(n) + " of " + file + " could not be written to " + target + ".", llError);
        return false;
    }
    Log("Restored version " + IntToStr(n) + " of " + file + " to " + target, llProgress);
    return true;
}

// Files are taken as they are. Folders are walked recursively, symlinks skipped, and each file
// found is mapped to the live file it belongs to. The result keeps only files for which
// FindVersions finds at least one version.
std::vector<std::string> TDiffMgr::FilesWithHistories(const std::vector<std::string>& paths) {
    std::set<std::string> files;
    auto consider = [&](const std::string& path) {
        TBackupFileParts parts(&FOwner);
        parts.SetLocation(path);
        // Parts give counter -2 for a notes file, which belongs to no single file.
        if (parts.Counter == -2) return;  // notes
        if (parts.Counter != 0 || !parts.DiffSuffix.empty()) {
            // A version or an archive: the file it belongs to.
            const TPlace place = PlaceOf(parts);
            if (StartsWith(place.Live, "/")) files.insert(place.Live);
            return;
        }
        files.insert(path);
    };
    for (const std::string& raw : paths) {
        const std::string path = Trim(raw);
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            files.insert(path);
            continue;
        }
        auto it = std::filesystem::recursive_directory_iterator(path, std::filesystem::directory_options::none, ec);
        // Iteration stops at the first error, and what was gathered so far is kept.
        for (; !ec && it != std::filesystem::end(it); it.increment(ec)) {
            if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
            consider(it->path().string());
        }
    }
    // Only files with at least one version, or listed by name.
    std::vector<std::string> out;
    for (const std::string& f : files) {
        TBackupFileParts parts(&FOwner);
        parts.SetLocation(f);
        if (!parts.FindVersions().empty()) out.push_back(f);
    }
    return out;
}

// For each file, restores the newest version dated at or before unixDate, unless the live file is
// already from that time. With dryRun it only logs what it would restore. touch gives restored
// files the current time. Returns the number of files restored, or that would be.
int TDiffMgr::CreateImage(const std::vector<std::string>& files, bool touch, int64_t unixDate, bool dryRun) {
    const std::string when = [&] {
        const time_t t = static_cast<time_t>(unixDate);
        struct tm tm {};
        ::localtime_r(&t, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
        return std::string(buf);
    }();
    Log("Imaging files dated " + when + " and before.", llProgress);
    // Dates are compared as the file system's 2-second stamps.
    const int64_t date = unixDate - (unixDate & 1);
    int checked = 0, imaged = 0;
    for (const std::string& file : files) {
        if (!FOwner.Continue()) break;
        std::vector<THistoryEntry> history = History(file);
        THistoryEntry live;
        // History adds the live file last with counter 0; it is split off so only versions are
        // ranked.
        const bool liveThere = !history.empty() && history.back().Counter == 0;
        if (liveThere) {
            live = history.back();
            history.pop_back();
        }
        if (history.empty()) continue;
        ++checked;
        // Newest first; for one version kept both whole and as a .diff, the whole one.
        std::stable_sort(history.begin(), history.end(), [](const THistoryEntry& a, const THistoryEntry& b) {
            if (a.UnixTime != b.UnixTime) return a.UnixTime > b.UnixTime;
            return a.Counter > b.Counter;
        });
        int64_t liveTime = live.UnixTime;
        // A version an exact number of hours (under 10) off the file is the same stamp,
        // shifted by a time zone or daylight saving.
        for (const THistoryEntry& e : history) {
            const int64_t d = e.UnixTime - liveTime;
            // d must be a whole number of hours from 1 to 9, ahead or behind. For example, a
            // version 3600 s newer than the live file qualifies, while one 1800 s newer does not.
            if (!liveThere || d == 0 || d % 3600 != 0 || d <= -36000 || d >= 36000) continue;
            // Only a copy of the file itself: a real edit an hour apart is no shift.
            if (e.Diff || e.Size != live.Size) continue;
            // Cleared before each extraction so the copies in Dir2/ do not pile up.
            ClearWorkFolders();
            if (const std::string copy = LocalCopy(e.Location, FDir2); !copy.empty() && SameFileContents(copy, file))
                liveTime = e.UnixTime;
        }
        // Walks newest first. Each version older than the live file replaces the candidate, so
        // without a match it ends as the oldest such version. The first version at or before the
        // date wins and stops the walk.
        const THistoryEntry* candidate = nullptr;
        bool atOrBefore = false;
        for (const THistoryEntry& e : history) {
            if (liveThere && e.UnixTime < liveTime) candidate = &e;
            if (e.UnixTime <= date) {
                candidate = &e;
                atOrBefore = true;
                break;
            }
        }
        if (!atOrBefore && liveThere)
            Log(file + " was the latest, but prior to time stamp.  File was probably first created after time stamp.",
                llWarning);
        // Nothing to restore: no candidate, or no live file and no version old enough.
        if (candidate == nullptr || (!liveThere && !atOrBefore)) continue;
        // The live file is kept when it is no older than the candidate and no newer than the date.
        // For example, with date 1000, candidate 900 and live 950, the live file stays; with live
        // 1200, version 900 is restored.
        if (liveThere && !(liveTime < candidate->UnixTime || liveTime > date)) {
            Log(file + " was the latest.", llProgress);
            continue;
        }
        if (dryRun) {
            Log("Would restore version " + IntToStr(candidate->Counter) + " of " + file, llProgress);
            ++imaged;
            continue;
        }
        if (!RestoreVersion(file, candidate->Counter, "")) continue;
        if (touch) {
            // Both access and modification times are set to now.
            const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            ::utimensat(AT_FDCWD, file.c_str(), now, 0);
        }
        ++imaged;
    }
    // checked counts the files that had at least one version.
    Log("Imaging files complete.  " + IntToStr(checked) + " files checked/imaged before " + when + ".", llProgress);
    return imaged;
}

// --- Renaming and merging histories -----------------------------------------------------------

void (*MergeStepHook)(int step) = nullptr;

namespace {

// Reports merge progress to an optional hook: 1 once staged, 2 once the new archive is built, 3
// once it replaces the old one, and 4 for each file deleted afterwards.
void MergeStep(int step) {
    if (MergeStepHook) MergeStepHook(step);
}

// Local time in the same format the image log uses.
std::string NowStamp() {
    const time_t t = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

// Opens the folder that holds path and fsyncs it, so a rename in that folder reaches the disk. A
// folder that cannot be opened is skipped.
void SyncFolderOf(const std::string& path) {
    const int fd = ::open(path.substr(0, path.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// With no prompter the given answer stands: No for a merge, Cancel for broken links, and Yes for
// diffing the result.
THistoryAnswer AskOr(IHistoryPrompter* prompter, THistoryQuestion q, const std::string& text, THistoryAnswer none) {
    if (prompter == nullptr) return none;
    std::string value;
    return prompter->Ask(q, text, value);
}

}  // namespace

// Only a live file in a local absolute folder can be renamed. The new name must be a plain file
// name in the same folder. The rename is a merge of the file's history into the new name; if that
// name already has versions, it goes ahead only when nameGiven is set or the user agrees.
int TDiffMgr::RenameBackups(const std::string& file, const std::string& newName, bool nameGiven) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    const TPlace place = PlaceOf(parts);
    if (!StartsWith(place.Folder, "/") || place.InArchive) {
        Log("Can only merge real files, or real zip files.", llProgress);
        return 0;
    }
    if (newName.empty() || newName.find('/') != std::string::npos || newName == "." || newName == "..") {
        Log("Error: \"" + newName + "\" is not a file name: the history of " + file + " is not renamed.", llError);
        return 0;
    }
    const std::string dest = place.Folder + newName;
    // Renaming to the same name changes nothing.
    if (dest == place.Live) return 0;
    TBackupFileParts destParts(&FOwner);
    destParts.SetLocation(dest);
    if (!destParts.FindVersions().empty() && !nameGiven &&
        AskOr(FPrompter, THistoryQuestion::Merge,
              "File relatives for Destination\r\n" + newName + " exists. \r\nWould you like to Merge files.",
              THistoryAnswer::No) != THistoryAnswer::Yes)
        return 0;
    return MergeHistories(dest, {place.Live});
}

// A merge with only one party: the history is renumbered by date, and duplicate and unrebuildable
// versions are dropped.
int TDiffMgr::RemoveDuplicates(const std::string& file) {
    TBackupFileParts parts(&FOwner);
    parts.SetLocation(file);
    return MergeHistories(PlaceOf(parts).Live, {});
}

// Stages every version of every party as a whole file, drops duplicates, renumbers by date and
// builds a new archive beside the destination's. That archive is renamed over the destination's
// archive, and only then are the parties' old versions, archives and notes deleted. Any failure
// before the rename leaves everything as it was. Returns the number of versions in the merged
// history, or 0.
int TDiffMgr::MergeHistories(const std::string& destFile, const std::vector<std::string>& sourceFiles) {
    TBackupFileParts destParts(&FOwner);
    destParts.SetLocation(destFile);
    const TPlace destPlace = PlaceOf(destParts);
    if (!StartsWith(destPlace.Folder, "/") || destPlace.InArchive) {
        Log("Can only merge real files, or real zip files.", llProgress);
        return 0;
    }
    // The destination is party 0, and sources with the same live path are listed only once.
    std::vector<std::string> parties{destPlace.Live};
    for (const std::string& s : sourceFiles) {
        TBackupFileParts p(&FOwner);
        p.SetLocation(s);
        const std::string live = PlaceOf(p).Live;
        if (std::find(parties.begin(), parties.end(), live) == parties.end()) parties.push_back(live);
    }
    // The staging folder is emptied before use; errors are collected in ec.
    const std::string staging = FOwner.TempFolder() + "Merge/";
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
    std::filesystem::create_directories(staging, ec);
    struct TStaged {
        std::string Path;     // the whole version, staged
        int64_t Time = 0, Size = 0;
        size_t Party = 0;
        int Counter = 0;
        std::string Comment;
    };
    std::vector<TStaged> staged;
    std::vector<std::string> toDelete;  // every version, archive and notes file of the parties
    int broken = 0, diffs = 0, versions = 0, histories = 0;
    // Logs why, removes the scratch copies and returns 0 for the merge, before anything on disk
    // has changed.
    auto nothing = [&](const std::string& why) {
        Log("Nothing merged: " + why, llError);
        ClearWorkFolders();
        std::filesystem::remove_all(staging, ec);
        return 0;
    };
    for (size_t k = 0; k < parties.size() && FOwner.Continue(); ++k) {
        FOwner.ShowStatus("Preparing the history of " + parties[k], llProgress, false);
        std::vector<THistoryEntry> history = History(parties[k]);
        // The live file is not a version; only its backups are merged.
        if (!history.empty() && history.back().Counter == 0) history.pop_back();
        if (!history.empty()) ++histories;
        TBackupFileParts p(&FOwner);
        p.SetLocation(parties[k]);
        const TPlace place = PlaceOf(p);
        // The archive goes at the end: it must be readable and hold nothing but the versions
        // listed and the notes, or something would go with it unseen.
        if (IsRegular(place.Archive)) {
            // The notes member and the members History listed are known. Any other file member in
            // the archive stops the whole merge.
            std::set<std::string> known{place.MemberFolder + FOwner.BackupPattern().FillBackupPattern(
                                                                 p.Target->BaseName, "x", p.Target->Extension + ".ini")};
            for (const THistoryEntry& e : history) {
                TArchiveMember m;
                if (e.InArchive && SplitMember(FOwner, e.Location, m)) known.insert(m.Member);
            }
            std::vector<std::string> members;
            try {
                FOwner.ZipMaster().SetZipFileName(place.Archive);
                members = FOwner.ZipMaster().Names().ToVector();
            } catch (const std::exception& e) {
                return nothing(place.Archive + " cannot be read: " + e.what());
            }
            for (const std::string& m : members)
                if (!m.empty() && m.back() != '/' && !known.count(m))
                    return nothing(place.Archive + " holds " + m + ", which is no version of " + parties[k] + ".");
            // The archive is deleted at the end, unless it is the destination's archive, which the
            // rename replaces.
            toDelete.push_back(place.Archive);
        }
        std::set<int> counters;
        for (const THistoryEntry& e : history) {
            if (e.Diff) ++diffs;
            // versions counts distinct counters per party and diffs counts difference copies; both
            // feed the diffResult test below.
            if (counters.insert(e.Counter).second) ++versions;
            // Each copy of a version on its own: one kept in the folder and one in the
            // archive under the same number may differ; equal ones go as duplicates below.
            ClearWorkFolders();
            const std::string whole = e.Diff ? UndiffBackup(e.Location, true) : LocalCopy(e.Location, FDir2);
            // The name holds party, counter, whole or diff, and archive or folder. For example,
            // party 1's version 4 from a folder difference becomes "1-4df", so copies from
            // different sources cannot overwrite each other.
            const std::string path = staging + IntToStr(int64_t(k)) + "-" + IntToStr(e.Counter) + (e.Diff ? "d" : "w") +
                                     (e.InArchive ? "z" : "f");
            if (!whole.empty()) std::filesystem::copy_file(whole, path, std::filesystem::copy_options::overwrite_existing, ec);
            if (whole.empty() || ec) {
                Log("Found errors undiffing " + e.Location, llWarning);
                ++broken;
            } else {
                TFileInfoRec info;
                FOwner.FindOne(path, info);
                staged.push_back({path, e.UnixTime, info.Size, k, e.Counter, e.Comment});
            }
            // Folder copies are deleted one by one later; archive members go with their archive.
            if (!e.InArchive) toDelete.push_back(e.Location);
        }
        TNotesIniFile notes(&FOwner);
        // The party's folder notes file is deleted at the end as well, when there is one.
        if (const std::string n = notes.ComposeFor(place.Folder + FileNameOf(parties[k])); IsRegular(n))
            toDelete.push_back(n);
    }
    ClearWorkFolders();
    MergeStep(1);
    // A cancel, or nothing staged, leaves everything as it was.
    if (!FOwner.Continue() || staged.empty()) {
        std::filesystem::remove_all(staging, ec);
        return 0;
    }
    // Without a prompter the answer is Cancel, so a history with unrebuildable versions is never
    // merged silently.
    if (broken > 0 &&
        AskOr(FPrompter, THistoryQuestion::BrokenLinks,
              "Found some broken links (Files couldn't be undiffed)\r\nWould you like to continue?",
              THistoryAnswer::Cancel) != THistoryAnswer::Yes) {
        Log("Nothing merged: some versions could not be rebuilt.", llWarning);
        std::filesystem::remove_all(staging, ec);
        return 0;
    }
    // Renumbered by date; a version equal to the one before it goes.
    std::stable_sort(staged.begin(), staged.end(), [](const TStaged& a, const TStaged& b) {
        // Ties on time fall back to party order, then to counter.
        if (a.Time != b.Time) return a.Time < b.Time;
        if (a.Party != b.Party) return a.Party < b.Party;
        return a.Counter < b.Counter;
    });
    FOwner.ShowStatus("Checking for duplicates.  Please wait...", llProgress, false);
    std::vector<TStaged> merged;
    for (const TStaged& s : staged) {
        // Only the entry just before is compared, and only when time and size also match. The kept
        // entry takes the dropped one's comment when it has none.
        if (!merged.empty() && merged.back().Size == s.Size && merged.back().Time == s.Time &&
            SameFileContents(merged.back().Path, s.Path)) {
            Log(parties[s.Party] + " version " + IntToStr(s.Counter) + " had a duplicate.  Ignoring it in the merge.",
                llProgress);
            if (merged.back().Comment.empty()) merged.back().Comment = s.Comment;
            continue;
        }
        merged.push_back(s);
    }
    // Histories kept as difference files (all but their newest version) stay so; for a mix,
    // the user says (without one to ask, the differences are kept).
    bool diffResult = diffs > 0 && diffs == versions - histories;
    if (diffs > 0 && !diffResult) {
        const THistoryAnswer a = AskOr(
            FPrompter, THistoryQuestion::DiffResult,
            "Normally, differenced Backups have all but " + IntToStr(int64_t(histories)) +
                " files diffed.\r\nNoticed your Backups are different.\r\nWould you like to diff the result.",
            THistoryAnswer::Yes);
        if (a == THistoryAnswer::Cancel) {
            std::filesystem::remove_all(staging, ec);
            return 0;
        }
        diffResult = a == THistoryAnswer::Yes;
    }
    // The merged history as a new archive beside the destination's, with its notes.
    const std::string archive = destPlace.Archive;
    // A hidden name in the destination folder; it is renamed over the archive only when complete.
    const std::string building = destPlace.Folder + "." + FileNameOf(archive) + ".merging";
    ::unlink(building.c_str());
    const std::string out = staging + "out/";
    std::filesystem::create_directories(out, ec);
    TQNStringList files;
    TURLParts& dt = *destParts.Target;
    // Merged when there are more than two parties, or two and the destination already had
    // versions; otherwise Renamed.
    const bool marked = parties.size() > 1;  // a rename or a merge says so in the notes
    const std::string kind = parties.size() > 2 || (parties.size() == 2 && !destParts.FindVersions().empty())
                                 ? "Merged"
                                 : "Renamed";
    TFMWMemIniFile notesText;
    // The versions are renumbered 1..N in date order, each gets its recorded time as access and
    // modification time, and comments move to the new numbers.
    for (size_t n = 0; n < merged.size(); ++n) {
        const std::string name = FOwner.BackupPattern().FillBackupPattern(dt.BaseName, IntToStr(int64_t(n + 1)), dt.Extension);
        std::filesystem::rename(merged[n].Path, out + name, ec);
        if (ec) {
            Log("Error: the merge could not stage " + name + ": " + ec.message() + ".  Nothing changed.", llError);
            std::filesystem::remove_all(staging, ec);
            return 0;
        }
        const struct timespec t[2] = {{merged[n].Time, 0}, {merged[n].Time, 0}};
        ::utimensat(AT_FDCWD, (out + name).c_str(), t, 0);
        files.Add(out + name);
        if (!merged[n].Comment.empty()) notesText.WriteString("Comment", IntToStr(int64_t(n + 1)), merged[n].Comment);
    }
    // Key "0" holds the note History shows for the live file itself.
    if (marked) notesText.WriteString("Comment", "0", kind + " From " + NowStamp());
    // The notes file name is the pattern filled with "x" and extension plus ".ini", the name the
    // archive check above expects.
    const std::string notesName = FOwner.BackupPattern().FillBackupPattern(dt.BaseName, "x", dt.Extension + ".ini");
    if (notesText.SectionCount() > 0) {
        WriteFileAtomic(out + notesName, notesText.Text());
        files.Add(out + notesName);
    }
    TQNStringList added;
    try {
        // On an exception added stays empty, and the count test below undoes the build.
        added = FOwner.ZipMaster().AddFiles(building, files, false);
    } catch (const std::exception& e) {
        Log("Error: the merged history could not be written: " + std::string(e.what()) + ".  Nothing changed.",
            llError);
    }
    // Every staged file must be in the new archive, or it is deleted and nothing changes.
    if (added.Count() != files.Count()) {
        ::unlink(building.c_str());
        std::filesystem::remove_all(staging, ec);
        if (added.Count() > 0) Log("Error: the merged history did not read back.  Nothing changed.", llError);
        return 0;
    }
    MergeStep(2);
    // The new archive replaces the destination's (which it holds all of); then the rest goes.
    if (::rename(building.c_str(), archive.c_str()) != 0) {
        Log("Error: " + archive + " could not be replaced: " + SysErrorMessage(errno) + ".  Nothing changed.",
            llError);
        ::unlink(building.c_str());
        std::filesystem::remove_all(staging, ec);
        return 0;
    }
    SyncFolderOf(archive);
    FOwner.ZipMaster().Reset();
    MergeStep(3);
    // Failed deletes are ignored; MergeStep(4) fires once for each file removed.
    for (const std::string& d : toDelete)
        if (d != archive && ::unlink(d.c_str()) == 0) MergeStep(4);
    std::filesystem::remove_all(staging, ec);
    std::string names;
    for (size_t k = 1; k < parties.size(); ++k) names += (k > 1 ? ", " : "") + parties[k];
    if (parties.size() == 1)
        Log("Removed duplicates/broken diffs for " + destPlace.Live, llProgress);
    else
        Log(kind + " " + names + " into " + destPlace.Live, llProgress);
    // Differences the merged history again, leaving all but its newest version as difference
    // files.
    if (diffResult) DiffRelatives({destPlace.Live});
    return static_cast<int>(merged.size());
}

// Lists files that have versions but whose live file no longer exists, grouped by lower-cased file
// name across folders. The map orders the groups by name.
std::vector<std::vector<std::string>> TDiffMgr::StrandedHistories(const std::string& folder) {
    std::map<std::string, std::vector<std::string>> byName;
    for (const std::string& f : FilesWithHistories({folder})) {
        if (Exists(FOwner, f)) continue;
        byName[LowerCase(FileNameOf(f))].push_back(f);
    }
    std::vector<std::vector<std::string>> groups;
    for (auto& [name, files] : byName) groups.push_back(files);
    return groups;
}

// Asks once per group. A single-file group is offered only when the prompter chooses masters. A
// master left empty or unchanged merges the rest into the first file. Any other master must be a
// live file, counter 0, and the whole group is merged into it. Returns the number of groups
// merged.
int TDiffMgr::MergeStranded(const std::vector<std::vector<std::string>>& groups) {
    int merged = 0;
    const bool choosesMaster = FPrompter != nullptr && FPrompter->ChoosesMaster();
    for (const std::vector<std::string>& group : groups) {
        if (!FOwner.Continue()) break;
        if (FPrompter == nullptr || group.empty() || (group.size() < 2 && !choosesMaster)) continue;
        std::string text = "These histories have lost their file:";
        for (const std::string& f : group) text += "\r\n" + f;
        text += "\r\nMerge them into the first one?";
        THistoryDetails details;
        details.Files = group;
        std::string master = group.front();
        const THistoryAnswer a = FPrompter->AskWith(THistoryQuestion::Stranded, text, details, master);
        if (a == THistoryAnswer::Cancel) break;
        if (a != THistoryAnswer::Yes && a != THistoryAnswer::YesToAll) continue;
        // Two or more files are needed to merge into the first; a single one with its own name
        // changes nothing.
        if (master.empty() || master == group.front()) {
            if (group.size() > 1 && MergeHistories(group.front(), {group.begin() + 1, group.end()}) > 0) ++merged;
            continue;
        }
        TBackupFileParts parts(&FOwner);
        parts.SetLocation(master);
        if (parts.Counter != 0) {
            Log("Error: " + master + " is not a valid master file: it is a backup itself.  Nothing merged into it.",
                llError);
            continue;
        }
        if (MergeHistories(master, group) > 0) ++merged;
    }
    return merged;
}
