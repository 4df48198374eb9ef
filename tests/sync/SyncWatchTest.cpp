// Profiles with ASyncDetect: a change in the watched source becomes a pending change that
// the next automatic run syncs; a watch out of the system's watches says so once and leaves
// the profile to its periodic detection; a source that goes away and comes back is watched
// again.
#include "sync/FileSyncMgr.h"

#include "platform/DirWatch.h"
#include "search/FindFiles.h"
#include "sync/SyncDocument.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <set>

namespace fs = std::filesystem;
using O = TFileSyncOption;
using synctest::Put;
using synctest::TScriptedPrompter;

namespace {

// Puts the system's watch call back once every watch has stopped (declared before them, so
// destroyed after them).
struct TRestoreAddWatch {
    int (*const Original)(int, const char*, uint32_t) = TWendleDirWatch::AddWatch;
    ~TRestoreAddWatch() { TWendleDirWatch::AddWatch = Original; }
};

class TWatchTest : public ::testing::Test {
protected:
    TRestoreAddWatch Restore;
    qntest::TTempDir Dir{"syncwatch"};
    std::string Src = Dir / "src/";
    std::string Dst = Dir / "dst/";
    TFindFiles Engine;
    TScriptedPrompter Prompter;
    TFileSyncMgr Mgr{Engine, Prompter};
    std::vector<std::string> Log;

