/*
 * Loads, checks, edits and saves a sync document that lives in memory as a sectioned settings
 * store (FStore). LoadFile parses and checks a whole file before swapping it into FStore and
 * running any upgrade steps. FillFromStore then moves each profile's lists into FProfiles and
 * copies the log and statistics into FLog and FLogStats. WriteUnder rebuilds FStore from those
 * members and the kept "Options" section, then hands the text to WriteDocumentFile.
 * WriteDocumentFile writes a flushed temporary file, turns the old file into ".bak" through a hard
 * link and renames the temporary file over the document. The editing methods change profile lines
 * and end in MarkModified, which makes an untitled document ask for a name at once.
 */
#include "sync/SyncDocument.h"

#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/SafeFile.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"
#include "locations/LocationOwner.h"
#include "locations/URLParts.h"
#include "platform/XdgDirs.h"
#include "sync/SyncUpgrade.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// --- Names ---------------------------------------------------------------------------------

std::string_view LogItemName(TLogItem item) {
    // Indexed by the TLogItem value, so the order must follow the enum.
    static constexpr std::array<std::string_view, LogItemCount> names = {
        "Nothing", "FileCopied", "FileBackedUp", "FileDeleted", "Information", "Warning", "Error"};
    size_t i = static_cast<size_t>(item);
    // A value outside the table gives an empty view, e.g. TLogItem(7) gives "".
    return i < names.size() ? names[i] : std::string_view();
}

// --- Document options ----------------------------------------------------------------------

double ReadHexDouble(const TMemIniFile& store, std::string_view section, std::string_view key,
                     double def) {
    std::string hex = store.ReadString(section, key, "");
    // Anything but exactly 16 characters, including a missing key read as "", gives the default.
    if (hex.size() != 16) return def;
    std::array<uint8_t, 8> b{};
    // Every character is checked before decoding, so HexToBuffer only ever sees hex digits.
    for (char c : hex)
        if (HexDigit(c) < 0) return def;
    HexToBuffer(hex, std::span<uint8_t>(b));
    uint64_t bits = 0;
    // Byte 0 is the least significant whatever the host order. For 0.5 (bits 0x3FE0000000000000)
    // the stored bytes are 00 00 00 00 00 00 E0 3F.
    for (size_t i = 0; i < 8; ++i) bits |= uint64_t(b[i]) << (8 * i);
    double v = std::bit_cast<double>(bits);
    // A NaN or infinite pattern also falls back to the default.
    return std::isfinite(v) ? v : def;
}

void WriteHexDouble(TMemIniFile& store, std::string_view section, std::string_view key,
                    double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    std::array<uint8_t, 8> b{};
    // Mirrors ReadHexDouble's byte order, so a written value reads back bit for bit.
    for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
    store.WriteString(section, key, BufferToHex(std::span<const uint8_t>(b)));
}

