// The watches of the profiles with ASyncDetect: set up by every run, their reports taken on
// the engine's thread and turned into pending changes of their profiles.
#include "sync/FileSyncMgr.h"

#include "platform/DirWatch.h"
#include "search/FindFiles.h"
#include "sync/SyncDocument.h"

#include "common/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

using O = TFileSyncOption;

void TFileSyncMgr::SetUpWatches() {
    std::set<std::string> wanted;
    for (int i = 0; i < Profiles.Count(); ++i) {
        const std::string& line = Profiles.Line(i);
        const TSyncProfile& p = Profiles.Profile(i);
        if (!p.Has(O::ASyncDetect) || FWatchGaveUp.count(line)) continue;
        const std::string source = ProfileSource(line);
        if (!IsLocalLocation(source)) continue;
        std::string root = SyncRootFolder(source);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) continue;
        wanted.insert(line);
        auto& watch = FWatches[line];
        if (!watch) {
            watch = std::make_unique<TWendleDirWatch>();
            watch->SetOptions(dw_file_name | dw_dir_name | dw_file_size | dw_file_write_date);
            watch->OnNotify = [this, line](TWendleDirWatch&, int action, const std::string& name) {
                DirWatchNotify(line, action, name);
            };
            watch->OnPending = [this] {
                if (OnWatchPending) OnWatchPending();
            };
        }
        watch->SetDirectory(root);
        watch->SetWatchSubTree(p.Has(O::CascadeDir));
        try {
            watch->SetEnabled(true);
        } catch (const EDirWatchError&) {
            // The profile simply gets no reports: its scans still find the changes.
        }
    }
    for (auto it = FWatches.begin(); it != FWatches.end();)
        it = wanted.count(it->first) ? std::next(it) : FWatches.erase(it);
}

int TFileSyncMgr::DeliverWatchReports() {
    int delivered = 0;
    // A report may end its watch (and so change the map): deliver from a copy of the keys.
    std::vector<std::string> lines;
    for (const auto& [line, watch] : FWatches) lines.push_back(line);
    for (const std::string& line : lines)
        if (auto it = FWatches.find(line); it != FWatches.end()) delivered += it->second->Deliver();
    return delivered;
}

std::vector<int> TFileSyncMgr::WatchFds() const {
    std::vector<int> fds;
    for (const auto& [line, watch] : FWatches) fds.push_back(watch->WakeFd());
    return fds;
}

int TFileSyncMgr::WatchedProfiles() const {
    int n = 0;
    for (const auto& [line, watch] : FWatches) n += watch->Enabled() ? 1 : 0;
    return n;
}

void TFileSyncMgr::DirWatchNotify(const std::string& line, int action, const std::string& name) {
    int index = -1;
    for (int i = 0; i < Profiles.Count() && index < 0; ++i)
        if (Profiles.Line(i) == line) index = i;
    auto watch = FWatches.find(line);
    if (index < 0 || watch == FWatches.end()) return;
    TSyncProfile& p = Profiles.Profile(index);
    const std::string root = watch->second->Directory();
    switch (action) {
    case daRootGone:
        Warn("Warning: The watched folder " + root + " is gone: profile " + line +
             " is watched again when it is back.");
        return;
    case daFailed:
        // Said once; the profile falls back to its periodic detection.
        FWatchGaveUp.insert(line);
        Warn("Warning: Profile " + line + " is not watched.  " + watch->second->LastError() +
             "  Its changes are found by its periodic detection instead.");
        return;
    case daOverflow:
        // Reports were lost: the queue says nothing complete; the profile is looked at in full
        // (a report of action 0 asks for that).
        p.WatchFiles.Clear();
        p.WatchFileInfo.Clear();
        p.WatchFiles.Add("0:");
        p.WatchFileInfo.Add(TFileInfoRec().ToHex());
        Log(liInformation, "Notice: The watch of " + root + " lost reports: profile " + line +
                               " is looked at in full.");
        break;
    default: {
        TFileInfoRec info;
        const std::string path = root == "/" ? "/" + name : root + "/" + name;
        FEngine.FindOne(path, nullptr, info);
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(path, ec) && !std::filesystem::is_symlink(path, ec);
        p.WatchFiles.Add(IntToStr(action) + ":" + name + (folder ? "/" : ""));
        p.WatchFileInfo.Add(info.ToHex());
        break;
    }
    }
    p.ChangeCount++;
    p.ChangeDetectedTime = Now();
    if (OnProfilesChanged) OnProfilesChanged();
}

