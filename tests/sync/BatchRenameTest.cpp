// Batch rename: wrapping, presets and tags in the plan; confirmation, refusals and
// failures in the run, on real files and an archive.
#include "sync/BatchRename.h"

#include "search/FindFiles.h"
#include "search/SearchTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <deque>

// Pairs print as text in failures.
static void PrintTo(const TRenamePair& p, std::ostream* os) { *os << '"' << p.Old << "\" -> \"" << p.New << '"'; }

namespace {

using searchtest::Exists;
using searchtest::Write;

// A record dated at Unix time T (UTC fields, as the location model keeps them).
std::string RecordAt(int64_t t) {
    // Only the time, size and attributes are set. The record travels as its hex text, the second
    // half of each rename entry, and a date template takes its time from it.
    TFileInfoRec info;
    info.Time = DosDateTimeFromUnix(t);
    info.Size = 1;
    info.Attributes = faArchive;
    return info.ToHex();
}

// Formats T in the machine's own time zone. The import preset names folders and files by local
// time, so the expected names match in whatever zone the test runs. 64 bytes is ample for the
// short formats used here.
std::string LocalTime(int64_t t, const char* format) {
    const time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// 2023-11-14 22:13:20 UTC, an even second (MS-DOS times keep two-second steps).
constexpr int64_t PictureTime = 1700000000;

// Each case gives the pattern and template Wrap should return and whether it wrapped. A template
// that already names a group ($1, ${1}) is left alone. Otherwise the pattern goes between two (.*)
// groups and the template between ${1} and the last group. For "(jpe?g)" that last group is ${3},
// because the pattern's own group takes number 2.
TEST(BatchRenameWrap, PlainTemplatesAreWrappedSoTheRestOfTheNameStays) {
    struct TCase {
        const char *Pattern, *Template, *WantPattern, *WantTemplate;
        bool Wrapped;
    } cases[] = {
        {"draft", "final", "(.*)draft(.*)", "${1}final${2}", true},
        {"draft", "$1", "draft", "$1", false},
        {"draft", "${1}x", "draft", "${1}x", false},
        // The pattern's own groups and alternatives do not take the rest of the name.
        {"(jpe?g)", "png", "(.*)(?:(jpe?g))(.*)", "${1}png${3}", true},
        {"tmp|bak", "old", "(.*)(?:tmp|bak)(.*)", "${1}old${2}", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " -> " + c.Template);
        // Wrap is static and needs no entries, so it is checked apart from Plan.
        TRenameWrap w = TBatchRename::Wrap(c.Pattern, c.Template);
        EXPECT_EQ(w.Pattern, c.WantPattern);
        EXPECT_EQ(w.Template, c.WantTemplate);
        EXPECT_EQ(w.Wrapped, c.Wrapped);
    }
}

TEST(BatchRenamePlan, PatternsPresetsAndTagsGiveTheNewNames) {
    TFindFiles engine;
    TBatchRename rename(engine);
    const std::string dated = RecordAt(PictureTime);
    // Every entry shares one dated record, so no entry is left out of a date template and Undated
    // stays empty in every case below.
    rename.SetEntries({{"/p/draft-draft.txt", dated},
                       {"/p/Copy (2) of report.txt", dated},
                       {"/p/photo.jpeg", dated},
                       {"/p/cost$1.txt", dated},
                       {"/p/notes.md", dated}});
    struct TCase {
        std::string Pattern, Template;
        std::vector<TRenamePair> Want;
    } cases[] = {
        // Wrapped: the greedy first group leaves only the last occurrence to replace.
        {"draft", "final", {{"/p/draft-draft.txt", "/p/draft-final.txt", dated}}},
        {std::string(CopyToBackupPreset.Pattern), std::string(CopyToBackupPreset.Template),
         {{"/p/Copy (2) of report.txt", "/p/report Backup (2).txt", dated}}},
        {"(jpe?g)", "png", {{"/p/photo.jpeg", "/p/photo.png", dated}}},
        // A name brought in by a tag is text: its "$1" is no group.
        {R"((.*/)cost(.*))", "${1}old_<file:>", {{"/p/cost$1.txt", "/p/old_cost$1.txt", dated}}},
        {R"(\.md$)", ".txt", {{"/p/notes.md", "/p/notes.txt", dated}}},
        // Matching nothing, or changing nothing, plans nothing.
        {"absent", "x", {}},
        {"notes", "notes", {}},
        {"", "x", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pattern + " -> " + c.Template);
        // Worked case: the wrapped "draft" on "/p/draft-draft.txt" lets the greedy first group
        // take "/p/draft-", so draft matches the second occurrence and ${2} is ".txt", giving
        // "/p/draft-final.txt". A pair is planned only when the new name differs, so "notes" ->
        // "notes" and the empty pattern plan nothing.
        TRenamePlan plan = rename.Plan(c.Pattern, c.Template);
        EXPECT_EQ(plan.Pairs, c.Want);
        EXPECT_TRUE(plan.Undated.empty());
    }
    // A wrapped pattern that can match empty still adds its text once.
    EXPECT_EQ(rename.Plan("z*", "!").Pairs.back().New, "/p/notes.md!");
    // A pattern that cannot be compiled throws rather than yielding an empty plan.
    EXPECT_THROW(rename.Plan("(unclosed", "x"), ERegExpr);
}

TEST(BatchRenamePlan, AnEntryWithoutADateIsLeftOutOfADateTemplate) {
    TFindFiles engine;
    TBatchRename rename(engine);
    // An empty record makes Plan look the path up; it does not exist, so the entry lands in
    // Undated instead of Pairs.
    rename.SetEntries({{"/nowhere-qn-test/IMG_1.jpg", ""}});  // looked up, not found
    TRenamePlan plan = rename.Plan(std::string(ImportPicturesPreset.Pattern),
                                   std::string(ImportPicturesPreset.Template));
    EXPECT_TRUE(plan.Pairs.empty());
    EXPECT_EQ(plan.Undated, std::vector<std::string>{"/nowhere-qn-test/IMG_1.jpg"});
}

// Files on disk, the engine as their owner, and scripted answers.
class TBatchRenameRun : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"qn-rename"};
    searchtest::TTestMemo Memo;
    // The engine gets the test memo as its second argument and null for the other three.
    TFindFiles Engine{nullptr, &Memo, nullptr, nullptr};
    TBatchRename Rename{Engine};
    // Consumed front to back by OnAsk, one answer per question.
    std::deque<TRenameAnswer> Answers;
    std::vector<std::string> Questions, Messages;

