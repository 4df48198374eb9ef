// "quennick history --at": folders put back as they were at a time, from versions kept in
// the folder and in backup archives.
#include "QuennickRun.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using difftest::TRun;

TRun History(const qntest::TTempDir& dir, std::vector<std::string> args) {
    return difftest::Quennick(dir, "history", std::move(args));
}

void Put(const std::string& path, const std::string& text, int64_t when) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qntest::WriteFile(path, text);
    const struct timespec t[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

std::string LocalTime(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    ::localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

TEST(QuennickHistory, AFolderImagedAtThreeDates) {
    qntest::TTempDir dir("qnimage");
    const std::string f = dir / "f";
    const int64_t day = 86400, t0 = 1760000000;  // October 2025
    // a.txt: versions at days 0, 1 and 2 in the folder, the file of day 3.
    Put(f + "/a Backup (1).txt", "a0", t0);
    Put(f + "/a Backup (2).txt", "a1", t0 + day);
    Put(f + "/a Backup (3).txt", "a2", t0 + 2 * day);
    Put(f + "/a.txt", "a3", t0 + 3 * day);
    // sub/c.txt: a version of day 0 in its backup archive, the file of day 2.
    Put(f + "/sub/c Backup (1).txt", "c0", t0);
    ASSERT_EQ(std::system(("cd '" + f + "/sub' && zip -q -m 'c Backup (x).txt.zip' 'c Backup (1).txt'").c_str()), 0);
    Put(f + "/sub/c.txt", "c1", t0 + 2 * day);
    // b.txt has no versions: never touched.
    Put(f + "/b.txt", "b", t0 + 3 * day);

    // Day 1 and an hour: a as of day 1, c as of day 0; a dry run first changes nothing.
    TRun dry = History(dir, {"--at", LocalTime(t0 + day + 3600), "--dry-run", f});
    EXPECT_EQ(dry.Code, 0) << dry.Err;
    EXPECT_NE(dry.Out.find("2 file(s) would be restored."), std::string::npos) << dry.Out;
    EXPECT_EQ(qntest::ReadFile(f + "/a.txt"), "a3");
    TRun r = History(dir, {"--at", LocalTime(t0 + day + 3600), f});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(qntest::ReadFile(f + "/a.txt"), "a1");
    EXPECT_EQ(qntest::ReadFile(f + "/sub/c.txt"), "c0");
    EXPECT_EQ(qntest::ReadFile(f + "/b.txt"), "b");
    // What the files held became versions first.
    EXPECT_EQ(qntest::ReadFile(f + "/a Backup (4).txt"), "a3");
    EXPECT_EQ(qntest::ReadFile(f + "/sub/c Backup (2).txt"), "c1");

    // Day 3 and an hour: back to the newest content.
    r = History(dir, {"--at", LocalTime(t0 + 3 * day + 3600), f});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(qntest::ReadFile(f + "/a.txt"), "a3");
    EXPECT_EQ(qntest::ReadFile(f + "/sub/c.txt"), "c1");
    EXPECT_FALSE(std::filesystem::exists(f + "/a Backup (5).txt"));  // its content was kept already

    // Before every version: the oldest ones, and the log says the files came later.
    r = History(dir, {"--at", LocalTime(t0 - day), "--touch", f + "/a.txt"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(qntest::ReadFile(f + "/a.txt"), "a0");
    EXPECT_NE(r.Err.find("was the latest, but prior to time stamp."), std::string::npos) << r.Err;
    struct stat st {};
    ASSERT_EQ(::stat((f + "/a.txt").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, t0 + 300 * day);  // touched: dated now

    EXPECT_EQ(History(dir, {"--at", "yesterday", f}).Code, 2);
}

}  // namespace

namespace {

// Two histories merged into one by a rename: renumbered by date, the duplicate dropped,
// comments kept with their versions, every version still restorable; then the merged
// history, stranded when its file is renamed, found and given to the new name.
TEST(QuennickHistory, HistoriesMergedRenamedAndFoundStranded) {
    qntest::TTempDir dir("qnmerge");
    const std::string f = dir / "f";
    const int64_t day = 86400, t0 = 1760000000;
    Put(f + "/x Backup (1).txt", "x of day 1", t0 + day);
    Put(f + "/x Backup (2).txt", "x of day 3", t0 + 3 * day);
    Put(f + "/x Backup (3).txt", "both on day 5", t0 + 5 * day);
    Put(f + "/x.txt", "x now", t0 + 6 * day);
    Put(f + "/in/y Backup (1).txt", "y of day 2", t0 + 2 * day);
    Put(f + "/in/y Backup (2).txt", "y of day 4", t0 + 4 * day);
    Put(f + "/in/y Backup (3).txt", "both on day 5", t0 + 5 * day);
    ASSERT_EQ(std::system(("cd '" + f + "/in' && zip -q -m '../y Backup (x).txt.zip' *.txt").c_str()), 0);
    ASSERT_EQ(History(dir, {f + "/x.txt", "--comment", "second of x", "--number", "2"}).Code, 0);
    ASSERT_EQ(History(dir, {f + "/y.txt", "--comment", "first of y", "--number", "1"}).Code, 0);

    TRun r = History(dir, {f + "/y.txt", "--rename", "x.txt"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("5 version(s) in the history."), std::string::npos) << r.Out;
    const std::vector<std::string> expected{"x of day 1", "y of day 2", "x of day 3", "y of day 4", "both on day 5"};
    for (size_t n = 1; n <= expected.size(); ++n) {
        const std::string to = dir / ("v" + std::to_string(n));
        ASSERT_EQ(History(dir, {f + "/x.txt", "--restore", std::to_string(n), "--to", to}).Code, 0) << n;
        EXPECT_EQ(qntest::ReadFile(to), expected[n - 1]) << n;
    }
    TRun list = History(dir, {f + "/x.txt"});
    EXPECT_NE(list.Out.find("second of x"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("first of y"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("Merged From"), std::string::npos) << list.Out;
    // Only the file and its archive are left.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f))
        if (e.is_regular_file()) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"x Backup (x).txt.zip", "x.txt"}));

    // The file renamed by hand: its history is stranded, found, and follows it.
    std::filesystem::rename(f + "/x.txt", f + "/z.txt");
    r = History(dir, {"--stranded", f});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find(f + "/x.txt (5 version(s)); its file is gone"), std::string::npos) << r.Out;
    ASSERT_EQ(History(dir, {f + "/x.txt", "--rename", "z.txt"}).Code, 0);
    ASSERT_EQ(History(dir, {f + "/z.txt", "--restore", "2", "--to", dir / "z2"}).Code, 0);
    EXPECT_EQ(qntest::ReadFile(dir / "z2"), "y of day 2");
    EXPECT_NE(History(dir, {f + "/z.txt"}).Out.find("Renamed From"), std::string::npos);
    EXPECT_EQ(History(dir, {f + "/z.txt", "--rename", "a/b"}).Code, 2);
}

}  // namespace

namespace {

// Versions moved into the backup archive with their comments; a version the archive holds
// already stays in the folder; a comment without a version number is not set without a
// terminal to ask, and the command says so.
TEST(QuennickHistory, VersionsZippedOnceWithTheirComments) {
    qntest::TTempDir dir("qnzipver");
    const std::string f = dir / "f";
    Put(f + "/r Backup (1).txt", "one", 1760000000);
    Put(f + "/r Backup (2).txt", "two", 1760003600);
    Put(f + "/r.txt", "now", 1760007200);
    ASSERT_EQ(History(dir, {f + "/r.txt", "--comment", "kept for the audit", "--number", "1"}).Code, 0);
    TRun r = History(dir, {f + "/r.txt", "--zip"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("2 file(s) done."), std::string::npos) << r.Out;
    EXPECT_FALSE(std::filesystem::exists(f + "/r Backup (1).txt"));
    EXPECT_FALSE(std::filesystem::exists(f + "/r Backup (x).txt.ini"));  // the comment moved too
    TRun list = History(dir, {f + "/r.txt"});
    EXPECT_NE(list.Out.find("archive          kept for the audit"), std::string::npos) << list.Out;

    // A copy of version 2 back in the folder: zipping again leaves it there.
    Put(f + "/r Backup (2).txt", "two", 1760003600);
    r = History(dir, {f + "/r.txt", "--zip"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("Cannot overwrite backup/diff file inside zip: r Backup (2).txt"), std::string::npos) << r.Err;
    EXPECT_TRUE(std::filesystem::exists(f + "/r Backup (2).txt"));

    r = History(dir, {f + "/r.txt", "--comment", "for all"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_EQ(r.Err.find("Error"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("no terminal to ask, so \"no\""), std::string::npos) << r.Err;
    EXPECT_EQ(History(dir, {f + "/r.txt"}).Out.find("for all"), std::string::npos);
}

}  // namespace

#include "diff/DiffMgr.h"
#include "locations/LocationOwner.h"

namespace {

// Answers the stranded question with Yes and a master of its own, noting what it was shown.
class TMasterChooser : public IHistoryPrompter {
public:
    std::string Chosen;
    std::vector<std::string> Proposed;
    std::vector<std::vector<std::string>> Listed;
    THistoryAnswer Ask(THistoryQuestion, const std::string&, std::string&) override { return THistoryAnswer::No; }
    THistoryAnswer AskWith(THistoryQuestion, const std::string&, const THistoryDetails& details,
                           std::string& value) override {
        Proposed.push_back(value);
        Listed.push_back(details.Files);
        value = Chosen;
        return THistoryAnswer::Yes;
    }
    bool ChoosesMaster() const override { return true; }
};

// Histories whose file went, and the file found in another folder: the master chosen
// takes them all, in date order, also a history stranded alone; a backup chosen as master
// is refused and nothing moves.
TEST(DiffMgr, StrandedHistoriesGoToTheMasterChosen) {
    const struct {
        const char* Name;
        bool WithB;  // a second stranded history of the same name in b/
        const char* Chosen;
        std::vector<std::string> Versions;  // of new/r.txt afterwards; none: refused
    } cases[] = {
        {"a file elsewhere takes every history", true, "new/r.txt", {"a of day 0", "b of day 1", "a of day 2"}},
        {"a history stranded alone is offered too", false, "new/r.txt", {"a of day 0", "a of day 2"}},
        {"a backup is no master", true, "new/r Backup (1).txt", {}},
    };
    const int64_t day = 86400, t0 = 1760000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::TTempDir dir("qnstranded");
        Put(dir / "a/r Backup (1).txt", "a of day 0", t0);
        Put(dir / "a/r Backup (2).txt", "a of day 2", t0 + 2 * day);
        if (c.WithB) Put(dir / "b/r Backup (1).txt", "b of day 1", t0 + day);
        Put(dir / "new/r.txt", "now", t0 + 3 * day);
        TSimpleLocationOwner owner;
        TDiffMgr mgr(owner);
        TMasterChooser chooser;
        chooser.Chosen = dir / c.Chosen;
        mgr.SetPrompter(&chooser);
        std::vector<std::string> stranded{dir / "a/r.txt"};
        if (c.WithB) stranded.push_back(dir / "b/r.txt");
        const std::vector<std::vector<std::string>> groups = mgr.StrandedHistories(dir.Path());
        ASSERT_EQ(groups, std::vector<std::vector<std::string>>{stranded});

        EXPECT_EQ(mgr.MergeStranded(groups), c.Versions.empty() ? 0 : 1);
        EXPECT_EQ(chooser.Proposed, std::vector<std::string>{dir / "a/r.txt"});
        EXPECT_EQ(chooser.Listed, groups);
        if (c.Versions.empty()) {
            EXPECT_TRUE(owner.Logged("is not a valid master file")) << c.Chosen;
            EXPECT_EQ(mgr.Relatives(dir / "a/r.txt").size(), 2u);
            EXPECT_EQ(mgr.Relatives(dir / "b/r.txt").size(), 1u);
            continue;
        }
        for (const std::string& f : stranded) EXPECT_TRUE(mgr.Relatives(f).empty()) << f;
        EXPECT_EQ(mgr.Relatives(dir / "new/r.txt").size(), c.Versions.size());
        for (size_t n = 1; n <= c.Versions.size(); ++n) {
            const std::string to = dir / ("v" + std::to_string(n));
            ASSERT_TRUE(mgr.RestoreVersion(dir / "new/r.txt", int(n), to)) << n;
            EXPECT_EQ(qntest::ReadFile(to), c.Versions[n - 1]) << n;
        }
        EXPECT_EQ(qntest::ReadFile(dir / "new/r.txt"), "now");
    }
}

}  // namespace
