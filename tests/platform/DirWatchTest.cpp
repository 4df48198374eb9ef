// Folder trees watched on real folders: the action codes and names, folders made or moved
// in later, moves in and out, an overflow of the system's queue, the watch limit, and a
// root that goes away.
#include "platform/DirWatch.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TEvents = std::vector<std::pair<int, std::string>>;

int (*const Original)(int, const char*, uint32_t) = TWendleDirWatch::AddWatch;

// Puts the system's watch call back once the watch has stopped (declared before it, so
// destroyed after it).
struct TRestoreAddWatch {
    ~TRestoreAddWatch() { TWendleDirWatch::AddWatch = Original; }
};

class DirWatchTest : public ::testing::Test {
protected:
    TRestoreAddWatch Restore;
    qntest::TTempDir Dir{"qnwatch"};
    std::string Tree = Dir / "tree";
    TWendleDirWatch Watch;
    TEvents Seen;

    void SetUp() override {
        fs::create_directories(Tree);
        Watch.SetDirectory(Tree);
        Watch.OnNotify = [this](TWendleDirWatch&, int action, const std::string& name) { Seen.emplace_back(action, name); };
    }
    // Delivers reports until Done holds, for at most 30 s.
    bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{Watch.WakeFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            Watch.Deliver();
        }
        return true;
    }
    bool Has(int action, const std::string& name) const {
        return std::find(Seen.begin(), Seen.end(), std::make_pair(action, name)) != Seen.end();
    }
    bool WaitFor(int action, const std::string& name) {
        return WaitFor([&] { return Has(action, name); });
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(DirWatchTest, ReportsTheTreesChangesByName) {
    fs::create_directories(Tree + "/old/deep");
    Watch.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return Watch.WatchCount() == 3; }));
    Write(Tree + "/a.txt", "a");
    EXPECT_TRUE(WaitFor(daAdded, "a.txt"));
    Write(Tree + "/a.txt", "changed");
    EXPECT_TRUE(WaitFor(daModified, "a.txt"));
    fs::rename(Tree + "/a.txt", Tree + "/old/deep/b.txt");
    ASSERT_TRUE(WaitFor(daRenamedNew, "old/deep/b.txt"));
    // The pair comes together, old name first.
    auto old = std::find(Seen.begin(), Seen.end(), std::make_pair(int(daRenamedOld), std::string("a.txt")));
    ASSERT_NE(old, Seen.end());
    EXPECT_EQ(*(old + 1), std::make_pair(int(daRenamedNew), std::string("old/deep/b.txt")));
    // A folder renamed keeps its watches under the new name.
    fs::rename(Tree + "/old", Tree + "/new");
    ASSERT_TRUE(WaitFor(daRenamedNew, "new"));
    Write(Tree + "/new/deep/c.txt", "c");
    EXPECT_TRUE(WaitFor(daAdded, "new/deep/c.txt"));
    fs::remove(Tree + "/new/deep/c.txt");
    EXPECT_TRUE(WaitFor(daRemoved, "new/deep/c.txt"));
    // A folder made with files in it at once, and one moved in whole: everything in them
    // is reported, and they are watched.
    fs::create_directories(Tree + "/made/inner");
    Write(Tree + "/made/inner/x.txt", "x");
    EXPECT_TRUE(WaitFor(daAdded, "made/inner/x.txt"));
    fs::create_directories(Dir / "outside/sub");
    Write(Dir / "outside/sub/y.txt", "y");
    fs::rename(Dir / "outside", Tree + "/moved-in");
    EXPECT_TRUE(WaitFor(daAdded, "moved-in/sub/y.txt"));
    Write(Tree + "/moved-in/sub/z.txt", "z");
    EXPECT_TRUE(WaitFor(daAdded, "moved-in/sub/z.txt"));
    // Out of the tree: a removal, and its folders are no longer watched.
    const int before = Watch.WatchCount();
    fs::rename(Tree + "/moved-in", Dir / "gone");
    EXPECT_TRUE(WaitFor(daRemoved, "moved-in"));
    EXPECT_TRUE(WaitFor([&] { return Watch.WatchCount() == before - 2; }));
    Write(Dir / "gone/sub/w.txt", "w");
    Write(Tree + "/last.txt", "l");
    ASSERT_TRUE(WaitFor(daAdded, "last.txt"));
    for (const auto& [action, name] : Seen) EXPECT_EQ(name.find("w.txt"), std::string::npos) << name;
}

// The system's queue overflows while the worker is held: the listener is told to look at
// the whole tree.
TEST_F(DirWatchTest, AnOverflowIsReported) {
    const std::string limit = "/proc/sys/fs/inotify/max_queued_events";
    std::string old;
    std::ifstream(limit) >> old;
    if (old.empty() || !std::ofstream(limit)) GTEST_SKIP() << "cannot set " << limit;
    std::ofstream(limit) << 32;  // taken by the watch's queue when it is made
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    Watch.OnPending = [&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    };
    Watch.SetEnabled(true);
    std::ofstream(limit) << old;
    for (int i = 0; i < 200; ++i) Write(Tree + "/f" + std::to_string(i), "x");
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(WaitFor(daOverflow, ""));
}

// Out of watches: the watch ends with the limit and how to raise it, rather than watch part
// of the tree.
TEST_F(DirWatchTest, TheWatchLimitEndsTheWatchAndSaysSo) {
    for (int i = 0; i < 5; ++i) fs::create_directories(Tree + "/d" + std::to_string(i));
    static int left;
    left = 3;
    TWendleDirWatch::AddWatch = [](int fd, const char* path, uint32_t mask) {
        if (left-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return Original(fd, path, mask);
    };
    Watch.SetEnabled(true);
    ASSERT_TRUE(WaitFor(daFailed, ""));
    EXPECT_FALSE(Watch.Enabled());
    EXPECT_NE(Watch.LastError().find("max_user_watches"), std::string::npos) << Watch.LastError();
}

// The root removed: the watch ends; once it is back it can be watched again.
TEST_F(DirWatchTest, ARootThatGoesEndsItsWatch) {
    Watch.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return Watch.WatchCount() == 1; }));
    fs::rename(Tree, Dir / "elsewhere");
    ASSERT_TRUE(WaitFor(daRootGone, ""));
    EXPECT_FALSE(Watch.Enabled());
    EXPECT_THROW(Watch.SetEnabled(true), EDirWatchError);
    fs::rename(Dir / "elsewhere", Tree);
    Watch.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return Watch.WatchCount() == 1; }));
    Write(Tree + "/back.txt", "b");
    EXPECT_TRUE(WaitFor(daAdded, "back.txt"));
}

}  // namespace