    void SetUp() override {
        fs::create_directories(Src);
        Mgr.OnLog = [this](TLogItem, const std::string& t) { Log.push_back(t); };
        auto p = NewProfile(false);
        p->Options = TFileSyncOptions{O::ASyncDetect, O::AutoRefresh, O::CascadeDir, O::SyncIfDateChanged};
        p->SyncDelay = 0;
        p->DetectInterval = 1;  // a day: only the watch brings the changes in
        Mgr.Profiles.Add(ProfileLine(Src + "*", Dst), std::move(p));
    }
    TSyncProfile& Profile() { return Mgr.Profiles.Profile(0); }
    void Run() {
        Mgr.NotBefore = 0;  // automatic runs right away
        TSyncStats stats;
        ASSERT_TRUE(Mgr.Sync(stats, {O::AutoDetect}));
    }
    // Takes the watch reports until Done holds, for at most 30 s.
    bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::vector<pollfd> fds;
            for (int fd : Mgr.WatchFds()) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            Mgr.DeliverWatchReports();
        }
        return true;
    }
    // Whether a report naming Part waits in the profile's queue.
    bool Queued(const std::string& part) {
        for (int k = 0; k < Profile().WatchFiles.Count(); ++k)
            if (Profile().WatchFiles[k].find(part) != std::string::npos) return true;
        return false;
    }
    int Logged(const std::string& part) const {
        return int(std::count_if(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

TEST_F(TWatchTest, AChangeInTheSourceIsSyncedByTheNextRun) {
    Put(Src + "first.txt", "first", 0);
    Run();
    EXPECT_EQ(qntest::ReadFile(Dst + "first.txt"), "first");
    ASSERT_EQ(Mgr.WatchedProfiles(), 1);
    Put(Src + "sub/new.txt", "made while watched", 1);
    ASSERT_TRUE(WaitFor([&] { return Queued("new.txt"); }));
    Run();
    EXPECT_EQ(qntest::ReadFile(Dst + "sub/new.txt"), "made while watched");
    EXPECT_EQ(Profile().WatchFiles.Count(), 0);
}

// The history as a set of "name info" lines.
std::set<std::string> HistorySet(const TSyncProfile& p) {
    std::set<std::string> out;
    for (int k = 0; k < p.HistoryFiles.Count(); ++k)
        out.insert(p.HistoryFiles[k] + " " + (k < p.HistoryFileInfo.Count() ? p.HistoryFileInfo[k] : ""));
    return out;
}

TEST_F(TWatchTest, ReportedChangesAreSyncedOneByOneAndTheHistoryFollows) {
    Profile().Options.Include(O::SyncDeletedObjects);
    Put(Src + "keep.txt", "keep", -3);
    Put(Src + "edit.txt", "old", -3);
    Put(Src + "gone.txt", "gone", -3);
    Put(Src + "old name.txt", "renamed", -3);
    Put(Src + "deep/er/x.txt", "x", -3);
    Run();  // the first pass: whole
    ASSERT_EQ(Mgr.WatchedProfiles(), 1);
    Mgr.VerboseLog = true;

    Put(Src + "edit.txt", "new contents", 0);
    fs::remove(Src + "gone.txt");
    fs::rename(Src + "old name.txt", Src + "new name.txt");
    Put(Src + "sub/made.txt", "made while watched", 0);
    Put(Src + "deep/er/x.txt", "x2", 0);
    const std::string made = Src + "sub/made.txt";
    ASSERT_TRUE(WaitFor([&] { return Queued("x.txt"); }));
    Run();

    // One small pass per name, its folders below the root in a tag.
    EXPECT_EQ(Logged("Watch Sync:" + Src + "<vpc:sub/>made.txt -> " + Dst), 1);
    EXPECT_EQ(Logged("Watch Sync:" + Src + "<vpc:deep/er/>x.txt -> " + Dst), 1);
    EXPECT_EQ(Logged("Watch Sync:" + Src + "keep.txt"), 0);
    EXPECT_EQ(qntest::ReadFile(Dst + "sub/made.txt"), "made while watched");
    EXPECT_EQ(qntest::ReadFile(Dst + "edit.txt"), "new contents");
    EXPECT_EQ(qntest::ReadFile(Dst + "deep/er/x.txt"), "x2");
    EXPECT_EQ(qntest::ReadFile(Dst + "new name.txt"), "renamed");
    EXPECT_FALSE(fs::exists(Dst + "gone.txt"));
    EXPECT_FALSE(fs::exists(Dst + "old name.txt"));
    EXPECT_EQ(Profile().WatchFiles.Count(), 0);
    EXPECT_EQ(Profile().ChangeCount, 0);
    EXPECT_EQ(Logged("Warning"), 0);
    EXPECT_EQ(Logged("Error"), 0);

    // The history is what a whole pass records: a manual pass finds nothing to do.
    const auto watched = HistorySet(Profile());
    EXPECT_EQ(watched.count(made + " " + [&] {
        for (int k = 0; k < Profile().HistoryFiles.Count(); ++k)
            if (Profile().HistoryFiles[k] == made) return Profile().HistoryFileInfo[k];
        return std::string("missing");
    }()), 1u);
    Profile().Selected = true;
    TSyncStats stats;
    ASSERT_TRUE(Mgr.Sync(stats, {O::ManRefresh}));
    EXPECT_EQ(stats.FilesSynced + stats.FilesDeleted + stats.BackupCount, 0);
    std::set<std::string> files;
    for (const std::string& l : HistorySet(Profile()))
        if (l.find("/ ") == std::string::npos) files.insert(l);  // folders are recorded by whole passes
    std::set<std::string> watchedFiles;
    for (const std::string& l : watched)
        if (l.find("/ ") == std::string::npos) watchedFiles.insert(l);
    EXPECT_EQ(watchedFiles, files);
}

TEST_F(TWatchTest, ADestinationChangedByTheUserIsBackedUpBeforeAWatchSyncReplacesOrDeletesIt) {
    Profile().Options.Include(O::SyncDeletedObjects);
    Put(Src + "a.txt", "a1", -3);
    Put(Src + "b.txt", "b1", -3);
    Run();
    Put(Dst + "a.txt", "the user's a", -1);
    Put(Dst + "b.txt", "the user's b", -1);
    Put(Src + "a.txt", "a2", 0);
    fs::remove(Src + "b.txt");
    ASSERT_TRUE(WaitFor([&] { return Queued("b.txt"); }));
    Run();
    EXPECT_EQ(qntest::ReadFile(Dst + "a.txt"), "a2");
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(Dst)) kept.push_back(qntest::ReadFile(e.path().string()));
    EXPECT_NE(std::find(kept.begin(), kept.end(), "the user's a"), kept.end());
    EXPECT_NE(std::find(kept.begin(), kept.end(), "the user's b"), kept.end());
}

TEST_F(TWatchTest, WhatOnlyAWholePassCanRepeatGetsOne) {
    // A folder that went away, an empty one too, and a renamed folder repeated as a move.
    Profile().Options.Include(O::SyncDeletedObjects);
    Profile().Options.Include(O::MoveRenameDest);
    Profile().Options.Include(O::EmptyFolders);
    Put(Src + "drop/one.txt", "1", -3);
    Put(Src + "drop/two/three.txt", "3", -3);
    Put(Src + "move/four.txt", "4", -3);
    fs::create_directories(Src + "hollow");
    Run();
    ASSERT_TRUE(fs::is_directory(Dst + "hollow"));
    Mgr.VerboseLog = true;
    fs::remove_all(Src + "drop");
    fs::remove(Src + "hollow");
    fs::rename(Src + "move", Src + "moved");
    ASSERT_TRUE(WaitFor([&] { return Queued("moved"); }));
    Run();
    EXPECT_EQ(Logged("Watch Sync:"), 0);
    EXPECT_FALSE(fs::exists(Dst + "drop"));
    EXPECT_FALSE(fs::exists(Dst + "hollow"));
    EXPECT_EQ(qntest::ReadFile(Dst + "moved/four.txt"), "4");
    EXPECT_FALSE(fs::exists(Dst + "move"));
    EXPECT_EQ(Profile().WatchFiles.Count(), 0);
}

TEST_F(TWatchTest, OutOfWatchesTheProfileFallsBackAndSaysSoOnce) {
    fs::create_directories(Src + "a/b");
    TWendleDirWatch::AddWatch = [](int, const char*, uint32_t) {
        errno = ENOSPC;
        return -1;
    };
    Run();
    ASSERT_TRUE(WaitFor([&] { return Logged("is not watched.") > 0; }));
    EXPECT_EQ(Logged("max_user_watches"), 1);
    EXPECT_EQ(Mgr.WatchedProfiles(), 0);
    Run();  // not set up again
    Mgr.DeliverWatchReports();
    EXPECT_EQ(Logged("is not watched."), 1);
    EXPECT_EQ(Mgr.WatchedProfiles(), 0);
}

TEST_F(TWatchTest, ASourceThatGoesIsWatchedAgainWhenBack) {
    Run();
    ASSERT_EQ(Mgr.WatchedProfiles(), 1);
    fs::rename(Src, Dir / "away");
    ASSERT_TRUE(WaitFor([&] { return Logged("is watched again when it is back") > 0; }));
    EXPECT_EQ(Mgr.WatchedProfiles(), 0);
    fs::rename(Dir / "away", Src);
    Run();
    EXPECT_EQ(Mgr.WatchedProfiles(), 1);
}

}  // namespace
