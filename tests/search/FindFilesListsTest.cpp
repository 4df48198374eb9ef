// The result lists: records and comments carried along the lines, live location objects
// attached and detached, lists grouped by folder and read back line by line.
#include "search/FindFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test starts from a folder with a.txt (5 bytes) and sub/"b Backup (2).txt".
class ResultLists : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"qnlists"};
    TFindFiles Engine;
    std::string D;
    void SetUp() override {
        // D ends with "/", so paths are made by plain concatenation.
        D = Dir.Path() + "/";
        fs::create_directories(D + "sub");
        qntest::WriteFile(D + "a.txt", "alpha");
        qntest::WriteFile(D + "sub/b Backup (2).txt", "beta, an old one");
    }
    // Null when the line has no object or an object of another type.
    const TFPBasics* Basics(const TQNStringList& list, int i) {
        return dynamic_cast<const TFPBasics*>(list.Objects(i).get());
    }
};

TEST_F(ResultLists, RecordsAndCommentsTravelWithTheirLines) {
    TQNMemIniFile store;
    // Records are stored beside the "Found" section, in "Found\"FileInfo", where line i holds the
    // record of entry i.
    Engine.FindFiles("*", D, false, nullptr, "Found", "", "", &store, fsRecurse);
    TQNStringList list;
    ResultsToList(Engine, list, &store, "Found");
    ASSERT_EQ(list.Count(), 2);
    for (int i = 0; i < list.Count(); ++i) {
        const TFPBasics* b = Basics(list, i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Location, list[i]);
        EXPECT_EQ(b->Info, store.GetSection("Found\"FileInfo")[i]);
    }
    // Sorted the other way, each line keeps its own record.
    list.CustomSort([](const TQNStringList& l, int a, int b) { return -CompareText(l[a], l[b]); });
    EXPECT_EQ(Basics(list, 0)->Location, list[0]);
    FreeBasics(list);
    // FreeBasics leaves the lines in place with null objects.
    EXPECT_EQ(list.Objects(0), nullptr);

    // In place, with fewer comments than lines.
    TQNStringList names, infos, comments;
    names.Add("/x/1");
    names.Add("/x/2");
    infos.Add("I1");
    infos.Add("I2");
    comments.Add("first");
    // names is both source and target; comments has only one line, so the second entry gets an
    // empty comment.
    ListWithBasics(names, infos, &comments, names);
    EXPECT_EQ(Basics(names, 0)->Comment, "first");
    EXPECT_EQ(Basics(names, 1)->Comment, "");
    EXPECT_EQ(Basics(names, 1)->Info, "I2");

    // One entry: found with its record, or the location alone.
    FindOneToList(Engine, D + "a.txt", list);
    ASSERT_EQ(list.Count(), 1);
    // 5 is the length of "alpha".
    EXPECT_EQ(TFileInfoRec::FromHex(Basics(list, 0)->Info)->Size, 5);
    // A missing file still gives its line, with an empty record.
    FindOneToList(Engine, D + "gone.txt", list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], D + "gone.txt");
    EXPECT_EQ(Basics(list, 0)->Info, "");
}

TEST_F(ResultLists, LiveLocationObjectsComeAndGoKeepingWhatTheLinesCarry) {
    TQNStringList list;
    // A section with no results, and no store at all, leaves the list empty.
    ResultsToList(Engine, list, nullptr, "Nothing");
    EXPECT_TRUE(list.Empty());
    TQNMemIniFile store;
    Engine.FindFiles("*", D, false, nullptr, "Found", "", "", &store, fsRecurse);
    ResultsToList(Engine, list, &store, "Found");
    const std::string info = Basics(list, 1)->Info;
    // The live objects take the place of the line objects; detaching with true gives back records
    // equal to the ones before.
    AttachParts(Engine, list, true);
    const auto* object = dynamic_cast<const TPartsObject*>(list.Objects(1).get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Parts->Counter, 2);  // "b Backup (2).txt": version 2 of b.txt
    EXPECT_EQ(object->Parts->Target->Info.ToHex(), info);
    DetachParts(list, true);
    EXPECT_EQ(Basics(list, 1)->Location, D + "sub/b Backup (2).txt");
    EXPECT_EQ(Basics(list, 1)->Info, info);
    DetachParts(list, false);
    // Detaching with false leaves no object on the line.
    EXPECT_EQ(list.Objects(1), nullptr);
}

TEST_F(ResultLists, GroupedByFolderAndReadBackLineByLine) {
    TQNMemIniFile found;
    Engine.FindFiles("*", D, false, nullptr, "Found", "", "", &found, fsRecurse | fsFolders);
    const TQNStringList& names = found.GetSection("Found");
    TQNMemIniFile grouped;
    // With both flags true, each folder becomes a section of names relative to it, and the sub/
    // entry is kept in D's section.
    DistributeToFolders(Engine, names, found.GetSection("Found\"FileInfo"), grouped, true, true);
    EXPECT_EQ(grouped.GetSection(D).ToVector(), (std::vector<std::string>{"a.txt", "sub/"}));
    EXPECT_EQ(grouped.GetSection(D + "sub/").ToVector(), std::vector<std::string>{"b Backup (2).txt"});
    // A folder's records are in its own section name followed by "\"FileInfo".
    EXPECT_TRUE(grouped.GetSection(D + "\"FileInfo")[0].starts_with(FormatInfo(
        *TFileInfoRec::FromHex(found.GetSection("Found\"FileInfo")[names.IndexOf(D + "a.txt")]))));
    TQNMemIniFile filesOnly;
    // With both flags false, the folder entry sub/ is left out.
    DistributeToFolders(Engine, names, found.GetSection("Found\"FileInfo"), filesOnly, false, false);
    EXPECT_EQ(filesOnly.GetSection(D).ToVector(), std::vector<std::string>{"a.txt"});

    // The store as text: each entry line read back as its location.
    TQNStringList lines;
    grouped.GetStrings(lines);
    const int line = lines.IndexOf("b Backup (2).txt");
    ASSERT_GE(line, 0);
    // "[]" gives the brackets of section lines; an entry line's location is its section joined
    // with the entry, and Position is its index in names.
    const TGroupedLocation back = LocationOfGroupedLine(lines, line, "[]", names);
    EXPECT_EQ(back.Location, D + "sub/b Backup (2).txt");
    EXPECT_EQ(back.Position, names.IndexOf(D + "sub/b Backup (2).txt"));
    // A section line gives the folder itself.
    EXPECT_EQ(LocationOfGroupedLine(lines, lines.IndexOf("[" + D + "sub/]"), "[]", names).Location, D + "sub/");
    // An index past the last line gives Position -1.
    EXPECT_EQ(LocationOfGroupedLine(lines, lines.Count(), "[]", names).Position, -1);
}

}  // namespace
