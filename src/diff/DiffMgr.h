// Difference files of whole files and of backup histories: a file kept as its .diff
// against a master, rebuilt from it, the backups of a file ("relatives") kept as a chain
// of .diff files, and a backup put back as the live file.
//
// A history: "r Backup (1).txt" .. "r Backup (5).txt" beside "r.txt", or members of the
// backup archive "r Backup (x).txt.zip" beside it. Version n is kept as
// "r Backup (n).txt.diff" against version n+1; the newest version stays whole, so the
// chain is rebuilt from its newest end (the newest .diff against the live file when no
// whole version follows it).
//
// Safety rules:
// - A file is deleted for its .diff only once that .diff rebuilds it byte for byte; an
//   existing .diff of the same name that does not is kept beside the file, with a warning.
//   In a backup archive the .diff member is read back and checked before the whole member
//   goes.
// - A rebuilt file goes to a temporary name and replaces what was there only when it is
//   complete and its CRCs match; a failed rebuild leaves the old file as it was.
// - A backup put back as the live file first gets the live file's content kept as the next
//   backup, unless an existing backup holds that content already.
// - Masters and members are taken into the manager's own work folders inside the owner's
//   temporary folder, emptied after every group; nothing else there is touched.
//
// Status and log lines, the gauges and the cancel state go through the owner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TBackupFileParts;
class TLocationOwner;

// What a question of the history operations is about, so that a prompter without a user
// can take the answer that changes nothing.
enum class THistoryQuestion {
    Comment,      // the comment window: Yes, No, Yes to all, Cancel
    Merge,        // the new name has versions: merge both histories? Yes / No
    BrokenLinks,  // some versions cannot be rebuilt: go on without them? Yes / Cancel
    DiffResult,   // keep the merged history as difference files? Yes / No / Cancel
    Stranded,     // merge these stranded histories into the master in Value? Yes / No / Cancel
};
enum class THistoryAnswer { Yes, No, YesToAll, Cancel };

// What a window shows in controls of their own beside a question's text.
struct THistoryDetails {
    std::string CurrentComment;      // Comment: the comment the backup has now
    std::vector<std::string> Files;  // Stranded: the files whose histories lost them
};

class IHistoryPrompter {
public:
    virtual ~IHistoryPrompter() = default;
    // Text is the question; Value carries the proposed text in and the answer's text out
    // (the comment to take; for Stranded the master, the group's first file proposed).
    virtual THistoryAnswer Ask(THistoryQuestion question, const std::string& text, std::string& value) = 0;
    // The question with its details. A prompter that shows text alone need not override
    // it: the details that are not in Text already are added to it for Ask.
    virtual THistoryAnswer AskWith(THistoryQuestion question, const std::string& text,
                                   const THistoryDetails& details, std::string& value);
    // Whether a Stranded answer may name another master in Value. Only such a prompter is
    // asked about a history stranded alone: without another master there is nothing to
    // merge it with.
    virtual bool ChoosesMaster() const { return false; }
};

// One version of a file's history as listed.
struct THistoryEntry {
    int Counter = 0;        // 0 for the file itself
    std::string Location;   // where it is kept
    bool Diff = false;      // kept as a difference file
    bool InArchive = false; // a member of the backup archive
    int64_t Size = 0;       // of what is kept (the .diff's size for a difference file)
    int64_t UnixTime = 0;   // its date
    std::string Comment;
};

class TDiffMgr {
public:
    explicit TDiffMgr(TLocationOwner& owner);
    ~TDiffMgr();
    TDiffMgr(const TDiffMgr&) = delete;
    TDiffMgr& operator=(const TDiffMgr&) = delete;

    // --- Single files ---------------------------------------------------------------------
    // Keeps File as "<File>.diff" against Master and deletes File; returns the .diff's
    // name, or empty when File stays (said in the log). ToWorkFolder puts the .diff into
    // the work folder instead and keeps File.
    std::string DiffFile(const std::string& master, const std::string& file, bool toWorkFolder = false);
    // Rebuilds DiffFile (any ".diff" in its file name taken out, any case) against Master
    // (likewise), beside it or in the work folder; returns the rebuilt file's name, or
    // empty on failure (logged). The .diff stays.
    std::string UndiffFile(const std::string& diffFile, const std::string& master, bool toWorkFolder = false);
    // Keeps backup n (a file or a backup-archive member) as a .diff against backup n+1,
    // rebuilding n+1 first when it is a .diff itself. Returns the .diff's location, or
    // empty when the backup stays whole (the newest one always does).
    std::string DiffBackup(const std::string& backup);
    // Rebuilds the .diff backup n against backup n+1 (whole, or rebuilt first), or the live
    // file for the newest .diff. Beside the .diff (for an archive member, in the archive's
    // folder) or in the work folder; returns the rebuilt file's name, or empty.
    std::string UndiffBackup(const std::string& backup, bool toWorkFolder);

