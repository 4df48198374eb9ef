// The watches of the profiles with ASyncDetect: set up by every run, their reports taken on
// the engine's thread and turned into pending changes of their profiles.
#include "sync/FileSyncMgr.h"

#include "platform/DirWatch.h"
#include "search/FindFiles.h"
#include "sync/SyncDocument.h"

#include "common/SysUtils.h"

#include <filesystem>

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
        // Reports were lost: the queue says nothing complete; the profile is looked at in full.
        p.WatchFiles.Clear();
        p.WatchFileInfo.Clear();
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