TSyncDocOptions ReadSyncDocOptions(const TMemIniFile& store) {
    static constexpr std::string_view S = SyncSection::Options;
    TSyncDocOptions o;
    auto flag = [&store](std::string_view key, bool def) { return store.ReadBool(S, key, def); };
    // Only a value equal to "On", ignoring case, is true; a missing key reads as "Off".
    auto onOff = [&store](std::string_view key) {
        return SameText(store.ReadString(S, key, "Off"), "On");
    };
    o.Version = store.ReadString(S, "Version", FMWOldestVersion);
    // The engine's timer ticks every TimerInterval seconds; less than one would spin.
    o.TimerInterval = std::max(1, store.ReadInteger(S, "TimerInterval", o.TimerInterval));
    // Stored as days; the default 1/48 is half an hour.
    o.AutoSaveInterval = ReadHexDouble(store, S, "AutoSaveInterval", o.AutoSaveInterval);
    o.BackupLabel = store.ReadString(S, "BackupLabel", o.BackupLabel);
    o.TurnOffLogging = flag("TurnOffLogging", o.TurnOffLogging);
    o.ClearLogAfterSaving = flag("ClearLogAfterSaving", o.ClearLogAfterSaving);
    o.MaxLogLinesBeforeSaving =
        store.ReadInteger(S, "MaxLogLinesBeforeSaving", o.MaxLogLinesBeforeSaving);
    o.SaveLogTimeOfDay = ReadHexDouble(store, S, "SaveLogTimeOfDay", o.SaveLogTimeOfDay);
    o.SaveLogDayOfWeek = store.ReadInteger(S, "SaveLogDayOfWeek", o.SaveLogDayOfWeek);
    // A day outside 0 to 6, e.g. 7 or -1, becomes 0 rather than failing.
    if (o.SaveLogDayOfWeek < 0 || o.SaveLogDayOfWeek > 6) o.SaveLogDayOfWeek = 0;
    o.SaveLogDaily = flag("SaveLogDaily", o.SaveLogDaily);
    o.DontSaveLog = flag("DontSaveLog", o.DontSaveLog);
    o.SaveLogWeekly = flag("SaveLogWeekly", o.SaveLogWeekly);
    for (int i = 0; i < LogItemCount; ++i)
        o.LogLevels[i] = flag("Log" + std::string(LogItemName(TLogItem(i))), true);
    o.HintsOn = flag("HintsOn", o.HintsOn);
    o.NewVersionNotification = flag("NewVersionNotification", o.NewVersionNotification);
    o.LastDirectory = store.ReadString(S, "LastDirectory", "c:");
    if (!DirectoryExists(o.LastDirectory)) o.LastDirectory = HomeDir();
    // Only the exact text "1" is true, and a missing key reads as "1".
    o.StartupProgramIcons = store.ReadString(S, "StartupProgramIcons", "1") == "1";
    o.FileComparePreview = onOff("FileComparePreview");
    o.FileCompareHistoryPreview = onOff("FileCompareHistoryPreview");
    o.FileCompareMoveRenamePreview = onOff("FileCompareMoveRenamePreview");
    return o;
}

// --- Profiles in a store -------------------------------------------------------------------

void WriteProfileToStore(TQNMemIniFile& store, int i, const TSyncProfile& p) {
    std::string section = SyncSection::Profile(i);
    // Emptied first so that no key left from an earlier write of profile i survives.
    store.GetSection(section).Clear();
    store.WriteString(section, "Option", ProfileRecordToHex(p));
    store.WriteString(section, "FilterRegularExpression", p.FilterRegExpr);
    store.WriteString(section, "TextInFileRegularExpression", p.TextInFileRegExpr);
    // Assign replaces the whole section with the list's lines.
    store.GetSection(SyncSection::Files(i)).Assign(p.HistoryFiles);
    store.GetSection(SyncSection::FileInfo(i)).Assign(p.HistoryFileInfo);
    store.GetSection(SyncSection::Stats(i)).Assign(p.HistoryStats);
    store.GetSection(SyncSection::FTPSourceLogin(i)).Assign(p.FTPSourceLoginInfo);
    store.GetSection(SyncSection::FTPDestLogin(i)).Assign(p.FTPDestLoginInfo);
    // Both destination sections depend on DestFiles alone; when it is empty neither is created and
    // reading gives empty lists.
    if (!p.DestFiles.Empty()) {
        store.GetSection(SyncSection::DestFiles(i)).Assign(p.DestFiles);
        store.GetSection(SyncSection::DestFileInfo(i)).Assign(p.DestFileInfo);
    }
}

bool ReadProfileFromStore(TMemIniFile& store, int i, TSyncProfile& p) {
    std::string section = SyncSection::Profile(i);
    // The remaining keys and lists are still read when the "Option" value is unreadable.
    bool readable = ProfileRecordFromHex(store.ReadString(section, "Option", ""), p);
    p.FilterRegExpr = store.ReadString(section, "FilterRegularExpression", "");
    p.TextInFileRegExpr = store.ReadString(section, "TextInFileRegularExpression", "");
    auto fill = [&store](const std::string& name, TQNStringList& list) {
        TQNStringList* lines = store.FindSection(name);
        // The lines move out of the store. A missing section clears the list, so nothing left in
        // the profile from before survives.
        if (lines != nullptr) list.TakeFrom(std::move(*lines));
        else list.Clear();
    };
    fill(SyncSection::Files(i), p.HistoryFiles);
    fill(SyncSection::FileInfo(i), p.HistoryFileInfo);
    fill(SyncSection::Stats(i), p.HistoryStats);
    fill(SyncSection::FTPSourceLogin(i), p.FTPSourceLoginInfo);
    fill(SyncSection::FTPDestLogin(i), p.FTPDestLoginInfo);
    fill(SyncSection::DestFiles(i), p.DestFiles);
    fill(SyncSection::DestFileInfo(i), p.DestFileInfo);
    return readable;
}