void UpdateHistoryEntry(TQNStringList& files, TQNStringList& infos, int action,
                        const std::string& info, const std::string& name) {
    const int found = files.IndexOf(name);
    if (action == 1 || action == 2) {
        if (found >= 0) {
            files.Delete(found);
            if (found < infos.Count()) infos.Delete(found);
        }
        if (action == 1) {
            files.Add(name);
            infos.Add(info);
        }
    } else if (action == 3 && found >= 0) {
        while (infos.Count() <= found) infos.Add(TFileInfoRec().ToHex());
        infos.SetString(found, info);
    }
}

namespace {

struct TWatchReport {
    int Action = -1;
    std::string Name;  // relative to the watched folder; folders end with "/"
};

TWatchReport ReportAt(const TQNStringList& queue, int i) {
    TWatchReport r;
    if (i < 0 || i >= queue.Count()) return r;
    const std::string& s = queue[i];
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return r;
    r.Action = static_cast<int>(TryStrToInt64(s.substr(0, colon)).value_or(-1));
    r.Name = s.substr(colon + 1);
    return r;
}

// The names a profile's reports touch, each once, in the order of their first report; nullopt
// when the reports call for a whole pass: reports were lost, or a rename of an entry the last
// sync recorded is to be repeated as a move in the destination. Each name is synced as it is
// then, so a file made and changed, or removed and made again, is one name.
std::optional<std::vector<std::string>> CoalesceReports(
    const TQNStringList& queue, bool moves, const std::function<bool(const std::string&)>& inHistory) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& n) {
        if (!n.empty() && seen.insert(n).second) names.push_back(n);
    };
    for (int i = 0; i < queue.Count(); ++i) {
        const TWatchReport r = ReportAt(queue, i);
        switch (r.Action) {
        case daAdded:
        case daRemoved:
            add(r.Name);
            break;
        case daModified:
            if (r.Name.empty() || r.Name.back() != '/') add(r.Name);  // a folder's own change is none
            break;
        case daRenamedOld: {
            const TWatchReport next = ReportAt(queue, i + 1);
            if (moves && inHistory(r.Name)) return std::nullopt;
            add(r.Name);
            if (next.Action == daRenamedNew) {
                add(next.Name);
                ++i;
            }
            break;
        }
        case daRenamedNew:
            add(r.Name);
            break;
        default:
            return std::nullopt;  // lost reports, or one this engine does not know
        }
    }
    return names;
}

// Whether Name can stand in a location (it becomes part of a watch sync's source).
bool NameFitsALocation(const std::string& name) {
    return name.find_first_of("<>*?|\r\n\x05") == std::string::npos;
}

}  // namespace

TFileSyncMgr& TFileSyncMgr::Secondary() {
    if (!FSecondary) {
        FSecondary = std::make_unique<TFileSyncMgr>(FEngine, FPrompter, FClock, nullptr);
        FSecondary->OnLog = [this](TLogItem level, const std::string& text) {
            if (OnLog) OnLog(level, text);
        };
        FSecondary->OnChangeDetected = [this](const TSyncChange& c) {
            if (OnChangeDetected) OnChangeDetected(c);
        };
    }
    TFileSyncMgr& s = *FSecondary;
    s.FLogOff = FLogOff;
    std::copy(std::begin(FLogLevels), std::end(FLogLevels), std::begin(s.FLogLevels));
    s.VerboseLog = VerboseLog;
    s.BackupComment = BackupComment;
    s.PostponeLargeDeletions = PostponeLargeDeletions;
    s.DocumentPath = DocumentPath;
    return s;
}

