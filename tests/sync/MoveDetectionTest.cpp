// Moves and renames in the source repeated in the destination (MoveRenameDest), never to
// other content, with the versions of a renamed file following it.
#include "sync/FileSyncMgr.h"

#include "diff/DiffMgr.h"
#include "search/FindFiles.h"
#include "sync/SyncDocument.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using O = TFileSyncOption;
using synctest::Put;
using synctest::TScriptedPrompter;

namespace {

// Fixture giving each test a fresh temporary folder with src/ and dst/ paths, a sync manager, and
// a log of every message it emits; Mgr is declared after Engine and Prompter because members are
// built in declaration order and it is handed both.
class TMoveTest : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"syncmove"};
    std::string Src = Dir / "src/";
    std::string Dst = Dir / "dst/";
    TFindFiles Engine;
    TScriptedPrompter Prompter;
    TFileSyncMgr Mgr{Engine, Prompter};
    std::vector<std::string> Log;

    void SetUp() override {
        fs::create_directories(Src);
        // Only Src is created here; the log callback ignores the item kind and keeps each text so
        // Logged can search it.
        Mgr.OnLog = [this](TLogItem, const std::string& t) { Log.push_back(t); };
    }
    // Every profile syncs with move/rename detection and deleted-object syncing on; extra options
    // are OR'ed onto this base set.
    TSyncProfile& AddProfile(TFileSyncOptions extra = {}) {
        auto p = NewProfile(false);
        p->Options = TFileSyncOptions{O::ManRefresh, O::SyncIfDateChanged, O::CascadeDir, O::MoveRenameDest,
                                      O::SyncDeletedObjects} |
                     extra;
        p->Selected = true;
        // The profile pointer is moved into the list, so callers must use the returned reference,
        // not p.
        return Mgr.Profiles.Profile(Mgr.Profiles.Add(ProfileLine(Src + "*", Dst), std::move(p)));
    }
    // A failed Sync records a non-fatal failure but still returns the counters, so later
    // expectations still run.
    TSyncStats Run() {
        TSyncStats stats;
        EXPECT_TRUE(Mgr.Sync(stats, {O::ManRefresh}));
        return stats;
    }
    bool Logged(const std::string& part) const {
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

// The Part's cases for single files, in a table: what is moved, what is copied anew.
TEST_F(TMoveTest, FilesRenamedOrNot) {
    // Moved and Synced are the counts expected from the second run only; a null Warning skips the
    // log check.
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Before, After;  // name, content
        int Moved, Synced;
        const char* Warning;
    } cases[] = {
        {"renamed, same date and size", {{"report.txt", "the report"}}, {{"report2.txt", "the report"}}, 1, 0, nullptr},
        {"another extension", {{"report.txt", "the report"}}, {{"report.doc", "the report"}}, 0, 1, nullptr},
        {"moved to another folder of the same name",
         {{"a/x.txt", "x"}, {"b/keep.txt", "k"}},
         {{"b/x.txt", "x"}, {"b/keep.txt", "k"}},
         1, 0, nullptr},
        {"two with equal information both renamed",
         {{"one.txt", "1111"}, {"two.txt", "2222"}},
         {{"one-renamed.txt", "1111"}, {"two-renamed.txt", "2222"}},
         0, 2, "Warning - 2 files have the same File Date/Time/Size Info."},
        // Generated files: the old one deleted, a new one of equal date, size and
        // attributes but other bytes. Equal information alone must not move the old copy.
        {"equal information, other content", {{"gen-1.txt", "AAAA"}}, {{"gen-2.txt", "BBBB"}}, 0, 1, nullptr},
    };
    // Each case clears the folders, profiles and log, so history from an earlier case cannot make
    // a file look moved.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Src);
        fs::remove_all(Dst);
        Mgr.Profiles.Clear();
        Log.clear();
        AddProfile();
        // Every file is written with the same last Put argument, 0; in the case with two files,
        // both also have four bytes, which is what makes their information equal.
        for (const auto& [name, text] : c.Before) Put(Src + name, text, 0);
        // The first run fills the destination and history; then the source is wiped and rewritten
        // with the After files, so the second run sees renames or new files.
        Run();
        fs::remove_all(Src);
        for (const auto& [name, text] : c.After) Put(Src + name, text, 0);
        const TSyncStats s = Run();
        EXPECT_EQ(s.FilesMoved, c.Moved);
        EXPECT_EQ(s.FilesSynced, c.Synced);
        if (c.Warning) {
            EXPECT_TRUE(Logged(c.Warning));
        }
        // Whatever was done, the destination holds the source.
        for (const auto& [name, text] : c.After) EXPECT_EQ(qntest::ReadFile(Dst + name), text) << name;
        // A Before name that is absent from After must be gone from the destination, whether the
        // file was moved or replaced by a fresh copy.
        for (const auto& [name, text] : c.Before)
            if (std::none_of(c.After.begin(), c.After.end(), [&](const auto& a) { return a.first == name; })) {
                EXPECT_FALSE(fs::exists(Dst + name)) << name;
            }
    }
}