void SaveProfilesToStore(TQNMemIniFile& store, TSyncProfileList& profiles) {
    for (int i = 0; i < profiles.Count(); ++i) {
        TSyncProfile& p = profiles.Profile(i);
        // The user's settings are copied into the engine copy before it is written, so it carries
        // both the edits and the engine's history.
        if (p.EngineCopy) {
            CopyProfileSettings(p, *p.EngineCopy);
            WriteProfileToStore(store, i, *p.EngineCopy);
        } else {
            WriteProfileToStore(store, i, p);
        }
    }
    // Written after the profiles, so line i of "Profiles" matches the sections "Profile-i…".
    store.GetSection(SyncSection::Profiles).Assign(profiles.Lines());
}

void LoadProfilesFromStore(TMemIniFile& store, TSyncProfileList& profiles) {
    // Emptied first; a store without "Profiles" leaves an empty list.
    profiles.Clear();
    const TQNStringList* lines = store.FindSection(SyncSection::Profiles);
    if (lines == nullptr) return;
    for (int i = 0; i < lines->Count(); ++i) {
        std::unique_ptr<TSyncProfile> p = NewProfile(true);
        // The result is ignored, so a profile whose "Option" was unreadable is still added.
        ReadProfileFromStore(store, i, *p);
        // The engine copy starts equal to the profile just read.
        CopyProfile(*p, *p->EngineCopy);
        profiles.Add(lines->Strings(i), std::move(p));
    }
}

// --- Saving --------------------------------------------------------------------------------

namespace {

[[noreturn]] void FailWrite(const char* what, const std::string& path, int err) {
    // The message reads like: Cannot write file "/a/doc.fmw": followed by the system's text; the
    // error number goes with it.
    throw EFileError(std::string(what) + " \"" + path + "\": " + SysErrorMessage(err), err);
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "doc.fmw" gives ".", "/doc.fmw" gives "/", "/a/b.fmw" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/a/b.fmw" gives "b.fmw"; a name without "/" is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside Path holding Data, flushed to disk, with Path's permission bits (or
// the default ones). Returns its name.
std::string WriteTemporaryBeside(const std::string& path, std::string_view data) {
    std::string dir = DirOf(path);
    // Kept in the document's folder so the later rename stays on one file system. The "/" case
    // avoids a doubled slash: "/doc.fmw" gives "/.doc.fmw.tmpXXXXXX".
    std::string tmpl = (dir == "/" ? std::string() : dir) + "/." + NameOf(path) + ".tmpXXXXXX";
    // mkostemp rewrites the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) FailWrite("Cannot create file", path, errno);
    std::string tmp(buf.data());
    auto fail = [&](const char* what) {
        // errno is saved before close and unlink can change it; the half-written temporary file is
        // removed before the throw.
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        FailWrite(what, path, err);
    };
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        // Keeps the existing document's permission bits, including setuid, setgid and sticky bits.
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once. With a
        // mask of 022 the new mode is 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Needed because mkostemp creates the file with mode 0600.
    if (::fchmod(fd, mode) != 0) fail("Cannot write file");
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop keeps going until all are written,
    // retrying when interrupted by a signal.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write file");
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before any rename, so the name never points at data that is not yet on disk.
    if (::fsync(fd) != 0) fail("Cannot write file");
    int closing = fd;
    // fd is cleared before close, so a failing close does not make fail close it a second time.
    fd = -1;
    if (::close(closing) != 0) fail("Cannot write file");
    return tmp;
}

// Makes Backup a name of the file at Path (a hard link, placed by rename so an existing
// backup is replaced in one step); where the file system has no hard links, Backup becomes
// a copy, written atomically.
void MakeBackup(const std::string& path, const std::string& backup) {
    std::string dir = DirOf(path), prefix = (dir == "/" ? std::string() : dir) + "/.";
    // A random 8-character suffix names the hidden link; a name collision (EEXIST) tries a new
    // one, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string link = prefix + NameOf(backup) + "." + QNStringUtils().RandomString(8);
        // The link is a second name for the document's file, and rename then replaces any old
        // backup in one step.
        if (::link(path.c_str(), link.c_str()) == 0) {
            if (::rename(link.c_str(), backup.c_str()) != 0) {
                int err = errno;
                ::unlink(link.c_str());
                FailWrite("Cannot write file", backup, err);
            }
            return;
        }
        if (errno == EEXIST) continue;
        // These errors mean the file system cannot make this hard link, so the loop leaves and a
        // copy is made instead.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK ||
            errno == ENOSYS)
            break;
        FailWrite("Cannot write file", backup, errno);
    }
    // Reached after a break or after 100 collisions.
    WriteFileAtomic(backup, ReadFileBytes(path));
}

}  // namespace

