/*
 * Searches locations (local folders, archives and other location kinds behind TURLParts) for
 * entries whose names match masks. Optional filters are a regular expression on the location,
 * size, time and comment limits, and a regular expression on the content. Found entries go into
 * parallel name, info and comment sections of an ini-style store. FindFiles prepares a
 * TFindFileParam and calls FindFileMain, which splits the locations and hands each one to
 * SearchLocation. Local folders are then either walked directly with getdents64 (WalkLocalFolder)
 * or listed through their parts (SearchFolder), and every entry goes through FileMatches and then
 * Accept. The engine's FStore, FRunning, OnFound/KeepResults and shared buffers are swapped and
 * restored by small scope guards, so searches may nest from callbacks.
 */
#include "search/FindFiles.h"

#include "locations/OrcaMgr.h"
#include "locations/DirectoryParts.h"
#include "locations/PBLFileParts.h"
#include "locations/ZipFileParts.h"

#include "common/EngineContract.h"
#include "common/SafeFile.h"
#include "common/SysUtils.h"
#include "platform/XdgDirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// A search the engine makes for itself (the archives of a pattern, one entry looked up):
// its results are kept, and a caller that handles found entries itself (OnFound, results
// not kept) never sees them.
class TOwnSearch {
public:
    // Takes the engine's OnFound out (leaving it empty) and forces KeepResults on, keeping both
    // old values, so every entry of the inner search is recorded in its store.
    explicit TOwnSearch(TFindFiles& engine)
        : FEngine(engine), FOnFound(std::exchange(engine.OnFound, nullptr)),
          FKeep(std::exchange(engine.KeepResults, true)) {}
    // Puts the caller's callback and keep setting back on every way out, including an exception
    // thrown by the inner search, so an outer search continues with its own settings.
    ~TOwnSearch() {
        FEngine.OnFound = std::move(FOnFound);
        FEngine.KeepResults = FKeep;
    }
    // Not copyable: a copy's destructor would restore the same saved values a second time.
    TOwnSearch(const TOwnSearch&) = delete;
    TOwnSearch& operator=(const TOwnSearch&) = delete;

private:
    TFindFiles& FEngine;
    // The caller's callback, held here while the engine's own is empty.
    std::function<bool(TFindEntry&)> FOnFound;
    // The caller's KeepResults value.
    bool FKeep;
};


// Byte-wise and case-sensitive; an empty prefix matches any string.
bool HasPrefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}


// Collapses each "*.*" to "*", scanning left to right: "a*.*||*.*" becomes "a*||*", and "*.*.*"
// becomes "*.*" because the first three characters are consumed before the rest is copied.
std::string ReplaceStarDotStar(const std::string& masks) {
    std::string out;
    out.reserve(masks.size());
    for (size_t i = 0; i < masks.size();) {
        if (i + 3 <= masks.size() && masks[i] == '*' && masks[i + 1] == '.' && masks[i + 2] == '*') {
            out += '*';
            i += 3;
        } else {
            out += masks[i++];
        }
    }
    return out;
}

// Moves Pos back to the first byte of the UTF-8 character it is in (at most 3 bytes).
size_t CharStart(const char* buf, size_t pos, size_t floor) {
    // Continuation bytes have the top two bits 10. The walk stops at Floor, so a window never
    // backs up before its scan start: for "é" (C3 A9) with Pos on A9, Pos moves back one byte to
    // C3.
    for (int k = 0; k < 3 && pos > floor && (static_cast<unsigned char>(buf[pos]) & 0xC0) == 0x80; ++k)
        --pos;
    return pos;
}

// A string that FromHex rejects gives a default-constructed record rather than an error, so a
// malformed info column never stops a lookup.
TFileInfoRec DecodeInfo(const std::string& hex) {
    return TFileInfoRec::FromHex(hex).value_or(TFileInfoRec());
}