// A folder renamed with its files and sub-folders: one move, nothing copied, and the
// history takes the new paths (the next run does nothing).
TEST_F(TMoveTest, AFolderMovesInOnePiece) {
    TSyncProfile& p = AddProfile();
    // Five files of 1000 to 1004 bytes, each filled with one letter from 'a' to 'e', each given
    // its own last Put argument.
    for (int i = 0; i < 5; ++i) Put(Src + "old/f" + std::to_string(i) + ".bin", std::string(1000 + i, char('a' + i)), i);
    Put(Src + "old/deeper/g.bin", "deep", 0);
    Put(Src + "other.txt", "other", 0);
    Run();
    fs::rename(Src + "old", Src + "new");
    TSyncStats s = Run();
    EXPECT_EQ(s.FoldersMoved, 1);
    EXPECT_EQ(s.FilesMoved, 0);
    EXPECT_EQ(s.FilesSynced, 0);
    EXPECT_EQ(s.FilesDeleted, 0);
    EXPECT_FALSE(fs::exists(Dst + "old"));
    EXPECT_EQ(qntest::ReadFile(Dst + "new/deeper/g.bin"), "deep");
    // IndexOf gives -1 when a path is absent, so the history must hold the new path and no longer
    // the old one.
    EXPECT_NE(p.HistoryFiles.IndexOf(Src + "new/deeper/g.bin"), -1);
    EXPECT_EQ(p.HistoryFiles.IndexOf(Src + "old/deeper/g.bin"), -1);
    // A third run with nothing changed must report zero for all four counters.
    s = Run();
    EXPECT_EQ(s.FilesSynced + s.FilesMoved + s.FoldersMoved + s.FilesDeleted, 0);
}

// A renamed file's versions (backup archive, comments, difference files) follow it.
TEST_F(TMoveTest, ARenamedFilesVersionsFollowIt) {
    AddProfile({O::BackupIfChanged, O::ZipBackups, O::BackupFileDifferences});
    std::vector<std::string> contents;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    for (int v = 0; v < 4; ++v) {
        // Each version adds one line in the middle, so consecutive versions differ by a single
        // line; contents[v] holds the text written in run v.
        text.insert(text.size() / 2, "edit " + std::to_string(v) + "\n");
        contents.push_back(text);
        Put(Src + "notes.txt", text, v);
        Mgr.BackupComment = "run " + std::to_string(v);
        Run();
    }
    // Cleared so that the rename run adds no comment of its own.
    Mgr.BackupComment.clear();
    fs::rename(Src + "notes.txt", Src + "renamed.txt");
    const TSyncStats s = Run();
    EXPECT_EQ(s.FilesMoved, 1);
    EXPECT_EQ(s.FilesSynced, 0);
    EXPECT_FALSE(fs::exists(Dst + "notes Backup (x).txt.zip"));
    ASSERT_TRUE(fs::exists(Dst + "renamed Backup (x).txt.zip"));
    TDiffMgr diffs(Engine);
    std::vector<THistoryEntry> history = diffs.History(Dst + "renamed.txt");
    ASSERT_FALSE(history.empty());
    // With the current file dropped, four entries remain, one per backup run.
    history.pop_back();  // the file itself
    ASSERT_EQ(history.size(), contents.size());
    bool anyDiff = false;
    for (const THistoryEntry& e : history) {
        anyDiff = anyDiff || e.Diff;
        // Counters start at 1: counter 1 must restore contents[0] and carry the comment "run 0".
        const std::string to = Dir / ("v" + std::to_string(e.Counter));
        ASSERT_TRUE(diffs.RestoreVersion(Dst + "renamed.txt", e.Counter, to));
        EXPECT_TRUE(qntest::ReadFile(to) == contents[size_t(e.Counter - 1)]) << e.Counter;
        EXPECT_EQ(e.Comment, "run " + std::to_string(e.Counter - 1));
    }
    // At least one version must have been stored as a difference rather than whole.
    EXPECT_TRUE(anyDiff);
}

}  // namespace