    // --- Lists of locations, group by group (every version of one file is a group) -------
    // Every whole backup of the listed ones that has a successor becomes a .diff, oldest
    // first; returns the number made.
    int DiffFiles(const std::vector<std::string>& list);
    // DiffFiles on every backup of each listed file, found in its folder and its backup
    // archive.
    int DiffRelatives(const std::vector<std::string>& list);
    // Rebuilds every listed .diff backup in place, newest first; a version that cannot be
    // rebuilt stops every older one of its group. Returns the number rebuilt.
    int UndiffFiles(const std::vector<std::string>& list);
    // Puts each listed backup (a whole copy, not a .diff) back as its live file (moving it
    // with Move); the live file's content is kept as a new backup first. True when at least
    // one was restored.
    bool RestoreBackupAsMaster(const std::vector<std::string>& list, bool move);
    bool RestoreBackupAsMaster(const std::string& backup, bool move);
    // The list in relatives order: by place, file, kind (whole before .diff), version.
    std::vector<std::string> SortByRelatives(const std::vector<std::string>& list);
    // Deletes the listed locations (and then the folders they leave empty, with
    // DeleteFolders); returns the number of files deleted.
    int DeleteFiles(const std::vector<std::string>& list, bool deleteFolders);
    // Sets the owner's backup-name pattern; MaskOrder lists its tokens in order.
    void SetBackupPattern(const std::string& pattern);
    const std::vector<std::string>& MaskOrder() const;
    // Runs Action on each group of List in relatives order (the versions of one file,
    // oldest first); the work folder is emptied around every group. Stops at the next
    // group when the run is cancelled. Returns the sum of Action's results.
    int ForEachRelativesGroup(const std::vector<std::string>& list,
                              const std::function<int(const std::vector<std::string>& group)>& action);

    // --- Backup archives and comments ----------------------------------------------------
    // Moves each listed whole or .diff backup kept in a folder into its group's backup
    // archive (one update per group), with its comment; a version the archive holds already
    // stays in the folder ("Cannot overwrite backup/diff file inside zip: "). Returns the
    // number moved.
    int ZipBackupFiles(const std::vector<std::string>& list);
    // ZipBackupFiles on every backup of each listed file.
    int ZipRelatives(const std::vector<std::string>& list);
    // Extracts each listed archive member (or every member of each listed .zip file) into
    // Destination, or with an empty Destination into the folder its archive is in; an
    // existing file there is replaced only with Overwrite. Returns the number extracted.
    int UnzipBackups(const std::vector<std::string>& list, const std::string& destination, bool overwrite);
    // Sets the comment of each listed backup, oldest first: Comment without asking when
    // UseForAll is set, else as the prompter answers (Yes, Yes to all, No, Cancel).
    // Returns the number changed.
    int SetComment(const std::vector<std::string>& list, const std::string& comment, bool useForAll);
    // Every version of File, oldest first, then File itself (when it exists), with where
    // each is kept, its size, date and comment.
    std::vector<THistoryEntry> History(const std::string& file);
    // Version N of File as a whole file: rebuilt through its chain or taken out of the
    // archive, then copied to To, or over File when To is empty (File's content is kept as
    // a new version first unless a whole version holds it). An existing To is never
    // replaced. True when done (said in the log either way).
    bool RestoreVersion(const std::string& file, int n, const std::string& to);
    // Puts each listed file back as it was at UnixDate: the newest version dated at or
    // before it (rebuilt or taken out of the archive) replaces the file when the file is
    // newer than that date; the file's own content is kept as a version first unless a
    // whole version holds it. Touch dates the restored files now; DryRun only says what
    // would be restored. Returns the number of files restored (or that would be).
    int CreateImage(const std::vector<std::string>& files, bool touch, int64_t unixDate, bool dryRun = false);
    // The files with versions in the folders and below them (each file once, whether it
    // still exists or not), plus the listed files themselves.
    std::vector<std::string> FilesWithHistories(const std::vector<std::string>& paths);
    // Renames File's history (its versions, wherever kept, and their comments) to NewName
    // in the same folder; when NewName has versions already, the two are merged (Merge
    // question; a name given by the caller counts as yes). The file itself keeps its name.
    // Returns the number of versions in the result, 0 when nothing changed.
    int RenameBackups(const std::string& file, const std::string& newName, bool nameGiven);
    // File's history merged with itself: duplicates and versions that cannot be rebuilt go.
    int RemoveDuplicates(const std::string& file);
    // The histories of the Sources merged into Dest's (Dest's file need not exist): every
    // version is rebuilt, all are renumbered 1, 2, ... by date, a version equal in size, date
    // and content to the one before it is dropped, the comments follow their versions. The
    // result is written as Dest's backup archive under a temporary name, read back, and
    // renamed into place; only then do the sources' versions, archives and notes go, so a
    // stop at any moment leaves every version somewhere. Returns the number of versions in
    // the result, 0 when nothing changed.
    int MergeHistories(const std::string& dest, const std::vector<std::string>& sources);
    // The files below Folder whose versions remain but which are gone, grouped by name
    // (base name and extension): each group is a candidate for MergeStranded.
    std::vector<std::vector<std::string>> StrandedHistories(const std::string& folder);
    // For each group, asks (Stranded question, the group's first file proposed as master)
    // and merges the group into its first file, or every history of the group into the
    // master the answer names instead (which must be no backup). Cancel stops asking.
    // Returns the number of groups merged.
    int MergeStranded(const std::vector<std::vector<std::string>>& groups);
    void SetPrompter(IHistoryPrompter* prompter) { FPrompter = prompter; }