bool TFileSyncMgr::ProcessDirWatchNotifications(int index) {
    TSyncProfile& p = Profiles.Profile(index);
    const std::string& line = Profiles.Line(index);
    const std::string source = ProfileSource(line);
    std::string root = SyncRootFolder(source);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto fullName = [&](const std::string& name) { return root == "/" ? "/" + name : root + "/" + name; };
    // Where the tree is not searched as it is (masks, a filter profile below), or is not a
    // folder of this disk, only a whole pass knows what belongs to the profile.
    const std::string masks = source.substr(std::min(source.size(), SyncRootFolder(source).size()));
    // (An FTP destination keeps records of what the syncs left there, which a whole pass
    // keeps.)
    const bool plain = IsLocalLocation(source) && !root.empty() && (masks.empty() || masks == "*") &&
                       !IsFtpLocation(ProfileDest(line)) &&
                       !(index + 1 < Profiles.Count() &&
                         Profiles.Profile(index + 1).Has(O::FilterPreviousProfile));
    if (!plain) return false;

    std::unordered_map<std::string_view, int> history;
    history.reserve(p.HistoryFiles.Count());
    for (int k = 0; k < p.HistoryFiles.Count(); ++k) history.emplace(p.HistoryFiles[k], k);
    const auto names = CoalesceReports(p.WatchFiles, FOptions.Contains(O::MoveRenameDest),
                                       [&](const std::string& n) { return history.count(fullName(n)) > 0; });
    if (!names || static_cast<int>(names->size()) > WatchSyncLimit) return false;
    // A folder that went away takes what the history holds below it: a whole pass repeats that.
    std::unordered_set<std::string> folders;  // every folder the history holds something in
    for (const std::string& name : *names) {
        if (!NameFitsALocation(name)) return false;
        const std::string full = fullName(name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 || history.count(full)) continue;
        if (folders.empty())
            for (int k = 0; k < p.HistoryFiles.Count(); ++k) {
                const std::string& h = p.HistoryFiles[k];
                for (size_t slash = h.find('/', root.size() + 1); slash != std::string::npos && slash + 1 < h.size();
                     slash = h.find('/', slash + 1))
                    folders.insert(h.substr(0, slash + 1));
            }
        std::string bare = full;
        while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
        if (folders.count(bare + "/") || history.count(bare + "/")) return false;
    }

    p.WatchFiles.Clear();
    p.WatchFileInfo.Clear();
    for (const std::string& name : *names) {
        if (!FEngine.Continue()) {
            // The rest waits for a whole pass.
            p.WatchFiles.Add("0:");
            p.WatchFileInfo.Add(TFileInfoRec().ToHex());
            p.ChangeCount++;
            NotBefore = Now() + 5.0 / 1440;
            return true;
        }
        std::optional<std::string> recorded;
        WatchSync(index, root, name, recorded);
        const std::string full = fullName(name);
        const int found = p.HistoryFiles.IndexOf(full);
        if (recorded)
            UpdateHistoryEntry(p.HistoryFiles, p.HistoryFileInfo, found >= 0 ? 3 : 1, *recorded, full);
        else if (found >= 0)
            UpdateHistoryEntry(p.HistoryFiles, p.HistoryFileInfo, 2, {}, full);
    }
    return true;
}

bool TFileSyncMgr::WatchSync(int index, const std::string& root, const std::string& name,
                             std::optional<std::string>& recorded) {
    TSyncProfile& p = Profiles.Profile(index);
    const std::string full = root == "/" ? "/" + name : root + "/" + name;
    // The source names the one entry, its folders below the root in a tag, so that it
    // arrives in the same folder of the destination.
    std::string bare = name;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    const size_t slash = bare.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : bare.substr(0, slash + 1);
    const std::string leaf = bare.substr(folder.size());
    const std::string tagged = (root == "/" ? "/" : root + "/") +
                               (folder.empty() ? std::string() : "<vpc:" + folder + ">") + leaf;
    const std::string line = tagged + " -> " + ProfileDest(Profiles.Line(index));

    auto once = NewProfile(false);
    CopyProfile(p, *once);
    once->WatchFiles.Clear();
    once->WatchFileInfo.Clear();
    once->HistoryFiles.Clear();
    once->HistoryFileInfo.Clear();
    once->Options.Exclude(O::CascadeDir);
    once->Options.Exclude(O::ASyncDetect);
    // A watch sync runs as a manual one, whatever the profile's own run options.
    once->Options.Include(O::AutoRefresh);
    once->Options.Include(O::ManRefresh);
    once->Selected = true;
    if (const int h = p.HistoryFiles.IndexOf(full); h >= 0) {
        once->HistoryFiles.Add(full);
        once->HistoryFileInfo.Add(h < p.HistoryFileInfo.Count() ? p.HistoryFileInfo[h] : TFileInfoRec().ToHex());
    }
    TFileSyncMgr& second = Secondary();
    second.Profiles.Clear();
    second.Profiles.Add(line, std::move(once));
    struct TClear {
        TFileSyncMgr& M;
        ~TClear() { M.Profiles.Clear(); }
    } clear{second};
    if (VerboseLog) Log(liInformation, "Watch Sync:" + line);
    TSyncStats stats;
    const bool ran = second.Sync(stats, TFileSyncOptions{O::ManRefresh});
    AddStats(stats, FStats);
    // The pass's history is what became of the entry: it records the entry only when the
    // entry is synced (a failure keeps the entry it was given), so it is the truth for it.
    const TSyncProfile& done = second.Profiles.Profile(0);
    if (const int h = done.HistoryFiles.IndexOf(full); h >= 0)
        recorded = h < done.HistoryFileInfo.Count() ? done.HistoryFileInfo[h] : TFileInfoRec().ToHex();
    if (VerboseLog)
        for (int k = 0; k < done.HistoryFiles.Count(); ++k)
            Log(liInformation, done.HistoryFiles[k] + " " +
                                   (k < done.HistoryFileInfo.Count() ? done.HistoryFileInfo[k] : std::string()));
    return ran;
}
