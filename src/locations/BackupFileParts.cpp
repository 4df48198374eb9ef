/*
 * Wraps one location object, Target, of the kind the location text selects, and adds backup naming
 * on top of it. SetLocation creates Target, then ParseBackupName removes the owner's backup
 * pattern from Target's BaseName and Extension. What remains is the file's own name, plus Counter,
 * CounterText, DiffSuffix and ExtraSuffix. RebuildName and the version helpers go the other way
 * and fill the pattern from those parts. FindVersions searches the folder and the backup archive
 * through the owner with escaped masks, and GetBackupName picks a number from the result.
 * TNotesIniFile points one TBackupFileParts at a file's notes (Counter -2) and caches the last
 * location it loaded, and TFolderNotes picks a folder's notes files out of its names before asking
 * for comments.
 */
#include "locations/BackupFileParts.h"

#include "locations/DirectoryParts.h"
#include "locations/LocationOwner.h"
#include "common/Streams.h"
#include "locations/ZipFileParts.h"

#include "common/EngineContract.h"
#include "common/SafeFile.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <sys/stat.h>

namespace {

// CounterText as a version number: decimal digits only; -1 for anything else.
int CounterValue(std::string_view text) {
    // Nine digits at most, so v stays below 1,000,000,000 and cannot overflow int. "", "x" and
    // "-3" all give -1, which ParseBackupName then settles by the suffix.
    if (text.empty() || text.size() > 9) return -1;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
    // The length is checked first, so compare never reads past s. An empty prefix matches every
    // string.
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// --- Masks ---------------------------------------------------------------------------------

std::string EscapeMaskChars(std::string_view name) {
    std::string out;
    // The 8 spare characters hold four escapes of two added characters each before the string has
    // to grow.
    out.reserve(name.size() + 8);
    for (char c : name) {
        // "f[1].txt" becomes "f[[]1].txt": only "[" is wrapped, and "]" is left as it stands.
        if (c == '[' || c == '*' || c == '?' || c == '|') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// Makes one pass and copies a whole bracketed set unchanged into the current mask. For example,
// "a[|]b|c" gives "a[|]b" and "c".
std::vector<std::string> SplitMasks(std::string_view masks) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < masks.size(); ++i) {
        char c = masks[i];
        if (c == '[') {
            // A set runs to the next "]"; its members are never separators. A "[" that
            // never closes is left to the mask itself to report.
            size_t close = masks.find(']', i + 1);
            if (close != std::string_view::npos) {
                cur.append(masks.substr(i, close + 1 - i));
                // The loop's ++i then steps past the closing bracket.
                i = close;
                continue;
            }
        }
        // A "|" at an edge or next to another one yields an empty mask: "|a" gives "" and "a".
        if (c == '|') {
            out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last mask is pushed even when it is empty, so an empty input gives one empty mask and
    // never an empty vector.
    out.push_back(std::move(cur));
    return out;
}

// --- TBackupFileParts ----------------------------------------------------------------------

TBackupFileParts::TBackupFileParts(TLocationOwner* owner)
    : TParts(owner), Target(TURLParts::Create(Owner)) {}

// Target is a member, so it is destroyed after this body runs and still sees the flag set here.
TBackupFileParts::~TBackupFileParts() {
    // The wrapped object deletes the file when it goes.
    if (Temporary && Target) Target->Temporary = true;
}

// Re-read on each call, so that a RebuildName since SetLocation shows in Location.
std::string TBackupFileParts::GetLocation() {
    Location = Target->GetLocation();
    return Location;
}

void TBackupFileParts::SetLocation(const std::string& location, const std::string& info,
                                   const std::string& comment) {
    Location = location;
    Target = CreateParts(Owner, location, info, comment);
    // These are reset first because ParseBackupName sets them only when the name matches the
    // pattern; a plain name keeps Counter 0.
    CounterText = "0";
    Counter = 0;
    DiffSuffix.clear();
    ExtraSuffix.clear();
    ParseBackupName();
}

// The order matters here. The ".diff" suffix leaves Extension before the pattern is parsed, and a
// non-numeric counter (-1) is settled only afterwards, from ExtraSuffix.
void TBackupFileParts::ParseBackupName() {
    TURLParts& t = *Target;
    // Only an extension that is ".diff" marks a difference file (not ".different").
    if (SameText(t.Extension, ".diff")) {
        DiffSuffix = t.Extension;
    } else if (t.Extension.size() > 5 && SameText(t.Extension.substr(t.Extension.size() - 5), ".diff")) {
        // Archive members take their extension from the first dot ("x Backup (2).txt.diff"
        // has ".txt.diff"): the difference suffix is its end.
        DiffSuffix = t.Extension.substr(t.Extension.size() - 5);
        t.Extension.resize(t.Extension.size() - 5);
    }
    std::string file, ctr, ext;
    // An empty Name (a folder) skips parsing. When Parse finds an extension inside the base, the
    // name's real Extension is an added suffix such as ".zip", so it moves to ExtraSuffix.
    if (!t.Name.empty() && Owner->BackupPattern().Parse(t.BaseName, file, ctr, ext)) {
        t.BaseName = file;
        CounterText = ctr;
        Counter = CounterValue(ctr);
        if (!ext.empty()) {
            ExtraSuffix = t.Extension;
            t.Extension = ext;
        }
    }
    // With a counter such as "x": ".ini" gives -2 (notes), ".zip" keeps -1 and its suffix, and any
    // other suffix is dropped while Counter stays -1.
    if (Counter == -1) {
        const std::string lower = LowerCase(ExtraSuffix);
        if (lower == ".ini") Counter = -2;
        else if (lower != ".zip") ExtraSuffix.clear();
    }
}

void TBackupFileParts::RebuildName() {
    std::string ctr;
    // The -1 and -2 counters force "(x)" with ".zip" or ".ini" and drop DiffSuffix. A positive
    // counter drops ExtraSuffix. Any other negative value reuses the parsed CounterText.
    if (Counter == -1) {
        ctr = "(x)";
        ExtraSuffix = ".zip";
        DiffSuffix.clear();
    } else if (Counter == -2) {
        ctr = "(x)";
        ExtraSuffix = ".ini";
        DiffSuffix.clear();
    } else if (Counter > 0) {
        ctr = "(" + IntToStr(Counter) + ")";
        ExtraSuffix.clear();
    } else if (Counter < 0) {
        ctr = "(" + CounterText + ")";
    }
    TURLParts& t = *Target;
    // For example, BaseName "report", Extension ".txt", Counter 3 and DiffSuffix ".diff" fill the
    // pattern with "report", "(3)" and ".txt.diff".
    if (Counter == 0)
        t.Name = t.BaseName + t.Extension;
    else
        t.Name = Owner->BackupPattern().FillBackupPattern(t.BaseName, ctr,
                                                          t.Extension + DiffSuffix + ExtraSuffix);
    // The flag is kept in step with the new Name; only "*" and "?" count as wildcards.
    t.NameHasWildcards = t.Name.find_first_of("*?") != std::string::npos;
}

void TBackupFileParts::SetCounter(int n) {
    // Because an unchanged value returns early, setting -2 when Counter is already -2 does not
    // rebuild the name.
    if (n == Counter) return;
    Counter = n;
    if (n == -2) RebuildName();
}

void TBackupFileParts::Assign(const TBackupFileParts& other) {
    Location = other.Location;
    Owner = other.Owner;
    Temporary = other.Temporary;
    Separator = other.Separator;
    // PartsClassFor gives Target the other object's kind before CopyFrom fills it.
    Target = PartsClassFor(other.Target->Location)(Owner);
    Target->CopyFrom(*other.Target);
    Target->Location = other.Target->Location;
    CounterText = other.CounterText;
    DiffSuffix = other.DiffSuffix;
    ExtraSuffix = other.ExtraSuffix;
}

namespace {

// Path up to and including its last separator of the kind.
std::string FolderPart(const TURLParts& t, const std::string& path) {
    // Walks back to the last separator of Target's kind. With "/", "a/b/c.txt" gives "a/b/", and a
    // path with no separator gives "".
    size_t n = path.size();
    std::string_view seps = t.SeparatorChars();
    while (n > 0 && seps.find(path[n - 1]) == std::string_view::npos) --n;
    return path.substr(0, n);
}

}  // namespace

std::string TBackupFileParts::BackupArchiveName() {
    // The counter "x" and the added ".zip" mark the archive, which sits in the folder part of
    // Target's Path.
    return FolderPart(*Target, Target->Path) +
           Owner->BackupPattern().FillBackupPattern(Target->BaseName, "x", Target->Extension + ".zip");
}

std::string TBackupFileParts::BackupArchiveLocation() {
    return Target->GetContainerPath() +
           Owner->BackupPattern().FillBackupPattern(Target->BaseName, "x", Target->Extension + ".zip");
}

std::string TBackupFileParts::VersionLocation(int n, bool diff) {
    // Version 3 of "report.txt" fills the pattern with "report", "3" and ".txt", or with
    // ".txt.diff" when diff is set.
    std::string name = Owner->BackupPattern().FillBackupPattern(
        Target->BaseName, IntToStr(n), Target->Extension + (diff ? ".diff" : ""));
    // A zip member's versions are addressed inside the same archive and member folder.
    if (auto* z = dynamic_cast<TZipFileParts*>(Target.get()))
        return "zip://" + z->Path + "/" + z->MemberFolder + name;
    return Target->GetContainerPrefix() + name;
}

std::vector<TBackupFileParts::TVersion> TBackupFileParts::FindVersions(TQNMemIniFile* store) {
    TBackupPattern& pattern = Owner->BackupPattern();
    const std::string base = Target->BaseName, ext = Target->Extension;
    // The masks take the escaped base and extension, with "*" as the counter: one mask for whole
    // copies and one for ".diff" files, joined by "|".
    const std::string eb = EscapeMaskChars(base), ee = EscapeMaskChars(ext);
    const std::string masks = pattern.FillBackupPattern(eb, "*", ee) + "|" +
                              pattern.FillBackupPattern(eb, "*", ee + ".diff");
    Target->InfoHex = Target->Info.ToHex();

    std::vector<TVersion> versions;
    // Every found location under Prefix whose name is a version of this file, exactly.
    auto consider = [&](const TQNStringList& found, const std::string& prefix) {
        for (const std::string& loc : found.ToVector()) {
            // Listed entries outside the searched prefix are skipped.
            if (!HasPrefix(loc, prefix)) continue;
            std::string name = loc.substr(prefix.size());
            std::string file, ctr, extPart;
            size_t dot = name.rfind('.');
            // Parse sees the name without its last extension, as BaseName does.
            std::string nameBase = dot == std::string::npos ? name : name.substr(0, dot);
            if (!pattern.Parse(nameBase, file, ctr, extPart)) continue;
            int n = CounterValue(ctr);
            // This drops the file itself (0), the archive and notes (-1) and any counter of more
            // than nine digits.
            if (n <= 0) continue;
            std::string whole = pattern.FillBackupPattern(base, IntToStr(n), ext);
            // Refilling the pattern and comparing case-sensitively rejects near matches the mask
            // let through. For example, "(02)" parses to 2, refills as "2" and no longer matches.
            if (name == whole)
                versions.push_back({loc, n, false});
            else if (name == whole + ".diff")
                versions.push_back({loc, n, true});
        }
    };
    auto search = [&](const std::string& prefix, const char* resultName) {
        try {
            // A place that cannot be searched only logs a warning and contributes no versions, so
            // nothing thrown by the search leaves FindVersions.
            consider(Owner->FindEntries(prefix + masks, resultName, store), prefix);
        } catch (const std::exception& e) {
            Owner->ShowStatus("Cannot look for the versions in " + prefix + ": " + e.what(),
                              llWarning, true);
        }
    };

    auto* zip = dynamic_cast<TZipFileParts*>(Target.get());
    if (zip != nullptr) {
        // A zip member searches only its own archive's member folder.
        search("zip://" + zip->Path + "/" + zip->MemberFolder, "OneZipFile");
    } else {
        const std::string archive = BackupArchiveName();
        struct stat st {};
        bool archiveThere = true;
        // Only a directory location is checked, with lstat requiring a regular file. For other
        // kinds the archive search is simply tried, and its errors are caught.
        if (dynamic_cast<TDirectoryParts*>(Target.get()) != nullptr)
            archiveThere = ::lstat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (archiveThere) search("zip://" + archive + "/", "BackupZip");
        search(Target->GetContainerPrefix(), "DirectoryFiles");
    }
    return versions;
}

std::string TBackupFileParts::GetBackupName(bool next, TQNMemIniFile* store) {
    int highest = 0;
    // Whole and ".diff" versions count alike. With versions 1, 2 and 5 found, highest is 5: next
    // gives VersionLocation(6), otherwise VersionLocation(5).
    for (const TVersion& v : FindVersions(store)) highest = std::max(highest, v.Counter);
    if (next) return VersionLocation(highest + 1);
    return highest > 0 ? VersionLocation(highest) : std::string();
}

// Each candidate is probed with a throwaway object. The first one that is valid and whose local
// file exists is adopted through SetLocation, which reparses its backup name.
bool TBackupFileParts::FindBackupCopy(const std::string& backupFolder,
                                      const std::string& otherFolder,
                                      TBackupFileParts& reference) {
    std::string backup = backupFolder, other = otherFolder;
    auto* refZip = dynamic_cast<TZipFileParts*>(reference.Target.get());
    if (refZip != nullptr) {
        // For a zip member, the same member folder is looked for under both folders.
        backup += refZip->MemberFolder;
        other += refZip->MemberFolder;
    }
    const std::string name = Target->Name;
    std::vector<std::string> candidates;
    candidates.push_back(other + name);
    candidates.push_back("zip://" + backup +
                         Owner->BackupPattern().FillBackupPattern(Target->BaseName, "x",
                                                                  Target->Extension + ".zip") +
                         "/" + name);
    if (refZip != nullptr)
        candidates.push_back(refZip->Scheme + refZip->Path + "/" + refZip->MemberFolder + name);
    candidates.push_back(backup + name);
    for (const std::string& c : candidates) {
        try {
            TBackupFileParts probe(Owner);
            probe.SetLocation(c);
            if (!probe.IsValid() || !probe.LocalFileExists()) continue;
        } catch (const std::exception&) {
            continue;  // a kind that cannot be reached holds no copy
        }
        SetLocation(c);
        return true;
    }
    return false;
}

// --- TNotesIniFile -------------------------------------------------------------------------

TNotesIniFile::TNotesIniFile(TLocationOwner* owner)
    : TFMWMemIniFile(std::string(), TDeferLoad{}),
      FOwner(owner ? owner : DefaultLocationOwner()),
      FParts(std::make_unique<TBackupFileParts>(FOwner)) {}

TNotesIniFile::~TNotesIniFile() = default;

// SetLocation reduces any backup name to the file's own name while CounterText keeps the entry's
// version. Counter -2 then renames Target to that file's notes file.
const std::string& TNotesIniFile::ComposeFor(const std::string& location) {
    FParts->SetLocation(location);
    if (FParts->Target->Name.empty()) {
        // A folder has no notes of its own.
        FNotesLocation.clear();
        FFileName.clear();
        return FNotesLocation;
    }
    if (FParts->Counter == -2) FParts->RebuildName();  // SetCounter skips an unchanged -2
    else FParts->SetCounter(-2);
    FNotesLocation = FParts->GetLocation();
    FFileName = FNotesLocation;
    return FNotesLocation;
}

void TNotesIniFile::LoadFor(const std::string& location) {
    ComposeFor(location);
    LoadComposed();
}

void TNotesIniFile::LoadComposed() {
    // FHaveLoaded tells a first load from a cached one, so an empty location is also cleared once
    // and then skipped.
    if (FHaveLoaded && FLoaded == FNotesLocation) return;
    FHaveLoaded = true;
    // The location is recorded before reading. A missing, oversized or unreadable file is
    // therefore not retried for the same location, and the store stays empty.
    FLoaded = FNotesLocation;
    Clear();
    if (FNotesLocation.empty() || !FParts->IsValid()) return;
    try {
        std::unique_ptr<TStream> stream = FParts->OpenReadStream();
        if (!stream) return;
        int64_t size = stream->Size();
        if (size > MaxNotesSize) {
            FOwner->ShowStatus("The notes file " + FNotesLocation + " is too large to read.",
                               llWarning, true);
            return;
        }
        std::string text(static_cast<size_t>(size), '\0');
        // Shrunk to what ReadFull returned, in case the stream yields fewer bytes than Size
        // reported.
        text.resize(stream->ReadFull(text.data(), text.size()));
        std::vector<std::string_view> lines = SplitLines(text);
        TFMWMemIniFile::DoSetLines(lines);
    } catch (const std::exception& e) {
        // Cleared again so that a read which fails part way leaves no partial store.
        Clear();
        FOwner->ShowStatus("Cannot read the notes file " + FNotesLocation + ": " + e.what(),
                           llWarning, true);
    }
}

std::string TNotesIniFile::CommentFor(const std::string& location) {
    LoadFor(location);
    // The key is the entry's CounterText, for example "3" for "report Backup (3).txt"; a missing
    // key gives "".
    return ReadString("Comment", FParts->CounterText, "");
}

bool TNotesIniFile::Save() {
    // An empty store is not written, so clearing every comment leaves an existing notes file in
    // place.
    if (SectionCount() == 0 || FNotesLocation.empty()) return false;
    const std::string text = Text();
    TMemoryStream stream(text);
    TFileInfoRec info;
    info.Time = DosDateTimeFromUnix(static_cast<int64_t>(std::time(nullptr)));
    info.Attributes = faArchive;
    info.Size = static_cast<int64_t>(text.size());
    if (!FParts->WriteFromStream(stream, info)) return false;
    // After a successful write, a following LoadFor of the same location keeps the in-memory store
    // instead of rereading it.
    FHaveLoaded = true;
    FLoaded = FNotesLocation;
    return true;
}

// --- TFolderNotes --------------------------------------------------------------------------

TFolderNotes::TFolderNotes(TLocationOwner* owner, std::string folderPath)
    : FOwner(owner ? owner : DefaultLocationOwner()), FFolderPath(std::move(folderPath)) {}

TFolderNotes::~TFolderNotes() = default;

void TFolderNotes::AddName(std::string_view name) {
    // Cheap text checks come first, so most names cost no parsing. The rest are parsed and kept
    // only when they come out as notes files.
    if (name.size() < 4 || !SameText(name.substr(name.size() - 4), ".ini") ||
        name.find('(') == std::string_view::npos || name.back() == '/')
        return;
    TBackupFileParts probe(FOwner);
    probe.SetLocation(FFolderPath + std::string(name));
    if (probe.Counter == -2) FNotesNames.emplace_back(name);
}

std::string TFolderNotes::CommentFor(std::string_view name) {
    // With no notes files in the folder nothing is read at all.
    if (FNotesNames.empty() || name.empty() || name.back() == '/' || name == ".") return {};
    // Created on first need and reused, so its loaded-location cache serves every entry of the
    // folder.
    if (!FNotes) FNotes = std::make_unique<TNotesIniFile>(FOwner);
    const std::string location = FFolderPath + std::string(name);
    const std::string& notes = FNotes->ComposeFor(location);
    // Only a notes location inside this folder whose name AddName kept is read, so a notes file
    // that is not there is never opened.
    if (notes.size() <= FFolderPath.size() || notes.compare(0, FFolderPath.size(), FFolderPath) != 0)
        return {};
    const std::string notesName = notes.substr(FFolderPath.size());
    if (std::find(FNotesNames.begin(), FNotesNames.end(), notesName) == FNotesNames.end()) return {};
    return FNotes->CommentFor(location);
}