void WriteDocumentFile(const std::string& path, std::string_view data,
                       const TDocWriteProbe& probe) {
    // A failure here throws before anything else has changed.
    std::string tmp = WriteTemporaryBeside(path, data);
    if (probe) probe(TDocWriteStage::NewWritten);
    struct stat st {};
    // lstat only tests whether something already has the name; a first save makes no ".bak".
    if (::lstat(path.c_str(), &st) == 0) {
        try {
            MakeBackup(path, path + ".bak");
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    if (probe) probe(TDocWriteStage::BackupMade);
    // rename replaces the document in one step: the name holds either the old file or the new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        FailWrite("Cannot write file", path, err);
    }
    // Syncing the folder makes the rename itself durable; a folder that cannot be opened is
    // skipped without error.
    int dirFd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    if (probe) probe(TDocWriteStage::Replaced);
}

// --- The document --------------------------------------------------------------------------

namespace {

void Trace(IEngineHost* host, const std::string& text) {
    // With no host the text is dropped.
    if (host != nullptr) host->LogToFile(text);
}

class TBusyCursor {
public:
    explicit TBusyCursor(IEngineHost* host) : FHost(host) {
        // Shows an hourglass for the object's lifetime; the destructor pops it even when LoadFile
        // throws.
        if (FHost != nullptr) FHost->PushCursor(TCursor::crHourGlass);
    }
    ~TBusyCursor() {
        if (FHost != nullptr) FHost->PopCursor();
    }
    // Copying is deleted so each push is popped exactly once.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    IEngineHost* FHost;
};

std::string AbsolutePath(const std::string& path) {
    // Empty and absolute paths come back unchanged; a relative one is resolved against the current
    // folder.
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // If resolving fails, the path comes back as given.
    return ec ? path : abs.string();
}

bool HasExtension(std::string_view path) {
    size_t sep = path.find_last_of("/\\");
    // Only the last component counts: "my.docs/backup" has none, ".profile" has one.
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    return name.find('.') != std::string_view::npos;
}

// The lines of a document's text (views into it), without a leading byte order mark.
std::vector<std::string_view> SplitDocumentText(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark (EF BB BF) is dropped before splitting.
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    return SplitLines(text);
}

constexpr std::string_view FileDialogFilter = "File Mirrowyn|*.fmw; *.qns";

// Why a document's text cannot be a sync document (empty when it can be): binary data, or
// text before the first section.
std::string DocumentDamage(std::string_view text, const std::vector<std::string_view>& lines) {
    // Any zero byte marks the file as binary; the message names its offset.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos)
        return "it holds binary data (a zero byte at offset " + std::to_string(nul) + ").";
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        // Only the first non-blank line is judged; a "<…>" section header there accepts the whole
        // text.
        if (line.front() == '<' && line.back() == '>') return {};
        std::string shown(line.substr(0, 40));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return "line " + std::to_string(i + 1) + " (\"" + shown + (line.size() > 40 ? "..." : "") +
               "\") comes before any section.";
    }
    return {};
}

}  // namespace

TSyncDocument::TSyncDocument(ISyncPrompter& prompter, TCustomIniFile* settings,
                             std::string appVersion)
    : FPrompter(prompter), FSettings(settings), FAppVersion(std::move(appVersion)) {
    // Starts as an untitled document holding only the default options, so the profile list is
    // empty.
    NewDocument(nullptr);
    FillFromStore();
}

void TSyncDocument::SetFileName(const std::string& fileName) {
    // The callback runs only on a real change, after FFileName holds the new name.
    bool changed = fileName != FFileName;
    FFileName = fileName;
    if (changed && OnFileNameChanged) OnFileNameChanged(FFileName);
}