// Removes Name in the folder open as ParentFd, and everything in it when it is a folder.
// Symbolic links are removed as links; nothing is ever reached through one.
void RemoveTreeAt(int parentFd, const char* name) {
    // O_DIRECTORY with O_NOFOLLOW fails on files and on links. In that case the name is unlinked
    // as it is, so a link is removed and never entered.
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parentFd, name, 0);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // All names are read before anything is removed, since POSIX leaves it open whether readdir
    // still returns entries removed while the stream is being read.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    for (const std::string& n : names) {
        // A plain unlink of a folder fails with EISDIR on Linux (EPERM elsewhere); only those
        // names are removed recursively, and the folder itself is removed last once it is empty.
        if (::unlinkat(fd, n.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
            RemoveTreeAt(fd, n.c_str());
    }
    ::closedir(dir);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Groups decimal digits in threes from the right: 1234567 has 7 digits, a comma follows the digits
// with 6 and 3 digits left after them, giving "1,234,567".
std::string ThousandsText(uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<size_t>(i)];
        int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

// Pads to Width with leading blanks; text already at least that wide is returned untruncated.
std::string PadLeft(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Same as PadLeft, with the blanks after the text.
std::string PadRight(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// Splits at runs of two or more '|'; a single '|' stays in the piece, so "a||b|||c" gives
// "a","b","c" and "a|b" stays one piece. With Sets, a closed "[...]" is copied whole, so a '||'
// inside a bracket set does not split; an unclosed '[' is an ordinary character. Empty text gives
// one empty piece, and a trailing "||" gives a trailing empty piece.
std::vector<std::string> SplitAtRuns(std::string_view text, bool sets) {
    std::vector<std::string> out;
    std::string cur;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (sets && c == '[') {
            size_t close = text.find(']', i + 1);
            if (close != std::string_view::npos) {
                cur.append(text.substr(i, close + 1 - i));
                i = close + 1;
                continue;
            }
        }
        if (c == '|' && i + 1 < text.size() && text[i + 1] == '|') {
            while (i < text.size() && text[i] == '|') ++i;
            out.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        cur += c;
        ++i;
    }
    out.push_back(std::move(cur));
    return out;
}

// --- TFindEntry ----------------------------------------------------------------------------

void TFindEntry::SetKnown(std::string location, const TFileInfoRec& info, std::string hex,
                          std::string comment, std::string containerPrefix) {
    // Fills an entry whose record is already known from a listing, so none of the lazy getters has
    // to look at the file system.
    FLocation = std::move(location);
    FHaveLocation = true;
    FInfo = info;
    FHaveInfo = true;
    FHex = std::move(hex);
    // The cached hex is taken only when it has the full encoded length; otherwise InfoHex encodes
    // it again from the record.
    FHaveHex = FHex.size() == TFileInfoRec::HexSize;
    FComment = std::move(comment);
    FHaveComment = true;
    FContainer = std::move(containerPrefix);
}

// Stores views and pointers only. The prefix, raw name, open name and notes must outlive the
// entry; the local walk keeps them in the TLocalFolder and notes that stay alive across each
// ExamineLocalEntry call. Location, info and comment are worked out later, on demand.
void TFindEntry::SetLocal(const std::string* prefix, std::string_view rawName, int dirFd,
                          std::string_view openName, unsigned char dType, TFolderNotes* notes) {
    FPrefix = prefix;
    FRawName = rawName;
    DirFd = dirFd;
    OpenName = openName;
    DType = dType;
    FNotes = notes;
}

void TFindEntry::SetInfo(const TFileInfoRec& info) {
    FInfo = info;
    FHaveInfo = true;
}

// Built once, on first use. A folder entry "b" under prefix "/home/a/" gives "/home/a/b/", and the
// folder's own entry (IsSelf) gives the prefix itself. Without a prefix the stored text is
// returned as set by SetKnown, or empty if neither setter ran.
const std::string& TFindEntry::Location() {
    if (!FHaveLocation) {
        FHaveLocation = true;
        if (FPrefix == nullptr) return FLocation;
        FLocation.reserve(FPrefix->size() + FRawName.size() + 1);
        FLocation = *FPrefix;
        if (!IsSelf) {
            FLocation.append(FRawName);
            if (IsFolder) FLocation += '/';
        }
    }
    return FLocation;
}

// Stats the entry lazily through its folder's descriptor, so entries that only have to match a
// mask are never stat'ed.
const TFileInfoRec& TFindEntry::Info() {
    if (!FHaveInfo) {
        FHaveInfo = true;
        // As a listing reads it: the entry itself, a link by its target when that is a
        // regular file.
        struct stat st {}, target {};
        // A failed lstat marks the entry vanished. ENOENT leaves ReadError 0 (gone quietly), while
        // any other errno is kept so FileMatches can report it.
        if (::fstatat(DirFd, std::string(OpenName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            FVanished = true;
            FReadError = errno == ENOENT ? 0 : errno;
            return FInfo;
        }
        // A link is described by its target when the target can be stat'ed; a dangling link keeps
        // its own record.
        bool haveTarget = S_ISLNK(st.st_mode) &&
                          ::fstatat(DirFd, std::string(OpenName).c_str(), &target, 0) == 0;
        FInfo = InfoFromStat(st, haveTarget ? &target : nullptr);
    }
    return FInfo;
}

// Encoded from Info() once and cached; a hex accepted by SetKnown is used as given.
const std::string& TFindEntry::InfoHex() {
    if (!FHaveHex) {
        FHex = Info().ToHex();
        FHaveHex = true;
    }
    return FHex;
}

// Looked up lazily from the folder's notes by raw name; the lazy lookup skips folders and entries
// that have no notes.
const std::string& TFindEntry::Comment() {
    if (!FHaveComment) {
        FHaveComment = true;
        if (FNotes != nullptr && !IsFolder) FComment = FNotes->CommentFor(FRawName);
    }
    return FComment;
}

// The container an entry belongs to, used by the virtual path filter. For local entries a folder's
// own location stands for a folder and the parent prefix for a file; known entries return the
// prefix given to SetKnown.
std::string_view TFindEntry::ContainerPrefix() {
    if (FPrefix == nullptr) return FContainer;
    return IsFolder ? std::string_view(Location()) : std::string_view(*FPrefix);
}

// --- TFindFileParam ------------------------------------------------------------------------

void TFindFileParam::SetResultName(TQNMemIniFile& store, const std::string& name) {
    // Points the param at four sections of Store: the name itself, then name + "\"FileInfo",
    // "\"Comment" and "\"Stats". Each is cleared, so a reused result name starts empty. The first
    // three grow in step, one row per found entry.
    ResultName = name;
    ResultNames = &store.GetSection(name);
    ResultInfos = &store.GetSection(name + "\"FileInfo");
    ResultComments = &store.GetSection(name + "\"Comment");
    StatsList = &store.GetSection(name + "\"Stats");
    ResultNames->Clear();
    ResultInfos->Clear();
    ResultComments->Clear();
    StatsList->Clear();
}

void TFindFileParam::SetMasks(const std::string& masks) {
    // "*.*" is reduced first, so it takes the "*" fast path below.
    Masks = ReplaceStarDotStar(masks);
    MaskList = SplitMasks(Masks);
    FCompiled.clear();
    for (const std::string& m : MaskList) {
        TCompiledMask c;
        c.Text = m;
        // A mask the matcher rejects keeps an empty Mask; MatchesMasks reports it the first time
        // it is reached.
        try {
            c.Mask.emplace(m);
        } catch (const EMaskException&) {
        }
        // Two fast paths skip the matcher. "*" matches everything. A leading "*" with no other
        // '*', '?' or '[' and only ASCII bytes becomes a lowercased suffix compare: "*.TXT" keeps
        // ".txt".
        if (m == "*") {
            c.Fast = TCompiledMask::TFast::All;
        } else if (m.size() > 1 && m[0] == '*' &&
                   m.find_first_of("*?[", 1) == std::string::npos &&
                   std::all_of(m.begin(), m.end(), [](char ch) {
                       // Restricted to ASCII so that lowering one byte at a time gives the same
                       // result as comparing whole characters.
                       return static_cast<unsigned char>(ch) < 0x80;
                   })) {
            c.Fast = TCompiledMask::TFast::Suffix;
            c.Suffix = LowerCase(std::string_view(m).substr(1));
        }
        FCompiled.push_back(std::move(c));
    }
}

// Masks are tried in order, and the first one that matches decides.
bool TFindFileParam::MatchesMasks(std::string_view subject) {
    for (const TCompiledMask& m : FCompiled) {
        switch (m.Fast) {
        case TCompiledMask::TFast::All:
            return true;
        // Case-insensitive compare of the subject's last bytes: "Report.TXT" ends in ".TXT", which
        // lowers to ".txt". A subject shorter than the suffix falls through to the next mask.
        case TCompiledMask::TFast::Suffix: {
            if (subject.size() < m.Suffix.size()) break;
            std::string_view tail = subject.substr(subject.size() - m.Suffix.size());
            bool same = true;
            for (size_t k = 0; k < tail.size() && same; ++k) same = LoCaseChar(tail[k]) == m.Suffix[k];
            if (same) return true;
            break;
        }
        case TCompiledMask::TFast::None:
            // A subject equal to the mask text, ignoring case, matches even when the mask could
            // not be compiled.
            if (SameText(subject, m.Text)) return true;
            // An uncompiled mask ends the check with no match, so the masks after it are not
            // tried; the status line is told once per param.
            if (!m.Mask) {
                if (!FReportedInvalid && Engine != nullptr) {
                    FReportedInvalid = true;
                    Engine->ShowStatus(std::string(subject) + " has an invalid mask (*,?,[])",
                                       llProgress, true);
                }
                return false;
            }
            if (m.Mask->Matches(subject)) return true;
            break;
        }
    }
    return false;
}

// --- TFindFiles: life ----------------------------------------------------------------------

TFindFiles::TFindFiles(ILocationGauge* mainGauge, ILogMemo* logMemo, IStatusControl* statusLine,
                       ILocationGauge* copyGauge)
    : ScratchBackup1(std::make_unique<TBackupFileParts>(this)),
      ScratchBackup2(std::make_unique<TBackupFileParts>(this)),
      FMainGauge(mainGauge), FLogMemo(logMemo), FStatusLine(statusLine), FCopyGauge(copyGauge),
      FStore(&ResultStore) {}

// Removes the private temp folder made by TempFolder. It is reached by opening the parent and
// removing the last name with RemoveTreeAt, so a link at any level is removed, not followed.
TFindFiles::~TFindFiles() {
    if (FTempFolderToRemove.empty()) return;
    const std::string folder = WithoutTrailingSlash(FTempFolderToRemove);
    const size_t slash = folder.rfind('/');
    // A slash at position 0 means the folder sits directly under the root: "/x" gives parent "/"
    // and name "x", and "/a/b/c" gives parent "/a/b" and name "c".
    const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return;
    RemoveTreeAt(pfd, folder.substr(slash + 1).c_str());
    ::close(pfd);
}

// Made on first use under the XDG cache home and reused afterwards. It is also remembered for
// removal when the engine is destroyed.
std::string TFindFiles::TempFolder() {
    if (!FTempFolder.empty()) return FTempFolder;
    FTempFolder = MakePrivateTempFolder(XdgCacheHome() + "/Quennick/FindFiles");
    FTempFolderToRemove = FTempFolder;
    return FTempFolder;
}

void TFindFiles::ShowStatus(const std::string& text, int level, bool toMemo) {
    ShowEngineStatus(Host(), FStatusLine, FLogMemo, text, level, toMemo);
}

// Does nothing when no handler is set.
void TFindFiles::ProcessMessages() {
    if (OnProcessMessages) OnProcessMessages();
}

// --- Looking entries up --------------------------------------------------------------------

bool TFindFiles::FindOne(const std::string& location, TFileInfoRec& info) {
    // Looks the entry up without writing a result section.
    return FindOne(location, nullptr, info);
}

// Finds exactly one entry. Local locations are stat'ed directly; others are searched with the
// location as a non-recursive mask. With Store, the outcome is also written there as a "Results"
// section with its stats, shaped like a search result.
bool TFindFiles::FindOne(const std::string& location, TQNMemIniFile* store, TFileInfoRec& info) {
    // Cleared first, so a false return always leaves a default record in Info.
    info = TFileInfoRec();
    std::unique_ptr<TURLParts> parts = CreateParts(this, location);
    auto* dir = dynamic_cast<TDirectoryParts*>(parts.get());
    if (dir != nullptr) {
        // A local entry is looked up directly: the same record its folder's listing
        // gives, without listing the folder.
        if (!dir->IsValid() || dir->NameHasWildcards || !dir->VirtualPath.empty()) return false;
        const std::string path = dir->GetLocation();
        TFileInfoRec found;
        bool ok = false;
        // An empty name addresses the folder itself; stat follows a link, and the target must be a
        // folder. A named entry must exist and not be a folder.
        if (dir->Name.empty()) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                found = InfoFromStat(st, nullptr);
                ok = true;
            }
        } else {
            ok = LocalInfoOf(path, found) && !found.IsFolder();
        }
        if (store != nullptr) {
            TFindFileParam p;
            p.SetResultName(*store, "Results");
            if (ok) {
                p.ResultNames->Add(path);
                p.ResultInfos->Add(found.ToHex());
                p.ResultComments->Add(std::string());
            }
            // Stats in the same key=value form FindFileMain writes; this path never reports
            // folders, so FolderCount is 0.
            p.StatsList->Add("FolderCount=0");
            p.StatsList->Add("FileSizeTotal=" + IntToStr(ok ? found.Size : 0));
            p.StatsList->Add("FileCount=" + IntToStr(ok && !found.IsFolder() ? 1 : 0));
        }
        if (ok) info = found;
        return ok;
    }
    if (!parts->IsValid()) return false;
    TFMWMemIniFile own;
    TQNMemIniFile& target = store ? *store : own;
    // Keeps the caller's OnFound from taking the results, so the section below holds whatever the
    // search found.
    TOwnSearch quiet(*this);
    FindFiles(location, "", false, nullptr, "Results", "", "", &target, 0);
    const TQNStringList& names = target.GetSection("Results");
    const TQNStringList& infos = target.GetSection("Results\"FileInfo");
    // A mask that found several entries, or one whose name differs (ignoring case) from the
    // canonical location, counts as not found.
    if (infos.Count() != 1 || names.Count() != 1 || !SameText(names[0], parts->GetLocation()))
        return false;
    info = DecodeInfo(infos[0]);
    return true;
}

// Local locations use the owner's own check. Others are searched with fsFolders so that folder
// entries also appear, then compared ignoring case with the canonical location.
bool TFindFiles::EntryExists(const std::string& location) {
    std::unique_ptr<TURLParts> parts = CreateParts(this, location);
    if (dynamic_cast<TDirectoryParts*>(parts.get()) != nullptr)
        return TLocationOwner::EntryExists(location);
    if (!parts->IsValid()) return false;
    TFMWMemIniFile own;
    TOwnSearch quiet(*this);
    const TQNStringList& found =
        FindFiles(location, "", false, nullptr, "Results", "", "", &own, fsFolders);
    const std::string wanted = parts->GetLocation();
    for (const std::string& f : found.ToVector())
        if (SameText(f, wanted)) return true;
    return false;
}

const TQNStringList& TFindFiles::FindEntries(const std::string& location,
                                             const std::string& resultName,
                                             TQNMemIniFile* store) {
    // Without a store, the results go into LookupStore under ResultName rather than the main
    // result store.
    TOwnSearch quiet(*this);
    return FindFiles(location, "", false, nullptr, resultName, "", "",
                     store ? store : &LookupStore(), 0);
}

// --- The search ----------------------------------------------------------------------------

TQNStringList& TFindFiles::FindFiles(const std::string& masks, const std::string& folders,
                                     bool logFolders, const TFindFileAdvancedSearch* filter,
                                     const std::string& resultName,
                                     const std::string& textPattern,
                                     const std::string& namePattern, TQNMemIniFile* store,
                                     uint8_t flags, TFindEntryEvent onEntry) {
    // Puts FStore back on every exit, exceptions included, so a nested search (from SearchLocation
    // or a callback) leaves the outer search on its own store.
    struct TRestore {
        TQNMemIniFile*& Ref;
        TQNMemIniFile* Saved;
        ~TRestore() { Ref = Saved; }
    } restore{FStore, FStore};

    // Engine lets MatchesMasks report an invalid mask through this engine.
    TFindFileParam p;
    p.Engine = this;
    // Patterns are compiled before anything is touched, so a bad one changes nothing.
    p.NamePattern = namePattern;
    p.TextPattern = textPattern;
    p.NameRegex = TQNRegExpr(namePattern, "gsri-mx");
    p.TextRegex = TQNRegExpr(textPattern, "gsri-mx");
    // Only non-empty patterns are compiled; an empty one turns its test off in FileMatches and
    // ScanPieces.
    if (!namePattern.empty()) p.NameRegex.Compile();
    if (!textPattern.empty()) p.TextRegex.Compile();

    if (store == nullptr) {
        FStore = &ResultStore;
        // A search started while another one runs (from its callback) must not pull the
        // listings away that the running one is reading.
        if (FRunning == 0) {
            // Also resets the zip state and removes the files in the temp folder.
            ClearResults();
            CleanupTempFolder();
        }
    } else {
        FStore = store;
    }
    // Counts running searches, nested ones included, and counts down again on any exit.
    struct TRunning {
        int& Count;
        TRunning(int& c) : Count(c) { ++Count; }
        ~TRunning() { --Count; }
    } running{FRunning};
    // Names may begin or end with blanks on Linux: the text is used as given.
    p.Locations = folders;
    std::string m = masks;
    // Each folder is paired with its mask, and Locations is cleared so that FindFileMain takes the
    // combined masks as its locations.
    if (!folders.empty()) {
        m = CombineFoldersAndMasks(folders, masks);
        p.Locations.clear();
    }
    p.Masks = m;
    p.OnEntry = std::move(onEntry);
    p.Flags = flags;
    // Result sections are bound to the store chosen above, so a nested search writes into its own
    // store.
    p.SetResultName(*FStore, resultName);
    p.Filter = filter;
    p.LogFolders = logFolders;
    // Set per location by SearchLocation, so none is left from an earlier location.
    p.VirtualPathFilter.clear();

    // A search of its own (not a lookup within another one or into a caller's store) is
    // a point of interest for the heap monitor.
    const bool ownSearch = store == nullptr && FRunning == 1;
    if (ownSearch) LogHeap("Search " + masks);
    FindFileMain(p);
    // Kept for callers to query after this call returns.
    FLastIncomplete = p.Incomplete();
    FLastUnreadable = p.UnreadableCount;
    if (ownSearch) LogHeap("Search done: " + IntToStr(p.ResultNames->Count()) + " found");
    // A reference into FStore. For the main result store, its contents are cleared by the next
    // outermost search.
    return *p.ResultNames;
}

std::string TFindFiles::CombineFoldersAndMasks(const std::string& folders,
                                               const std::string& masks) {
    // Masks keep bracket sets whole; the folders do not. Empty masks still give one empty piece,
    // so m[0] always exists.
    std::vector<std::string> f = SplitAtRuns(folders, false);
    std::vector<std::string> m = SplitAtRuns(masks, true);
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        // One separator after the folder ("/" stays "/", not the "//" of a share).
        TBackupFileParts parts(this);
        parts.SetLocation(!f[i].empty() && f[i].back() == '/' ? f[i] : f[i] + "/");
        if (!out.empty()) out += LocationSeparator;
        out += parts.GetLocation() + (i < m.size() ? m[i] : m[0]);
    }
    return out;
}

void TFindFiles::FindFileMain(TFindFileParam& p) {
    // With no separate locations the masks are the locations, as after CombineFoldersAndMasks.
    if (p.Locations.empty()) p.Locations = p.Masks;
    // Reporting only folders that hold found files needs folder entries in the results first.
    if (p.Flags & fsFoldersWithFiles) p.Flags |= fsFolders;
    if (p.Flags & fsZipArchives) {
        std::string first = p.Locations.substr(0, p.Locations.find('|'));
        TBackupFileParts parts(this);
        parts.SetLocation(first);
        if (dynamic_cast<TZipFileParts*>(parts.Target.get()) == nullptr)
            p.Locations += std::string(LocationSeparator) + "zip://" + parts.Target->Path +
                           "*.zip/" + parts.Target->Name;
    }
    p.LocationList = SplitAtRuns(p.Locations, true);
    for (const std::string& location : p.LocationList) {
        // A cancel stops before the next location; the stats below are still written.
        if (p.Cancelled) break;
        SearchLocation(p, location);
    }
    TQNStringList& stats = *p.StatsList;
    // Replaces any stats left in the section, so they describe this whole search.
    stats.Clear();
    stats.Add("FolderCount=" + IntToStr(p.FolderCount));
    stats.Add("FileSizeTotal=" + IntToStr(p.FileSizeTotal));
    stats.Add("FileCount=" + IntToStr(p.FileCount));
    // The two extra lines appear only for an incomplete search; SearchIncomplete reads the first
    // of them.
    if (p.Incomplete()) {
        stats.Add("Incomplete=1");
        stats.Add("UnreadableCount=" + IntToStr(p.UnreadableCount));
    }
}

void TFindFiles::SearchLocation(TFindFileParam& p, const std::string& location) {
    std::unique_ptr<TURLParts> parts = CreateParts(this, location);
    if (!parts->IsValid()) return;
    // The location's name part is the mask list; for an archive, its member folder is put in front
    // so masks see the member path.
    std::string masks = parts->Name;
    if (auto* zip = dynamic_cast<TZipFileParts*>(parts.get())) masks = zip->MemberFolder + masks;
    p.SetMasks(masks);
    p.VirtualPathFilter.clear();
    // A virtual path becomes part of the searched path and also a filter that entries' containers
    // must contain.
    if (!parts->VirtualPath.empty()) {
        p.VirtualPathFilter = parts->VirtualPath;
        parts->Path += parts->VirtualPath;
        parts->VirtualPath.clear();
    }
    // With the name removed, the parts address the folder that is to be listed.
    parts->Name.clear();
    parts->BaseName.clear();
    parts->Extension.clear();
    parts->NameHasWildcards = false;
    // Where this location's rows begin, for FilterFoldersContainingFoundFiles.
    const int firstIndex = p.ResultNames->Count();
    const int folderCountBefore = p.FolderCount;

    if (parts->PathHasWildcards && dynamic_cast<TDirectoryParts*>(parts.get()) == nullptr) {
        // An archive pattern such as zip:///x/*.zip/readme.txt: the archives that match
        // it are found first and each is searched.
        std::string path = parts->Path;
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
        TDirectoryParts archives(this);
        archives.SetLocation(path);
        TQNStringList found;
        TQNStringList foundInfos;
        {
            // The nested search writes into the same store under "SubNames", recursing only when
            // the outer search does.
            TOwnSearch own(*this);
            TQNStringList& names =
                FindFiles(archives.Name, archives.Path, p.LogFolders, nullptr, "SubNames", "", "",
                          FStore, uint8_t(p.Flags & fsRecurse));
            found = names;
            foundInfos = FStore->GetSection("SubNames\"FileInfo");
        }
        // The copies above are all that is needed, so the temporary sections are removed from the
        // store.
        for (const char* suffix : {"", "\"FileInfo", "\"Comment", "\"Stats"})
            FStore->EraseSection(std::string("SubNames") + suffix);
        for (int i = 0; i < found.Count() && !p.Cancelled; ++i) {
            std::unique_ptr<TURLParts> each = parts->PartsClass()(this);
            // Each archive is reopened with the same scheme and its info row, followed by '/' so
            // that it is addressed as a folder.
            each->SetLocation(parts->Scheme + found[i] + "/",
                              i < foundInfos.Count() ? foundInfos[i] : std::string());
            SearchFolder(p, *each, 0);
        }
    } else {
        SearchFolder(p, *parts, 0);
    }
    // It rewrites the result rows, so it only runs when rows are being kept.
    if ((p.Flags & fsFoldersWithFiles) && KeepResults)
        FilterFoldersContainingFoundFiles(p, *parts, firstIndex, folderCountBefore);
}

// Each call adds one to UnreadableCount and puts the message in the memo as a warning.
void TFindFiles::Unreadable(TFindFileParam& p, const std::string& message) {
    ++p.UnreadableCount;
    ShowStatus(message, llWarning, true);
}

// OpenFolders holds the (device, inode) of each folder on the current descent path. A folder met
// again while still open is a loop, for example through a bind mount. The scan is linear in the
// depth, and the pushed entry is popped by TFolderLeave.
bool TFindFiles::EnterFolder(TFindFileParam& p, uint64_t dev, uint64_t ino,
                             const std::string& path) {
    for (const auto& id : p.OpenFolders) {
        if (id.first == dev && id.second == ino) {
            Unreadable(p, "File system loop detected: " + path +
                              " is a folder that is already being searched.");
            return false;
        }
    }
    p.OpenFolders.emplace_back(dev, ino);
    return true;
}

namespace {

// Pops the loop-stack entry only when this folder pushed one, so an early return does not pop the
// parent's entry.
struct TFolderLeave {
    TFindFileParam& Param;
    bool Active = false;
    ~TFolderLeave() {
        if (Active) Param.OpenFolders.pop_back();
    }
};

// Set Fd to -1 once the descriptor has been closed by hand, so it is not closed twice.
struct TFdCloser {
    int Fd;
    ~TFdCloser() {
        if (Fd >= 0) ::close(Fd);
    }
};

}  // namespace

// Lists a folder through its parts and examines each row. Local folders go to the direct walk
// unless listings are cached.
void TFindFiles::SearchFolder(TFindFileParam& p, TURLParts& folder, int depth) {
    const bool local = dynamic_cast<TDirectoryParts*>(&folder) != nullptr;
    if (local && !CacheListings) {
        WalkLocalFolder(p, AT_FDCWD, std::string(), folder.Path, depth);
        return;
    }
    if (!StepAllowed()) {
        p.Cancelled = true;
        return;
    }
    const std::string location = folder.GetLocation();
    if (p.LogFolders) ShowStatus("Searching " + location + "...", llProgress, false);
    TFolderLeave leave{p};
    if (local) {
        // A folder listed by its parent that is no longer a folder (removed, replaced by
        // a file or a link) cannot be searched; a folder reached again through a bind
        // mount is not searched twice.
        const std::string path = WithoutTrailingSlash(folder.Path);
        struct stat st {};
        // The root may be reached through a link (stat); deeper folders must still be folders
        // themselves (lstat), so a link to a folder is not entered.
        int rc = depth > 0 ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
        // A root that does not stat as a folder still goes on to be listed, without a loop-stack
        // entry.
        if (rc != 0 || !S_ISDIR(st.st_mode)) {
            if (depth > 0) {
                Unreadable(p, "Cannot list folder \"" + location + "\": it is no longer a folder.");
                return;
            }
        } else {
            if (!EnterFolder(p, uint64_t(st.st_dev), uint64_t(st.st_ino), location)) return;
            leave.Active = true;
        }
    }

    // A listing that failed is erased from the store so it is not reused. Library access errors
    // are counted each time but shown only once per search.
    try {
        folder.ListContents();
    } catch (const ELibraryAccessError& e) {
        // Said once per search; every library it names stays unsearched.
        EraseListing(FStore, location);
        if (p.LibraryAccessSaid) {
            ++p.UnreadableCount;
        } else {
            p.LibraryAccessSaid = true;
            const std::string why = e.what();
        Unreadable(p, "Cannot search " + location + ": " + why + (why.ends_with('.') ? "" : "."));
        }
        return;
    } catch (const ELocationError& e) {
        EraseListing(FStore, location);
        const std::string why = e.what();
        Unreadable(p, "Cannot search " + location + ": " + why + (why.ends_with('.') ? "" : "."));
        return;
    } catch (const std::exception& e) {
        EraseListing(FStore, location);
        Unreadable(p, e.what());
        return;
    }
    const TQNStringList& names = folder.Names();
    const TQNStringList& infos = folder.Infos();
    const TQNStringList& comments = folder.Comments();
    const TQNStringList& stats = folder.Stats();
    // An empty listing of a subfolder is taken to mean the folder has gone.
    if (local && depth > 0 && names.Empty()) {
        EraseListing(FStore, location);
        Unreadable(p, "Cannot list folder \"" + location + "\": it is no longer a folder.");
        return;
    }
    // Without a name, the prefix is the folder itself.
    folder.Name.clear();
    p.CurrentFolder = &folder;
    const std::string prefix = folder.GetContainerPrefix();

    // Without recursion, an entry whose name equals the mask text is examined alone: exact bytes
    // for local listings, the list's IndexOf for others. Otherwise every row is examined.
    int only = -1;
    if (!(p.Flags & fsRecurse) && !p.Masks.empty()) {
        if (local) {
            for (int i = 0; i < names.Count(); ++i)
                if (names[i] == p.Masks) {
                    only = i;
                    break;
                }
        } else {
            only = names.IndexOf(p.Masks);
        }
    }
    if (only >= 0) {
        ExamineEntry(p, folder, only, depth, local, prefix, names, infos, comments);
    } else {
        for (int i = 0; i < names.Count() && !p.Cancelled; ++i)
            ExamineEntry(p, folder, i, depth, local, prefix, names, infos, comments);
    }
    // Without recursion the subfolders are not entered, so their number comes from the listing's
    // own stats.
    if (!(p.Flags & fsRecurse) && (p.Flags & fsFolders))
        p.FolderCount += StrToIntDef(stats.Values("FolderCount"), 0);
    // A listing whose stats give FileCount=-1 is erased after this one use.
    if (stats.Values("FileCount") == "-1") EraseListing(FStore, location);
}

// Records a matched entry. OnFound may refuse it, and with KeepResults off only the counters
// change.
void TFindFiles::Accept(TFindFileParam& p, TFindEntry& e) {
    if (OnFound && !OnFound(e)) return;
    // The size is added only when results are kept or the record is already loaded, so a search
    // that hands entries to OnFound does not stat just for the total.
    if (KeepResults || e.HaveInfo()) p.FileSizeTotal += e.Info().Size;
    if (!e.IsFolder) ++p.FileCount;
    if (!KeepResults) return;
    p.ResultNames->Add(e.Location());
    p.ResultInfos->Add(e.InfoHex());
    p.ResultComments->Add(e.Comment());
}

// Turns one row of a listing into an entry, tests it, records it and, when recursing, descends
// into it.
void TFindFiles::ExamineEntry(TFindFileParam& p, TURLParts& folder, int index, int depth,
                              bool local, const std::string& prefix, const TQNStringList& names,
                              const TQNStringList& infos, const TQNStringList& comments) {
    const std::string& name = names[index];
    const std::string noText;
    const std::string& hex = index < infos.Count() ? infos[index] : noText;
    const std::string& comment = index < comments.Count() ? comments[index] : noText;
    TFindEntry e;
    e.InRoot = depth == 0;
    std::unique_ptr<TURLParts> parts;
    std::string subject;
    if (local) {
        // Local listing rows mark folders with a trailing '/' and the folder itself as "./"; the
        // record comes from the row's hex.
        e.IsFolder = !name.empty() && name.back() == '/';
        e.IsSelf = name == "./";
        std::string location = e.IsSelf ? prefix : prefix + name;
        e.SetKnown(location, DecodeInfo(hex), hex, comment, e.IsFolder ? location : prefix);
        e.Name = e.IsFolder ? std::string_view() : std::string_view(name);
        e.DirFd = AT_FDCWD;
        // Opened later by its full location, relative to the working directory.
        e.OpenName = e.Location();
        e.DType = DT_UNKNOWN;
    } else {
        parts = folder.PartsClass()(this);
        // Non-local rows are parsed back into parts of the folder's kind; the entry keeps them so
        // the text search can open a stream.
        parts->SetLocation(prefix + name, hex, comment);
        parts->Parent = &folder;
        parts->ParentIndex = index;
        e.IsFolder = parts->Name.empty() || parts->Info.IsFolder();
        e.IsSelf = parts->IsSelfEntry;
        e.SetKnown(parts->GetLocation(), parts->Info, hex, comment, parts->GetContainerPrefix());
        subject = parts->Name;
        // Archive masks are matched against the member path, as set in SearchLocation.
        if (auto* zip = dynamic_cast<TZipFileParts*>(parts.get())) subject = zip->MemberFolder + subject;
        e.Name = subject;
        e.Parts = parts.get();
    }
    bool descend = true;
    // An archive lists all its members at once, whatever their folders: its folder
    // members are reported, never searched again.
    if (!local && dynamic_cast<TZipFileParts*>(parts.get())) descend = false;
    const bool accepted = FileMatches(p, e, descend);
    if (FMainGauge) FMainGauge->AddProgress(1);
    if (accepted) Accept(p, e);
    if ((p.Flags & fsRecurse) && e.IsFolder && descend && !e.IsSelf && !p.Cancelled) {
        std::unique_ptr<TURLParts> sub;
        if (local) {
            sub = TDirectoryParts::Create(this);
            sub->SetLocation(e.Location());
        } else {
            // The parts built for the row become the subfolder, so they are not parsed a second
            // time.
            sub = std::move(parts);
        }
        sub->Parent = &folder;
        sub->ParentIndex = index;
        ++p.FolderCount;
        SearchFolder(p, *sub, depth + 1);
        // The recursion moved CurrentFolder, so it is set back before the next row.
        p.CurrentFolder = &folder;
    }
}

namespace {

// The getdents64 record layout.
struct TDirent64 {
    // The fields of Linux's linux_dirent64 in order. Name runs to its zero byte; records have
    // different lengths and are walked by RecLen.
    uint64_t Ino;
    int64_t Off;
    unsigned short RecLen;
    unsigned char Type;
    char Name[1];
};

// Folders deeper than this are opened by their full path, so that a deep tree never
// holds more than this many descriptors open.
constexpr int kMaxOpenDepth = 256;

}  // namespace

// One local folder being walked: its names (in one arena) with their types, and how its
// entries are opened.
struct TFindFiles::TLocalFolder {
    // A name's offset and length in Arena with its d_type. Offsets rather than views are kept
    // because Arena reallocates as it grows.
    struct TItem {
        uint32_t Off;
        uint32_t Len;
        unsigned char Type;
    };
    TLocalFolder(const std::string& path, int depth) : Path(path), Depth(depth) {}
    // A reference: the caller's path must outlive the folder record.
    const std::string& Path;
    int Depth = 0;
    // fstat of the opened folder, used for loop detection and the folder's own entry.
    struct stat Self {};
    std::string Arena;
    std::vector<TItem> Items;
    int DirFd = AT_FDCWD;  // the folder's descriptor, or AT_FDCWD when reached by full paths
    // False past kMaxOpenDepth, when entries are opened by their full paths.
    bool KeepFd = true;
    // Null when the folder has no notes, so entries skip the comment lookup.
    TFolderNotes* Notes = nullptr;
    // A view into this string becomes an entry's OpenName, which is valid only until the next
    // entry is examined.
    std::string FullName;  // scratch for full paths
    std::string_view NameOf(const TItem& it) const {
        return std::string_view(Arena).substr(it.Off, it.Len);
    }
};

// Walks one local folder in fixed order: open it, push it on the loop stack, read all names, type
// and sort them, build the notes, maybe give the descriptor back, then examine the folder's own
// entry and every name. Subfolders are walked from ExamineLocalEntry with this folder's descriptor
// as their parent.
void TFindFiles::WalkLocalFolder(TFindFileParam& p, int parentFd, const std::string& openName,
                                 const std::string& path, int depth) {
    if (!StepAllowed()) {
        p.Cancelled = true;
        return;
    }
    if (p.LogFolders) ShowStatus("Searching " + path + "...", llProgress, false);
    TLocalFolder f(path, depth);
    const int fd = OpenLocalFolder(p, parentFd, openName, path, depth, f.Self);
    if (fd < 0) return;
    TFdCloser closer{fd};
    TFolderLeave leave{p};
    if (!EnterFolder(p, uint64_t(f.Self.st_dev), uint64_t(f.Self.st_ino), path)) return;
    leave.Active = true;
    if (!ReadLocalNames(p, fd, f)) return;
    TypeAndSortLocalNames(fd, f);
    // Notes are built only from names that are not folders.
    TFolderNotes notes(this, path);
    for (const auto& it : f.Items)
        if (it.Type != DT_DIR) notes.AddName(f.NameOf(it));
    f.Notes = notes.Empty() ? nullptr : &notes;

    // Deep folders give their descriptor back and are reached by full paths.
    f.KeepFd = depth < kMaxOpenDepth;
    // At depth 256 and deeper, KeepFd is false: the descriptor is closed here and the closer
    // disarmed, so a deep chain holds at most 256 descriptors.
    f.DirFd = fd;
    if (!f.KeepFd) {
        ::close(fd);
        closer.Fd = -1;
        f.DirFd = AT_FDCWD;
    }

    // A plain file name without recursion is looked up, not searched for.
    int only = -1;
    // Only names that are not folders can be the single looked-up entry.
    if (!(p.Flags & fsRecurse) && !p.Masks.empty()) {
        for (size_t i = 0; i < f.Items.size(); ++i)
            if (f.Items[i].Type != DT_DIR && f.NameOf(f.Items[i]) == p.Masks) {
                only = int(i);
                break;
            }
    }
    if (only >= 0) {
        ExamineLocalEntry(p, f, only);
    } else {
        // The folder's own entry (index -1) comes first, so without masks a folder is listed
        // before its contents.
        ExamineLocalEntry(p, f, -1);
        for (size_t i = 0; i < f.Items.size() && !p.Cancelled; ++i) ExamineLocalEntry(p, f, int(i));
    }
    // Without recursion, the folders here are counted by type instead of being entered.
    if (!(p.Flags & fsRecurse) && (p.Flags & fsFolders))
        for (const auto& it : f.Items) p.FolderCount += it.Type == DT_DIR ? 1 : 0;
}

// Opens a folder for the walk and stat's it. The root is opened by path, following links. A kept
// parent descriptor opens the child by name with O_NOFOLLOW; past the depth limit the full path is
// opened, again with O_NOFOLLOW.
int TFindFiles::OpenLocalFolder(TFindFileParam& p, int parentFd, const std::string& openName,
                                const std::string& path, int depth, struct stat& self) {
    // The root may be reached through a link; every folder below only as a folder.
    int fd = depth == 0 || parentFd == AT_FDCWD
                 ? ::open(depth == 0 ? path.c_str() : openName.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth == 0 ? 0 : O_NOFOLLOW))
                 : ::openat(parentFd, openName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A missing root means nothing is found; it does not count as unreadable.
        if (depth == 0 && (err == ENOENT || err == ENOTDIR)) return -1;  // nothing there to find
        // ELOOP is what O_NOFOLLOW gives for a link, so a subfolder replaced by a link is reported
        // as no longer a folder.
        if (depth > 0 && (err == ENOENT || err == ENOTDIR || err == ELOOP))
            Unreadable(p, "Cannot list folder \"" + path + "\": it is no longer a folder.");
        else
            Unreadable(p, "Cannot list folder \"" + path + "\": " + SysErrorMessage(err));
        return -1;
    }
    // fstat on the descriptor describes the very folder that was opened, whatever happened to its
    // path since.
    if (::fstat(fd, &self) != 0) {
        Unreadable(p, "Cannot list folder \"" + path + "\": " + SysErrorMessage(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every name of the open folder in 256 KiB blocks into the arena, skipping "." and "..".
bool TFindFiles::ReadLocalNames(TFindFileParam& p, int fd, TLocalFolder& f) {
    // The names, read in large blocks.
    if (FDirBuffer.size() < 256 * 1024) FDirBuffer.resize(256 * 1024);
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, FDirBuffer.data(), FDirBuffer.size());
        if (n < 0) {
            // An interrupted call is simply repeated.
            if (errno == EINTR) continue;
            Unreadable(p, "Cannot list folder \"" + f.Path + "\": " + SysErrorMessage(errno));
            return false;
        }
        // A zero return means the folder is read to its end.
        if (n == 0) return true;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const TDirent64*>(FDirBuffer.data() + off);
            off += d->RecLen;
            const char* nm = d->Name;
            if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
            size_t len = std::strlen(nm);
            // Offsets are 32-bit: the arena holds the names of one folder.
            f.Items.push_back({uint32_t(f.Arena.size()), uint32_t(len), d->Type});
            f.Arena.append(nm, len);
        }
    }
}

// Fills in types the file system left as DT_UNKNOWN by lstat'ing each name. Anything other than a
// folder, link or regular file is marked DT_FIFO, and a failed lstat leaves DT_UNKNOWN.
void TFindFiles::TypeAndSortLocalNames(int fd, TLocalFolder& f) {
    for (auto& it : f.Items) {
        if (it.Type != DT_UNKNOWN) continue;
        struct stat st {};
        std::string nm(f.NameOf(it));
        if (::fstatat(fd, nm.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            it.Type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK
                      : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    // The listing's order: the others sorted ignoring case, ties byte-wise.
    std::sort(f.Items.begin(), f.Items.end(), [&](const auto& a, const auto& b) {
        std::string_view x = f.NameOf(a), y = f.NameOf(b);
        // "a" and "A" tie ignoring case, and byte order then puts "A" (0x41) first.
        int c = CompareText(x, y);
        return c != 0 ? c < 0 : CompareStr(x, y) < 0;
    });
}

// Examines one walked name, or with Index -1 the folder itself, and walks on into subfolders.
void TFindFiles::ExamineLocalEntry(TFindFileParam& p, TLocalFolder& f, int index) {
    TFindEntry e;
    e.InRoot = f.Depth == 0;
    if (index < 0) {  // the folder itself
        e.IsFolder = e.IsSelf = true;
        e.SetLocal(&f.Path, std::string_view(), f.DirFd, ".", DT_DIR, nullptr);
        // The folder's record comes from the fstat done when it was opened, with no second stat.
        e.SetInfo(InfoFromStat(f.Self, nullptr));
    } else {
        const auto& it = f.Items[size_t(index)];
        std::string_view nm = f.NameOf(it);
        e.IsFolder = it.Type == DT_DIR;
        // Folders get no name, so masks never test them; FileMatches decides folders by options.
        e.Name = e.IsFolder ? std::string_view() : nm;
        std::string_view open = nm;
        // Past the depth limit there is no descriptor, so the entry is opened by its full path,
        // built in the folder's scratch string.
        if (!f.KeepFd) {
            f.FullName = f.Path;
            f.FullName.append(nm);
            open = f.FullName;
        }
        e.SetLocal(&f.Path, nm, f.DirFd, open, it.Type, f.Notes);
    }
    bool descend = true;
    const bool accepted = FileMatches(p, e, descend);
    if (FMainGauge) FMainGauge->AddProgress(1);
    if (accepted) Accept(p, e);
    if ((p.Flags & fsRecurse) && e.IsFolder && descend && !e.IsSelf && !p.Cancelled) {
        ++p.FolderCount;
        std::string sub = e.Location();
        // The child is opened by its name relative to this folder's descriptor when one is kept,
        // otherwise by its full path.
        WalkLocalFolder(p, f.DirFd, f.KeepFd ? std::string(e.OpenName) : sub, sub, f.Depth + 1);
    }
}

// Decides one entry in this order: cancel, masks, name pattern, virtual path filter, folder rules,
// size/time/comment limits, content. Then it loads the record and calls OnEntry. Descend is
// cleared when a folder fails the virtual path filter.
bool TFindFiles::FileMatches(TFindFileParam& p, TFindEntry& e, bool& descend) {
    if (!Continue()) {
        p.Cancelled = true;
        return false;
    }
    bool match = true;
    if (!e.IsFolder)
        match = p.MatchesMasks((p.Flags & fsMaskFullLocation) ? std::string_view(e.Location()) : e.Name);
    if (match && !p.NamePattern.empty()) {
        // The name pattern is tried on the full location; fsNameMustMatch keeps entries it finds,
        // and its absence keeps those it does not find.
        bool found = p.NameRegex.ScanText(e.Location()) == TQNRegExpr::TScanResult::Match;
        match = (p.Flags & fsNameMustMatch) ? found : !found;
    }
    if (match && !p.VirtualPathFilter.empty()) {
        // The filter text has to occur in the entry's container prefix.
        match = PosText(p.VirtualPathFilter, e.ContainerPrefix()) > 0;
        if (e.IsFolder && !match) descend = false;
    }
    if (e.IsFolder) {
        // Folders are decided by the options alone: with masks, only when folders are
        // reported (a searched root once, through its own entry); without masks exactly
        // the folders' own entries, so that every folder of a tree is listed once.
        if (!p.Masks.empty()) match = (p.Flags & fsFolders) && (!e.IsSelf || e.InRoot);
        else match = e.IsSelf;
    } else {
        if (match && p.Filter) {
            const TFindFileAdvancedSearch& f = *p.Filter;
            const TFileInfoRec& info = e.Info();
            // A zero limit is no limit: MinSize 0 sets no lower bound.
            if ((f.MinTime && info.Time < f.MinTime) || (f.MaxTime && info.Time > f.MaxTime) ||
                (f.MinSize && info.Size < f.MinSize) || (f.MaxSize && info.Size > f.MaxSize) ||
                (!f.CommentContains.empty() && PosText(f.CommentContains, e.Comment()) == 0))
                match = false;
        }
        // The content is read last, only for entries that pass every other test.
        if (match && !p.TextPattern.empty()) match = TextMatches(p, e);
    }
    // Loading the record here drops entries removed since their folder was read, before they are
    // recorded or passed on.
    if (match && (KeepResults || p.OnEntry)) {
        e.Info();
        if (e.Vanished()) {
            // Gone since its folder was read: not found. Anything else is reported.
            if (e.ReadError() != 0)
                Unreadable(p, "Cannot read the information of \"" + e.Location() + "\": " +
                                  SysErrorMessage(e.ReadError()) + ".");
            match = false;
        }
    }
    if (p.OnEntry) {
        if (match) {
            // A matched entry goes to OnEntry with its location and record, and a negative return
            // refuses it. An entry that did not match goes with an empty location and Template.
            if (p.OnEntry(e.Location(), e.Info()) < 0) match = false;
        } else {
            p.OnEntry(std::string(), Template);
        }
    }
    return match;
}

// --- Text search ---------------------------------------------------------------------------

bool TFindFiles::TextMatches(TFindFileParam& p, TFindEntry& e) {
    TTextResult r;
    if (e.Parts == nullptr) {
        r = SearchLocalFile(p, e);
    } else {
        try {
            std::unique_ptr<TStream> stream = e.Parts->OpenReadStream();
            if (!stream) {
                Unreadable(p, "Cannot read \"" + e.Location() + "\" for the text search.");
                return false;
            }
            r = SearchStream(p, *stream, e.Location());
        } catch (const ELocationError& ex) {
            Unreadable(p, "Cannot search " + e.Location() + ": " + ex.what());
            return false;
        } catch (const std::exception& ex) {
            Unreadable(p, "Cannot read \"" + e.Location() + "\" for the text search: " + ex.what());
            return false;
        }
    }
    // With fsTextMustMatch, files that contain the pattern match; without it, those that do not.
    // Every other outcome is no match either way.
    switch (r) {
    case TTextResult::Found:
        return (p.Flags & fsTextMustMatch) != 0;
    case TTextResult::NotFound:
        return (p.Flags & fsTextMustMatch) == 0;
    case TTextResult::NotAFile:
    case TTextResult::Unreadable:
    case TTextResult::Failed:
    case TTextResult::Cancelled:
        break;
    }
    return false;
}

TFindFiles::TTextResult TFindFiles::SearchLocalFile(TFindFileParam& p, TFindEntry& e) {
    // Only regular files are opened. An entry the listing saw as a regular file is opened
    // without following links and without blocking, and read only when it still is one;
    // anything else (a link, or a type the listing did not tell) is looked at first, and
    // FIFOs, sockets, devices and links to folders are never opened.
    const std::string name(e.OpenName);
    auto fail = [&](int err) {
        Unreadable(p, "Cannot read \"" + e.Location() + "\" for the text search: " +
                          SysErrorMessage(err) + ".");
        return TTextResult::Unreadable;
    };
    struct stat st {};
    int fd = -1;
    // O_NOFOLLOW refuses a link put in its place, and O_NONBLOCK keeps a FIFO from blocking the
    // open. The fstat then confirms it is still a regular file, and its record replaces the stored
    // one.
    if (e.DType == DT_REG) {
        fd = ::openat(e.DirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) return fail(errno);
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return TTextResult::NotAFile;
        }
        e.SetInfo(InfoFromStat(st, nullptr));
    } else {
        // Otherwise stat (following links) first, and open only a regular file. The device and
        // inode are compared after the open, so a swap between the two steps is caught.
        if (::fstatat(e.DirFd, name.c_str(), &st, 0) != 0) return fail(errno);
        if (!S_ISREG(st.st_mode)) return TTextResult::NotAFile;
        fd = ::openat(e.DirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return fail(errno);
        struct stat now {};
        if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino) {
            ::close(fd);
            Unreadable(p, "Cannot read \"" + e.Location() +
                              "\" for the text search: it changed while it was opened.");
            return TTextResult::Unreadable;
        }
    }
    TFdCloser closer{fd};
    // Large files get a status line first.
    if (st.st_size >= CopyBlockSize)
        ShowStatus("Reading " + e.Location() + " in preparation of text compare.", llProgress, false);
    int readError = 0;
    // The reader repeats interrupted reads and keeps the errno of a real failure for the message
    // below.
    TTextResult r = ScanPieces(
        p,
        [&](char* buf, size_t count) -> int64_t {
            for (;;) {
                ssize_t n = ::read(fd, buf, count);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                readError = errno;
                return -1;
            }
        },
        static_cast<int64_t>(st.st_size), e.Location());
    if (r == TTextResult::Unreadable) return fail(readError);
    return r;
}

TFindFiles::TTextResult TFindFiles::SearchStream(TFindFileParam& p, TStream& stream,
                                                 const std::string& location) {
    // -1 when the stream cannot tell its size; ScanPieces then reads until a read returns 0.
    int64_t size = -1;
    try {
        size = stream.Size() - stream.Position();
    } catch (const std::exception&) {
    }
    if (size >= CopyBlockSize)
        ShowStatus("Reading " + location + " in preparation of text compare.", llProgress, false);
    std::string error;
    TTextResult r = ScanPieces(
        p,
        [&](char* buf, size_t count) -> int64_t {
            try {
                // An exception from Read becomes -1, with its text kept for the message.
                return static_cast<int64_t>(stream.Read(buf, count));
            } catch (const std::exception& e) {
                error = e.what();
                return -1;
            }
        },
        size, location);
    if (r == TTextResult::Unreadable)
        Unreadable(p, "Cannot read \"" + location + "\" for the text search: " + error);
    return r;
}

// Reads through Read one window at a time and runs the text pattern on each window. Bytes where a
// match may still continue are carried into the next window.
TFindFiles::TTextResult TFindFiles::ScanPieces(TFindFileParam& p,
                                               const std::function<int64_t(char*, size_t)>& read,
                                               int64_t knownSize, const std::string& location) {
    // A nested search (from an entry callback) gets a buffer of its own.
    std::vector<char> ownBuffer;
    std::vector<char>* buffer = &FTextBuffer;
    // A text search nested inside another one, from a callback, must not overwrite the buffer the
    // outer one is scanning.
    if (FTextBufferInUse) buffer = &ownBuffer;
    if (buffer->size() < TextWindowSize) buffer->resize(TextWindowSize);
    struct TInUse {
        bool& Flag;
        bool Was;
        // Restores the busy flag as it was, so the outer search's flag survives an inner one.
        ~TInUse() { Flag = Was; }
    } inUse{FTextBufferInUse, FTextBufferInUse};
    FTextBufferInUse = true;

    // Context kept before the next window's scan start for look-behinds and "\b".
    constexpr size_t kContext = 4096;
    char* buf = buffer->data();
    size_t len = 0;        // bytes in the buffer
    size_t start = 0;      // where matching begins in the buffer
    int64_t total = 0;     // bytes read from the file
    for (;;) {
        const size_t before = len;
        bool eof = false;
        while (len < TextWindowSize) {
            // The fill stops once the size seen at open is reached, so a growing file is not
            // followed. At least one read is made per fill, so a file that reported size 0 is
            // still read.
            if (knownSize >= 0 && total >= knownSize && len > before) {
                eof = true;  // the whole file as it was when opened
                break;
            }
            int64_t n = read(buf + len, TextWindowSize - len);
            if (n < 0) return TTextResult::Unreadable;
            if (n == 0) {
                eof = true;
                break;
            }
            len += static_cast<size_t>(n);
            total += n;
        }
        // Zero bytes are searched as the byte 1. Text rarely holds one; from the first one
        // on, a branch-free pass (which the compiler vectorises) is quicker than looking
        // for each.
        if (char* z = static_cast<char*>(std::memchr(buf + before, 0, len - before)))
            for (char* end = buf + len; z < end; ++z) *z = static_cast<char>(*z | (*z == 0));
        const std::string_view text(buf, len);
        try {
            // The last window gets a final scan with no partial result.
            if (eof)
                return p.TextRegex.ScanText(text, start, false) == TQNRegExpr::TScanResult::Match
                           ? TTextResult::Found
                           : TTextResult::NotFound;
            size_t partial = 0;
            // Partial receives the earliest position from which a match could still go on past the
            // window's end.
            TQNRegExpr::TScanResult r = p.TextRegex.ScanText(text, start, true, &partial);
            if (r == TQNRegExpr::TScanResult::Match) return TTextResult::Found;
            if (!StepAllowed()) {
                p.Cancelled = true;
                return TTextResult::Cancelled;
            }
            // The next window retries the positions from which a match may still
            // continue, but at most the last TextOverlap bytes.
            size_t keepScan = len;
            if (r == TQNRegExpr::TScanResult::Partial)
                keepScan = std::max(partial, len - TextOverlap);
            // The scan start and the context start are moved back to the first byte of a UTF-8
            // character; the scan start never goes before the old start.
            if (keepScan < len) keepScan = CharStart(buf, keepScan, start);
            size_t keepFrom = keepScan > kContext ? keepScan - kContext : 0;
            keepFrom = CharStart(buf, keepFrom, 0);
            std::memmove(buf, buf + keepFrom, len - keepFrom);
            len -= keepFrom;
            start = keepScan - keepFrom;
        } catch (const ERegExpr& e) {
            Unreadable(p, "Cannot search the text of \"" + location + "\": " + e.what());
            return TTextResult::Failed;
        }
    }
}

// --- Folders containing found files --------------------------------------------------------

void TFindFiles::FilterFoldersContainingFoundFiles(TFindFileParam& p, TURLParts& root,
                                                   int firstIndex, int folderCountBefore) {
    TQNStringList& names = *p.ResultNames;
    TQNStringList& infos = *p.ResultInfos;
    TQNStringList& comments = *p.ResultComments;
    const bool noFolders = dynamic_cast<TZipFileParts*>(&root) != nullptr ||
                           dynamic_cast<TPBLFileParts*>(&root) != nullptr;
    const std::string rootPrefix = root.GetContainerPrefix();
    std::vector<int> files;
    std::unordered_map<std::string, int> folderAt;
    for (int i = firstIndex; i < names.Count(); ++i) {
        TFileInfoRec info = i < infos.Count() ? DecodeInfo(infos[i]) : TFileInfoRec();
        const std::string& loc = names[i];
        // A row is a folder when its record says so or its location ends in '/'.
        if (info.IsFolder() || (!loc.empty() && loc.back() == '/')) folderAt[loc] = i;
        else files.push_back(i);
    }
    std::set<std::string> collected;
    if (!noFolders) {
        std::string_view last;  // the folder of the file before, collected already
        for (int i : files) {
            const std::string& loc = names[i];
            // Files found under another scheme (for example the added .zip search) do not bring in
            // folders of this root.
            if (ExtractScheme(loc) != root.Scheme) continue;
            const std::string_view in = std::string_view(loc).substr(0, loc.rfind('/') + 1);
            // Consecutive files in one folder walk up only once: "/r/a/x" then "/r/a/y" skips the
            // second walk.
            if (!last.empty() && in == last) continue;
            std::string folder(in);
            if (!folder.empty() && HasPrefix(folder, rootPrefix)) last = in;
            while (!folder.empty() && HasPrefix(folder, rootPrefix)) {
                // A folder already collected has all its parents collected too, so the walk up
                // stops.
                if (!collected.insert(folder).second) break;  // its parents are in already
                // One level up: "/r/a/b/" becomes "/r/a/". The walk ends when the folder leaves
                // the root prefix.
                std::string up = folder.substr(0, folder.size() - 1);
                folder = up.substr(0, up.rfind('/') + 1);
                if (up.rfind('/') == std::string::npos) break;
            }
        }
    }
    std::vector<int> kept;
    kept.reserve(static_cast<size_t>(firstIndex) + files.size() + collected.size());
    for (int i = 0; i < firstIndex; ++i) kept.push_back(i);
    kept.insert(kept.end(), files.begin(), files.end());
    for (const std::string& folder : collected) {
        auto it = folderAt.find(folder);
        if (it != folderAt.end()) kept.push_back(it->second);
    }
    // The same index list is applied to all three sections, so names, infos and comments stay in
    // step row by row.
    names.Select(kept);
    infos.Select(kept);
    comments.Select(kept);
    // The folder count becomes the count before this location plus the folders collected,
    // including those that had no row of their own.
    p.FolderCount = folderCountBefore + static_cast<int>(collected.size());
}

// --- Operations ----------------------------------------------------------------------------

bool TFindFiles::DeleteFile(const std::string& location, bool verbose) {
    // Parses the location into backup parts, which do the deleting.
    TBackupFileParts parts(this);
    parts.SetLocation(location);
    return parts.Delete(verbose);
}

// Searches recursively into a store of its own, deletes what was found, and returns the number of
// files deleted.
int TFindFiles::DeleteMatching(const std::string& mask, bool deleteFolders) {
    TFMWMemIniFile own;
    TOwnSearch quiet(*this);
    TQNStringList found = FindFiles(mask, "", false, nullptr, "Results", "", "", &own, fsRecurse);
    TCopyResult result;
    DeleteList(found, deleteFolders, result, false, false);
    return result.Files;
}

// Deletes the files listed under Folder; rows ending in '/' are folders and are left. A listing
// error is shown and nothing is deleted.
void TFindFiles::DeleteFolderFiles(const std::string& folder) {
    TQNStringList names, infos;
    try {
        ListFolder("*", folder, true, nullptr, nullptr, &infos, names);
    } catch (const std::exception& e) {
        ShowStatus(e.what(), llWarning, true);
        return;
    }
    TQNStringList files;
    for (int i = 0; i < names.Count(); ++i)
        if (!names[i].empty() && names[i].back() != '/') files.Add(names[i]);
    TCopyResult result;
    DeleteList(files, false, result, false, true);
}

// Removes the four sections of one folder's cached listing from Store, or from the current store
// when none is given.
void TFindFiles::EraseListing(TQNMemIniFile* store, const std::string& location) {
    TQNMemIniFile& s = store ? *store : *FStore;
    const std::string name = ListingSectionName(s, location);
    for (const char* suffix : {"", "\"FileInfo", "\"Stats", "\"Comment"})
        s.EraseSection(name + suffix);
}

// Empties both result stores and resets the zip state.
void TFindFiles::ClearResults() {
    ResultStore.Clear();
    SecondStore.Clear();
    ZipMaster().Reset();
}

// Removes only the files directly in the folder; subfolders and the folder itself stay. Paths that
// are not local absolute paths are left untouched.
void TFindFiles::CleanupTempFolder(const std::string& folder) {
    std::string target = folder;
    if (target.empty()) {
        if (FTempFolder.empty()) return;  // never made, so nothing lies in it
        target = FTempFolder;
    }
    if (!IsLocalAbsolutePath(target)) return;
    const std::string path = WithoutTrailingSlash(target) + "/";
    std::vector<TLocalEntry> entries;
    try {
        ScanLocalFolder(path, entries);
    } catch (const std::exception& e) {
        ShowStatus(e.what(), llWarning, true);
        return;
    }
    for (const TLocalEntry& e : entries)
        if (!e.IsFolder) ::unlink((path + e.Name).c_str());
}

// --- Formats -------------------------------------------------------------------------------

bool SearchIncomplete(const TQNStringList& stats) { return stats.Values("Incomplete") == "1"; }

// A 14-wide byte count with commas, then a 10-wide unit part from 1025 bytes up. For example, 1536
// gives "1,536" and "(1.50KB)", and 1048576 gives "(1,024.00KB)" because exactly 1.0 MB is not
// above 1. Negative sizes get a minus sign and no unit.
std::string FormatSize(int64_t size) {
    const uint64_t v = size < 0 ? 0 : static_cast<uint64_t>(size);
    std::string unit;
    if (v >= 1025) {
        static constexpr const char* kUnits = "KMGT";
        // The largest unit whose value is above 1.0 is used, trying T, G, M, K in that order.
        for (int k = 3; k >= 0; --k) {
            double scale = 1.0;
            for (int j = 0; j <= k; ++j) scale *= 1024.0;
            double value = static_cast<double>(v) / scale;
            if (value > 1.0) {
                char frac[32];
                std::snprintf(frac, sizeof frac, "%.2f", value);
                std::string s(frac);
                size_t dot = s.find('.');
                // The whole part of the rounded value is grouped again, so "1024.00" prints as
                // "1,024.00".
                uint64_t whole = std::strtoull(s.substr(0, dot).c_str(), nullptr, 10);
                unit = "(" + ThousandsText(whole) + s.substr(dot) + kUnits[k] + "B)";
                break;
            }
        }
    }
    return PadLeft((size < 0 ? "-" : "") + ThousandsText(size < 0 ? uint64_t(-size) : v), 14) +
           PadLeft(unit, 10);
}

// Date, size and attribute letters as fixed-width columns of 20, 24 and 6 characters.
std::string FormatInfo(const TFileInfoRec& info) {
    uint32_t t = UtcToLocalDosTime(info.Time);
    // Times before the earliest DOS time are shown as that time.
    if (t < DosTimeEarliest) t = DosTimeEarliest;
    std::string date = FormatDateTime("yyyy/mm/dd hh:nn:ss", DosDateTimeToDateTime(t));
    static constexpr const char* kLetters = "RHSVDA";
    std::string attrs;
    // Bit 0 gives the first letter of the list and bit 5 the last; set bits are written in bit
    // order.
    for (int b = 0; b < 6; ++b)
        if (info.Attributes & (1u << b)) attrs += kLetters[b];
    return PadRight(date, 20) + PadRight(FormatSize(info.Size), 24) + PadRight(attrs, 6);
}

// --- Time helpers --------------------------------------------------------------------------

uint32_t DosHourStep() {
    // The packed difference between 0:00 and 1:00 of one day, which is one hour in packed form; it
    // is computed once.
    static const uint32_t step =
        PackDosDateTime(1980, 1, 1, 1, 0, 0) - PackDosDateTime(1980, 1, 1, 0, 0, 0);
    return step;
}

// True when two packed times differ by a whole number of hours under 10: a = b + 3 steps gives d %
// step 0 and 3 < 10, so true, and equal times give true.
bool SameTimeWithinHours(uint32_t a, uint32_t b) {
    const int64_t d = int64_t(a) - int64_t(b);
    const int64_t step = DosHourStep();
    return d % step == 0 && (d < 0 ? -d : d) / step < 10;
}

// --- The program-wide engine ---------------------------------------------------------------

namespace {

// Holds the engine for the whole program and its backup parts, both made on first use.
struct TProgramEngine {
    std::unique_ptr<TFindFiles> Engine;
    std::unique_ptr<TBackupFileParts> Backup;
    ~TProgramEngine() { Free(); }
    void Make() {
        if (Engine) return;
        Engine = std::make_unique<TFindFiles>();
        Backup = std::make_unique<TBackupFileParts>(Engine.get());
        // The new engine becomes the default location owner.
        SetDefaultLocationOwner(Engine.get());
    }
    void Free() {
        if (!Engine) return;
        // The default owner is cleared only while it is still this engine. The parts made with the
        // engine pointer go before the engine does.
        if (DefaultLocationOwner() == Engine.get()) SetDefaultLocationOwner(nullptr);
        Backup.reset();
        Engine.reset();
    }
};

TProgramEngine& ProgramEngine() {
    // A function-local static, so Free runs when static objects are destroyed at program exit.
    static TProgramEngine engine;
    return engine;
}

}  // namespace

// Makes the shared engine if needed and returns it.
TFindFiles& ProgramFindFiles() {
    ProgramEngine().Make();
    return *ProgramEngine().Engine;
}

TBackupFileParts& ProgramBackupFileParts() {
    ProgramEngine().Make();
    return *ProgramEngine().Backup;
}

// Frees the shared engine; a later ProgramFindFiles makes a new one.
void FreeProgramFindFiles() { ProgramEngine().Free(); }

// Sets the given time on every entry the location finds, searched non-recursively into a store of
// its own.
void TouchFound(const std::string& location, uint32_t time) {
    TFindFiles& engine = ProgramFindFiles();
    TFMWMemIniFile own;
    TQNStringList found;
    {
        TOwnSearch quiet(engine);
        // The results are copied inside the block, before the caller's OnFound and keep setting
        // are restored.
        found = engine.FindFiles(location, "", false, nullptr, "Results", "", "", &own, 0);
    }
    for (const std::string& loc : found.ToVector()) {
        TBackupFileParts parts(&engine);
        parts.SetLocation(loc);
        parts.SetDate(time);
    }
}