    void SetUp() override {
        // Each question must be the text Question gives for the pair being asked about. An
        // unplanned question fails the test and answers Cancel, so the run stops there.
        Rename.OnAsk = [this](const TRenamePair& pair, const std::string& question) {
            Questions.push_back(question);
            EXPECT_EQ(question, TBatchRename::Question(pair));
            EXPECT_FALSE(Answers.empty()) << "unexpected question: " << question;
            if (Answers.empty()) return TRenameAnswer::Cancel;
            TRenameAnswer a = Answers.front();
            Answers.pop_front();
            return a;
        };
        Rename.OnMessage = [this](const std::string& text) { Messages.push_back(text); };
    }

    // Dir / rel yields a string under the temporary folder, so P("x") is a full path usable both
    // as an entry location and on disk.
    std::string P(const std::string& rel) const { return Dir / rel; }

    // Writes the files (content = their name) and selects them with their records.
    void Select(const std::vector<std::string>& names) {
        std::vector<TRenameEntry> entries;
        for (const std::string& n : names) {
            Write(P(n), n);
            TFileInfoRec info;
            Engine.FindOne(P(n), info);
            entries.push_back({P(n), info.ToHex()});
        }
        Rename.SetEntries(entries);
    }
};

TEST_F(TBatchRenameRun, AnswersDecideWhatIsRenamed) {
    struct TCase {
        const char* Name;
        std::vector<TRenameAnswer> Answers;
        std::vector<bool> Renamed;  // f1, f2, f3
        size_t Questions;
    } cases[] = {
        {"Yes to All asks once", {TRenameAnswer::YesToAll}, {true, true, true}, 1},
        {"No skips one", {TRenameAnswer::No, TRenameAnswer::Yes, TRenameAnswer::No}, {false, true, false}, 3},
        {"Cancel ends it", {TRenameAnswer::Yes, TRenameAnswer::Cancel}, {true, false, false}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from an empty folder, so files renamed by an earlier case cannot be
        // counted again.
        std::filesystem::remove_all(Dir.Path());
        std::filesystem::create_directories(Dir.Path());
        Select({"f1 draft.txt", "f2 draft.txt", "f3 draft.txt"});
        Answers.assign(c.Answers.begin(), c.Answers.end());
        Questions.clear();
        // "draft" -> "final" plans "fN draft.txt" -> "fN final.txt" for all three files. YesToAll
        // answers the first question and renames the rest without asking. Cancel after Yes renames
        // only f1, and the other two count as skipped.
        TRenamePlan plan = Rename.Plan("draft", "final");
        ASSERT_EQ(plan.Pairs.size(), 3u);
        TRenameCounts counts = Rename.Run(plan.Pairs);
        EXPECT_EQ(Questions.size(), c.Questions);
        int renamed = 0;
        for (int i = 0; i < 3; ++i) {
            const std::string n = "f" + std::to_string(i + 1);
            EXPECT_EQ(Exists(P(n + " final.txt")), c.Renamed[i]) << n;
            EXPECT_NE(Exists(P(n + " draft.txt")), c.Renamed[i]) << n;
            if (c.Renamed[i]) {
                EXPECT_EQ(qntest::ReadFile(P(n + " final.txt")), n + " draft.txt");
                // A renamed entry's location is updated in place to the new path.
                EXPECT_EQ(Rename.Entries()[i].Location, P(n + " final.txt"));
                ++renamed;
            }
        }
        EXPECT_EQ(counts.Renamed, renamed);
        // Here every pair ends renamed or skipped, with nothing refused or failed, so no message
        // is sent.
        EXPECT_EQ(counts.Renamed + counts.Skipped, 3);
        EXPECT_TRUE(Messages.empty());
    }
}

TEST_F(TBatchRenameRun, TakenNamesBlockedFoldersAndVanishedFilesStopOnlyThemselves) {
    Select({"Copy (1) of taken.txt", "Copy (1) of blocked.txt", "Copy (1) of gone.txt",
            "Copy (1) of fine.txt"});
    // The first pair's target already exists, so it must be refused without being overwritten.
    Write(P("taken Backup (1).txt"), "the only copy");
    TRenamePlan plan = Rename.Plan(std::string(CopyToBackupPreset.Pattern),
                                   std::string(CopyToBackupPreset.Template));
    ASSERT_EQ(plan.Pairs.size(), 4u);
    // A file where the new name's folder would have to be, and a file that went away.
    plan.Pairs[1].New = P("blocker/blocked Backup (1).txt");
    Write(P("blocker"), "a file, no folder");
    // Removed after planning, so the plan still holds a pair for a file that is no longer there.
    std::filesystem::remove(P("Copy (1) of gone.txt"));
    // Only two questions come: the taken name and the vanished file are both caught before asking.
    // The two Yes answers therefore go to the blocked and the fine pair.
    Answers = {TRenameAnswer::Yes, TRenameAnswer::Yes};

    TRenameCounts counts = Rename.Run(plan.Pairs);

    EXPECT_EQ(counts.Renamed, 1);
    EXPECT_EQ(counts.Refused, 1);
    EXPECT_EQ(counts.Failed, 2);
    EXPECT_EQ(Questions.size(), 2u);  // the taken name is refused without asking
    EXPECT_EQ(qntest::ReadFile(P("taken Backup (1).txt")), "the only copy");
    EXPECT_TRUE(Exists(P("Copy (1) of taken.txt")));
    EXPECT_TRUE(Exists(P("Copy (1) of blocked.txt")));
    EXPECT_EQ(qntest::ReadFile(P("fine Backup (1).txt")), "Copy (1) of fine.txt");
    // One message per pair that did not go through, in plan order: refused, failed, vanished.
    ASSERT_EQ(Messages.size(), 3u);
    EXPECT_EQ(Messages[0], P("taken Backup (1).txt") + " is there already; " +
                               P("Copy (1) of taken.txt") + " not renamed.");
    EXPECT_NE(Messages[1].find("Error renaming " + P("Copy (1) of blocked.txt")), std::string::npos);
    EXPECT_NE(Messages[1].find(P("blocker")), std::string::npos) << Messages[1];
    EXPECT_EQ(Messages[2], P("Copy (1) of gone.txt") + " is not there any more; not renamed.");
}

TEST_F(TBatchRenameRun, ImportPicturesMovesIntoAFolderOfTheFilesOwnDate) {
    Select({"IMG_1.jpg"});
    // The modification time is set after Select has read the record, so the record from Select
    // would carry the old date.
    searchtest::SetMTime(P("IMG_1.jpg"), PictureTime);
    // An empty record makes Plan look the file up again and find the newly set time.
    Rename.SetEntries({{P("IMG_1.jpg"), ""}});  // the record is looked up
    TRenamePlan plan = Rename.Plan(std::string(ImportPicturesPreset.Pattern),
                                   std::string(ImportPicturesPreset.Template));
    // Worked case: the preset puts the file in a folder named by its local date ("%Y-%m-%d") and
    // prefixes its name with the local time written with dashes ("%H-%M-%S_").
    const std::string want = P(LocalTime(PictureTime, "%Y-%m-%d") + "/" +
                               LocalTime(PictureTime, "%H-%M-%S") + "_IMG_1.jpg");
    ASSERT_EQ(plan.Pairs.size(), 1u);
    EXPECT_EQ(plan.Pairs[0].New, want);
    Answers = {TRenameAnswer::Yes};
    EXPECT_EQ(Rename.Run(plan.Pairs).Renamed, 1);
    EXPECT_EQ(qntest::ReadFile(want), "IMG_1.jpg");
}

TEST_F(TBatchRenameRun, ArchiveMembersAreRenamedInsideTheirArchive) {
    Write(P("r.txt"), "member bytes");
    TCopyResult copied;
    const std::string archive = "zip://" + P("a.zip") + "/";
    // Copying into the zip location creates the archive holding the member, and the rename then
    // works on that member.
    Engine.CopyLocation(P("r.txt"), archive + "Copy (3) of r.txt", copied, 1, TFileInfoRec());
    ASSERT_EQ(copied.Files, 1);
    Rename.SetEntries({{archive + "Copy (3) of r.txt", ""}});
    TRenamePlan plan = Rename.Plan(std::string(CopyToBackupPreset.Pattern),
                                   std::string(CopyToBackupPreset.Template));
    ASSERT_EQ(plan.Pairs.size(), 1u);
    // The new name stays in the same archive: "Copy (3) of r.txt" becomes "r Backup (3).txt".
    EXPECT_EQ(plan.Pairs[0].New, archive + "r Backup (3).txt");
    Answers = {TRenameAnswer::Yes};
    EXPECT_EQ(Rename.Run(plan.Pairs).Renamed, 1);
    EXPECT_TRUE(Engine.EntryExists(archive + "r Backup (3).txt"));
    EXPECT_FALSE(Engine.EntryExists(archive + "Copy (3) of r.txt"));
}

}  // namespace