void TSyncDocument::MarkModified() {
    FModified = true;
    // FSaving stops this from starting a save while WriteUnder is already running.
    if (FFileName.empty() && !FSaving) SaveFile();
}

void TSyncDocument::NewDocument(const TQNStringList* currentOptions) {
    // Options passed in carry over (New passes the open document's); "Version" is then overwritten
    // with FAppVersion.
    TQNStringList options = currentOptions ? *currentOptions : DefaultSyncOptionLines();
    FStore.Clear();
    FStore.GetSection(SyncSection::Options).Assign(options);
    FStore.WriteString(SyncSection::Options, "Version", FAppVersion);
}

void TSyncDocument::FillFromStore() {
    LoadProfilesFromStore(FStore, FProfiles);
    // The log and statistics are copied; missing sections give empty lists.
    const TQNStringList* log = FStore.FindSection(SyncSection::Log);
    FLog.Assign(log ? *log : TQNStringList());
    const TQNStringList* stats = FStore.FindSection(SyncSection::LogStats);
    FLogStats.Assign(stats ? *stats : TQNStringList());
}

bool TSyncDocument::LoadFile(const std::string& path, const TQNStringList* currentOptions) {
    TBusyCursor busy(FHost);
    std::string name = AbsolutePath(path);
    Trace(FHost, "Before Loading file " + name + "...");
    // Cleared first, so UpgradeStepsRun is empty after loading a new or empty document.
    FStepsRun.clear();
    std::error_code ec;
    // A file with nothing in it (made by a file manager, say) is a new document.
    if (name.empty() || !std::filesystem::exists(name, ec) ||
        (std::filesystem::is_regular_file(name, ec) && std::filesystem::file_size(name, ec) == 0)) {
        NewDocument(currentOptions);
        FillFromStore();
        SetFileName(name);
        FModified = false;
        RecordLastFile();
        Trace(FHost, "After initialing file");
        return true;
    }

    // Everything is read and checked before the open document changes.
    TFMWMemIniFile parsed;
    {
        // The text and its line views live only inside this block; a throw here leaves the open
        // document as it was.
        const std::string text = ReadFileBytes(name);
        const std::vector<std::string_view> lines = SplitDocumentText(text);
        if (std::string why = DocumentDamage(text, lines); !why.empty())
            throw EFileError("it is not a sync document: " + why, EINVAL);
        parsed.SetLines(lines);
        // A file that reduces to no lines, such as one holding only a byte order mark, skips this
        // test and loads as a document with no sections.
        if (!lines.empty() && parsed.FindSection(SyncSection::Options) == nullptr &&
            parsed.FindSection(SyncSection::Profiles) == nullptr && parsed.FindSection("SyncList") == nullptr)
            throw EFileError("it is not a sync document: it holds neither an <Options> nor a "
                                    "<Profiles> section.",
                             EINVAL);
    }
    // The size is traced only for the diagnostic log.
    Trace(FHost, "After Loading file-size=" + std::to_string(std::filesystem::file_size(name, ec)));
    const std::string version = parsed.ReadString(SyncSection::Options, "Version", FMWOldestVersion);
    // Byte-wise comparison: a document of "3.50" opened by "3.40" asks first. An app version above
    // "9", such as "9.5", never asks.
    if (CompareStr(version, FAppVersion) > 0 && CompareStr(FAppVersion, "9") <= 0) {
        TMsgDlgBtn answer = FPrompter.Ask(TSyncQuestion::NewerDocument,
            name + "\r\n" + "was made/saved with a newer version of FMW.\r\n" +
                "Continuing could result in unpredictable results.\r\n" +
                "Upgrade to the latest FMW.\r\n" + "Continue using this file?",
            TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo});
        if (answer != TMsgDlgBtn::mbYes) {
            // Declining takes the empty-name path above, which gives an untitled new document with
            // the same options.
            LoadFile("", currentOptions);
            return false;
        }
    }

    // The first change to the open document; everything before this could still throw safely.
    FStore.Swap(parsed);
    FStepsRun = UpgradeSyncDocument(FStore, version, FPrompter);
    FillFromStore();
    SetFileName(name);
    // A migrated document counts as modified, so the new layout is offered for saving.
    FModified = !FStepsRun.empty();
    RecordLastFile();
    Trace(FHost, "After initialing file");
    if (!FStepsRun.empty())
        FPrompter.ShowMessage(name + " has been migrated to the current version.\r\n" +
                              "Problems could result if you revert to an older version of " +
                              std::string(FMWProductName));
    return true;
}

