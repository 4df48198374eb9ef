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
    ASSERT_TRUE(WaitFor([&] { return Profile().ChangeCount > 0; }));
    Run();
    EXPECT_EQ(qntest::ReadFile(Dst + "sub/new.txt"), "made while watched");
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