    // Convenience for one live file: DiffRelatives, and UndiffFiles on all of its versions.
    int DiffHistory(const std::string& file);
    int UndiffHistory(const std::string& file);

    // Where version N of File (or of the file a version belongs to) is kept, whole or as a
    // .diff: the work folder, the backup archive, the folder. Empty when nowhere.
    std::string LocateVersion(const std::string& file, int n, bool diff);
    // Every backup of File (whole and .diff) in its folder and backup archive.
    std::vector<std::string> Relatives(const std::string& file);

    const std::string& WorkFolder() const { return FWork; }
    int CompLevel = 25;

private:
    void Log(const std::string& text, int level);
    void ClearWorkFolders();
    // Where version N of Parts' file is, whole or .diff: the work folder, the backup
    // archive, the folder (for members of other archives, their archive). Empty if none.
    std::string FindVersion(TBackupFileParts& parts, int n, bool diff);
    // A local file with Location's bytes: Location itself, or an archive member extracted
    // into Folder. Empty when it cannot be had (logged).
    std::string LocalCopy(const std::string& location, const std::string& folder);
    std::string DiffArchiveMember(TBackupFileParts& parts, const std::string& backup, const std::string& master);
    bool KeepLiveContent(TBackupFileParts& live, const std::string& liveLocation);
    // Version N of File as a local whole file (its own path, extracted or rebuilt into the
    // work folder); empty when it cannot be had (logged).
    std::string WholeVersion(const std::string& file, int n);

    // A call from outside (not from a group, nor nested in another call) starts with empty
    // work folders, so no version of another file's history is taken for this one's.
    class TWorkScope;
    TLocationOwner& FOwner;
    IHistoryPrompter* FPrompter = nullptr;
    std::string FWork, FDir1, FDir2;
    int FDepth = 0;
    bool FInGroup = false;
};

// For tests: called at each step of a merge (1 every version staged, 2 the new archive
// written, 3 it is in place, 4 after each old file deleted).
extern void (*MergeStepHook)(int step);

// Makes Diff, the difference of File against Master, gives it File's date and deletes File,
// but only once Diff rebuilds File byte for byte. Returns empty when done, else why not
// (File then stays and no Diff is left).
std::string MakeVerifiedDifference(const std::string& master, const std::string& file, const std::string& diff,
                                   int level);
// Whether Diff, decoded against Reference, gives exactly the bytes of Original.
bool DifferenceRebuilds(const std::string& diff, const std::string& reference, const std::string& original);
// Name with every ".diff" (ignoring case) taken out of its last component.
std::string WithoutDiffSuffix(std::string name);