TSyncFileDialog TSyncDocument::SaveDialog() const {
    // The dialog starts in the open document's folder, or with no folder for an untitled one.
    return {"Save File Mirrowyn File", std::string(FileDialogFilter), "fmw",
            FFileName.empty() ? std::string() : DirOf(FFileName)};
}

TSyncFileDialog TSyncDocument::OpenDialog() const {
    return {"Select File Mirrowyn File", std::string(FileDialogFilter), "fmw",
            FFileName.empty() ? std::string() : DirOf(FFileName)};
}

std::string TSyncDocument::AskSaveName() {
    std::string name = FPrompter.PromptFileName(SaveDialog());
    if (name.empty()) return {};
    // A name with no dot in its last component gets ".fmw": "backup" becomes "backup.fmw".
    if (!HasExtension(name)) name += ".fmw";
    name = AbsolutePath(name);
    std::error_code ec;
    // Only an existing file asks; any answer but Yes cancels with an empty name.
    if (std::filesystem::exists(name, ec) &&
        FPrompter.Ask(TSyncQuestion::OverwriteDocument, "File exists!  Do you wish to overwrite?",
                             TMsgDlgType::mtConfirmation,
                             {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) != TMsgDlgBtn::mbYes)
        return {};
    return name;
}

bool TSyncDocument::SaveFile() {
    if (FFileName.empty()) {
        FPrompter.ShowMessage("File Mirrowyn needs to save data to a file.  Select a FileName...");
        // An untitled document explains why, then asks for a name.
        return SaveAs();
    }
    return WriteUnder(FFileName);
}

bool TSyncDocument::SaveAs() {
    std::string name = AskSaveName();
    // A cancelled name returns false without writing.
    return !name.empty() && WriteUnder(name);
}

bool TSyncDocument::WriteUnder(std::string path) {
    struct TSavingFlag {
        bool& Flag;
        bool Old;
        // The old value comes back on every exit from WriteUnder, including returns and
        // exceptions.
        explicit TSavingFlag(bool& f) : Flag(f), Old(f) { Flag = true; }
        ~TSavingFlag() { Flag = Old; }
    } saving(FSaving);

    // Repeats under each new name the user gives until a write succeeds or the name is cancelled.
    for (;;) {
        // The whole document is regenerated; keys of "Options" that the program does not
        // know stay as they were.
        const TQNStringList* current = FStore.FindSection(SyncSection::Options);
        // Copied before Clear, which would otherwise destroy the section being kept.
        TQNStringList options = current ? *current : DefaultSyncOptionLines();
        FStore.Clear();
        SaveProfilesToStore(FStore, FProfiles);
        FStore.GetSection(SyncSection::Log).Assign(FLog);
        FStore.GetSection(SyncSection::Options).Assign(options);
        FStore.WriteString(SyncSection::Options, "Version", FAppVersion);
        FStore.GetSection(SyncSection::LogStats).Assign(FLogStats);
        try {
            // Missing folders on the path are created first.
            ForceDirectories(DirOf(path));
            WriteDocumentFile(path, FStore.Text());
            break;
        } catch (const EFileError& e) {
            Trace(FHost, e.what());
            FLastSaveError = e.what();
            if (FromCommandLine) return false;  // nobody to choose another name
            FPrompter.ShowMessage("File Mirrowyn needs to save " + path +
                                  " data to a file.  Select a FileName....\r\n" + e.what());
            // A new name restarts the loop, so the store is rebuilt before the next try.
            path = AskSaveName();
            if (path.empty()) return false;
        }
    }
    // Reached only after a successful write.
    FLastSaveError.clear();
    SetFileName(path);
    RecordLastFile();
    FModified = false;
    return true;
}

void TSyncDocument::RecordLastFile() {
    // Nothing is recorded for a command-line document, without settings, or without a name.
    if (FromCommandLine || FSettings == nullptr || FFileName.empty()) return;
    try {
        FSettings->WriteString("File Mirrowyn", "LastFile", FFileName);
    } catch (const std::exception& e) {
        Trace(FHost, std::string("Cannot record the last document: ") + e.what());
    }
}

bool TSyncDocument::QuerySaveChanges() {
    // An unmodified document lets the caller go on without asking.
    if (!FModified) return true;
    std::string text = "Do you wish to save changes" +
                       (FFileName.empty() ? std::string() : " to " + FFileName) + "?";
    switch (FPrompter.Ask(TSyncQuestion::SaveChanges, text, TMsgDlgType::mtConfirmation,
                                 {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel})) {
        // Yes is only as good as the save: a failed or cancelled save returns false.
        case TMsgDlgBtn::mbYes: return SaveFile();
        case TMsgDlgBtn::mbNo: return true;
        // Cancel, and any other answer, stop the caller.
        default: return false;
    }
}

bool TSyncDocument::New() {
    if (!QuerySaveChanges()) return false;
    const TQNStringList* current = FStore.FindSection(SyncSection::Options);
    // The open document's options carry into the new one.
    TQNStringList options = current ? *current : DefaultSyncOptionLines();
    LoadFile("", &options);
    // The new document is untitled, so this asks for a name straight away; true is returned even
    // if that is cancelled.
    MarkModified();
    return true;
}

// --- Editing profiles ----------------------------------------------------------------------

bool TSyncDocument::CheckSource(const std::string& source, TLocationOwner* owner) {
    const char* problem = nullptr;
    try {
        std::unique_ptr<TURLParts> parts = CreateParts(owner, source);
        // Checks run in order: missing folder; then an empty name, or a local name without
        // wildcards that is an existing folder; then a missing file. A wildcard name skips the
        // file test.
        if (!parts->ContainerExists()) {
            problem = "Source Directory doesn't exist.";
        } else if (parts->Name.empty() ||
                   (IsLocalLocation(source) && !parts->NameHasWildcards &&
                    DirectoryExists(parts->GetLocation()))) {
            problem = "Source appears to be a directory and not a Directory\\File or "
                      "Directory\\Filter.";
        } else if (!parts->NameHasWildcards && !parts->FileExists()) {
            problem = "Source File/Filter doesn't exist.";
        }
    } catch (const std::exception& e) {
        // Any exception while parsing the location counts as a missing folder.
        Trace(FHost, e.what());
        problem = "Source Directory doesn't exist.";
    }
    if (problem == nullptr) return true;
    // The message appears only when a check failed.
    FPrompter.ShowMessage(problem);
    return false;
}

namespace {

// Whether the folders of a profile's two sides are the same (local folders compare
// case-sensitively, other kinds ignoring case).
bool SameFolders(const std::string& line) {
    std::string source = ProfileSource(line), dest = ProfileDest(line);
    // A profile missing either side, or either folder, never counts as same.
    if (source.empty() || dest.empty()) return false;
    std::string a = ExtractDir(source), b = ExtractDir(dest);
    if (a.empty() || b.empty()) return false;
    // Two local sides compare exactly, so "/a/x" and "/A/y" differ; any other pair ignores case.
    return IsLocalLocation(source) && IsLocalLocation(dest) ? a == b : SameText(a, b);
}

}  // namespace

void TSyncDocument::CheckSameFolders(int index) {
    if (!SameFolders(FProfiles.Line(index))) return;
    FPrompter.ShowMessage(
        "When source and dest are the same,\r\n\"Backup Destination on Change\" checked is "
        "recommended.\r\nIf so, \"Sync Changes Only\" checked is recommended if you don't want "
        "backups on initial sync.");
}

bool TSyncDocument::SetSource(const std::vector<int>& selected, std::string_view text,
                              TLocationOwner* owner) {
    std::string source = Trim(text);
    bool ok = true, changed = false, sameShown = false;
    for (int index : selected) {
        // Indexes outside the list are skipped silently.
        if (index < 0 || index >= FProfiles.Count()) continue;
        // The line changes before the check, so even a failing source is stored and marked
        // modified.
        FProfiles.SetLine(index, ProfileLine(source, ProfileDest(FProfiles.Line(index))));
        changed = true;
        bool good = CheckSource(source, owner);
        TSyncProfile& p = FProfiles.Profile(index);
        // A profile that has history loses SyncDeletedObjects on itself and on its engine copy,
        // with a message each time.
        if (p.Has(TFileSyncOption::SyncDeletedObjects) && p.HasHistory()) {
            p.Options.Exclude(TFileSyncOption::SyncDeletedObjects);
            if (p.EngineCopy) p.EngineCopy->Options.Exclude(TFileSyncOption::SyncDeletedObjects);
            FPrompter.ShowMessage(
                "Changing source which contains files that might delete upon next sync, and "
                "you probably don't want Sync Deleted objects checked.  I'll uncheck it.");
        }
        // The same-folder advice appears at most once per call.
        if (!sameShown && SameFolders(FProfiles.Line(index))) {
            CheckSameFolders(index);
            sameShown = true;
        }
        // Stops after the first failing profile; profiles later in Selected are left alone.
        if (!good) {
            ok = false;
            break;
        }
    }
    // Only when at least one index was in range.
    if (changed) MarkModified();
    return ok;
}

bool TSyncDocument::SetDest(const std::vector<int>& selected, std::string_view text,
                            TLocationOwner* owner) {
    std::string dest = Trim(text);
    // Local and remote locations alike separate folders with "/".
    if (!dest.empty() && !HasExtension(dest) && dest.back() != '/' && dest.back() != '\\' &&
        dest.find("<file") == std::string::npos && dest.find("<ext") == std::string::npos &&
        FPrompter.Ask(TSyncQuestion::DestinationIsFolder, "Would you like to put a \"/\" at the end of the Destination?\r\n"
                             "A \"/\" copies to a directory\r\n"
                             "Without indicates dest is a filename",
                             TMsgDlgType::mtConfirmation,
                             {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) == TMsgDlgBtn::mbYes)
        dest += '/';

    bool ok = true, changed = false, sameShown = false;
    for (int index : selected) {
        if (index < 0 || index >= FProfiles.Count()) continue;
        TSyncProfile& p = FProfiles.Profile(index);
        // Each profile gets its own copy, since the root case below may replace it.
        std::string source = ProfileSource(FProfiles.Line(index)), d = dest;
        bool good = true;
        // A destination that is the root of the file system.
        if (!d.empty() && IsLocalLocation(d) && d.find_first_not_of('/') == std::string::npos) {
            if (!IsLocalLocation(source)) {
                // Only the profile itself gets RootRelativeDir here, not its engine copy.
                p.Options.Include(TFileSyncOption::RootRelativeDir);
                FPrompter.ShowMessage(
                    "Normally you don't want to copy files to the root \r\nwithout setting "
                    "\"Source Dir Prefix\".\r\nThus, I'll help you out.");
            } else {
                FPrompter.ShowMessage(
                    "This setting could be devestating.  Normally, you\r\ncopy files to another "
                    "drive, but you are\r\ntrying to copy files to the root of the same "
                    "drive.\r\nMaybe you want Source=Dest.\r\nI'll help you out.");
                // With a local source the destination is replaced by LocalRootFolder(source).
                d = LocalRootFolder(source);
            }
        }
        if (!d.empty()) {
            bool valid = false;
            try {
                valid = CreateParts(owner, d)->IsValid();
            } catch (const std::exception& e) {
                // A destination that throws while being parsed counts as invalid.
                Trace(FHost, e.what());
            }
            if (!valid) {
                if (d == "\\") {
                    // An invalid "\\" becomes an empty destination and is accepted.
                    d.clear();
                } else {
                    FPrompter.ShowMessage("Destination doesn't appear to be proper structure.");
                    good = false;
                }
            }
        }
        // The line is stored even when the destination was reported improper, before the loop
        // breaks.
        FProfiles.SetLine(index, ProfileLine(source, d));
        changed = true;
        if (!sameShown && SameFolders(FProfiles.Line(index))) {
            CheckSameFolders(index);
            sameShown = true;
        }
        if (!good) {
            ok = false;
            break;
        }
    }
    if (changed) MarkModified();
    return ok;
}

int TSyncDocument::AddDroppedProfile(const std::string& location, bool folder,
                                     TLocationOwner* owner) {
    std::unique_ptr<TSyncProfile> p = NewProfile(true);
    // Folder drops and file drops start from different option sets.
    p->Options = folder ? FolderDropOptions : FileDropOptions;
    // The engine copy starts equal to the new profile.
    CopyProfile(*p, *p->EngineCopy);
    int index = FProfiles.Add(ProfileLine(location, ""), std::move(p));
    // The check only informs: the profile stays even when the source is reported bad.
    CheckSource(location, owner);
    MarkModified();
    return index;
}
