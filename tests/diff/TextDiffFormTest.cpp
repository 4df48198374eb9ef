// The text comparison window on Qt's offscreen platform: files as loaded (line ends, UTF-8,
// binary files refused), the aligned rows of each kind of change, Show Diffs Only, Ignore
// Case, a new file after a compare, merging, editing and saving a merge, the map's lines,
// the keys of merge mode, the settings, and the characters marked within modified rows.
#include "diff/DiffLines.h"
#include "diff/forms/DiffControl.h"
#include "diff/forms/TextDiffForm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] auto* const QtEnv = qntest::AddQtEnvironment("test_diff_forms");

// Each row of a viewer as "kind number text".
std::vector<std::string> Rows(const TDiffControl& v) {
    std::vector<std::string> out;
    for (int r = 0; r < v.Lines.Count(); ++r)
        out.push_back(std::to_string(v.Lines.Kind(r)) + " " + std::to_string(v.Lines.Number(r)) + " " +
                      std::string(v.Lines.Text(r)));
    return out;
}

TEST(TextFile, LinesAsTheyAreAndBinaryFilesRefused) {
    qntest::TTempDir dir("textfile");
    struct {
        const char* Name;
        std::string Bytes;
        std::vector<std::string> Lines;
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF shows no stray character", "a\r\nb\r\n", {"a", "b"}},
        {"no final line end", "a\nb", {"a", "b"}},
        {"an empty line kept", "a\n\nb\n", {"a", "", "b"}},
        {"bytes that are no UTF-8 kept as they are", "caf\xE9\n", {"caf\xE9"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::WriteFile(dir / "f.txt", c.Bytes);
        TTextFile f;
        ASSERT_EQ(LoadTextFile(dir / "f.txt", f), "");
        EXPECT_EQ(std::vector<std::string>(f.Lines.begin(), f.Lines.end()), c.Lines);
    }
    qntest::WriteFile(dir / "b.bin", std::string("\x7f" "ELF\0\0\1", 7));
    TTextFile f;
    EXPECT_NE(LoadTextFile(dir / "b.bin", f).find("binary"), std::string::npos);
    EXPECT_NE(LoadTextFile(dir / "missing", f), "");
}

TEST(TextFile, TheDifferingCharactersOfAModifiedPair) {
    struct {
        std::string A, B;
        size_t Begin, EndA, EndB;
    } cases[] = {
        {"int x = 1;", "int x = 2;", 8, 9, 9},
        {"same", "same", 4, 4, 4},
        {"abc", "abXYc", 2, 2, 4},
        {"prefix", "", 0, 6, 0},
        {"caf\xC3\xA9!", "caf\xC3\xA8!", 3, 5, 5},  // a character of two bytes is marked whole
    };
    for (const auto& c : cases) {
        const TDifferingSpan s = DifferingSpan(c.A, c.B);
        EXPECT_EQ(s.Begin, c.Begin) << c.A << " / " << c.B;
        EXPECT_EQ(s.EndA, c.EndA) << c.A << " / " << c.B;
        EXPECT_EQ(s.EndB, c.EndB) << c.A << " / " << c.B;
    }
}

class TTextDiff : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"textdiff"};
    std::unique_ptr<TTextDiffMainForm> Form;
    std::vector<std::string> Errors;

    void SetUp() override {
        Form = std::make_unique<TTextDiffMainForm>();
        Form->OnError = [this](const std::string& text) { Errors.push_back(text); };
        Form->show();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        qntest::WriteFile(Dir / name, bytes);
        return Dir / name;
    }
    void Load(const std::string& a, const std::string& b) {
        ASSERT_TRUE(Form->LoadFile(1, File("one.txt", a)));
        ASSERT_TRUE(Form->LoadFile(2, File("two.txt", b)));
    }
};

TEST_F(TTextDiff, RowsAlignForEachKindOfChange) {
    // a b c d e f against a X c d Y e: b modified to X, Y added before e, f deleted.
    Load("a\nb\nc\nd\ne\nf\n", "a\nX\nc\nd\nY\ne\n");
    ASSERT_TRUE(Form->Compare());
    const std::vector<std::string> left = {"0 1 a", "2 2 b", "0 3 c", "0 4 d", "1 0 ", "0 5 e", "3 6 f"};
    const std::vector<std::string> right = {"0 1 a", "2 2 X", "0 3 c", "0 4 d", "1 5 Y", "0 6 e", "3 0 "};
    EXPECT_EQ(Rows(*Form->Left), left);
    EXPECT_EQ(Rows(*Form->Right), right);
    EXPECT_EQ(Form->ChangeCount(), 3);
    EXPECT_EQ(Form->StatusPanels[3]->text(), "  Changes: 3 ");
    EXPECT_TRUE(Form->MergeFromMenu->isEnabled());

    // Show Diffs Only: the changed rows alone, still in pairs.
    Form->ShowDiffsOnly->trigger();
    EXPECT_EQ(Rows(*Form->Left), (std::vector<std::string>{"2 2 b", "1 0 ", "3 6 f"}));
    EXPECT_EQ(Rows(*Form->Right), (std::vector<std::string>{"2 2 X", "1 5 Y", "3 0 "}));
    EXPECT_FALSE(Form->MergeFromMenu->isEnabled());
    Form->ShowDiffsOnly->trigger();
    EXPECT_EQ(Rows(*Form->Left), left);
    // A compare again while merging: the merge pane of the old rows goes.
    Form->MergeFrom(1);
    ASSERT_TRUE(Form->Compare());
    EXPECT_FALSE(Form->Merge->isVisible());

    // A new file 2 after the compare: the map and merge go until the next compare.
    Form->MergeFrom(0);
    EXPECT_TRUE(Form->Merge->isVisible());
    ASSERT_TRUE(Form->LoadFile(2, File("three.txt", "a\n")));
    EXPECT_FALSE(Form->Map->isVisible());
    EXPECT_FALSE(Form->Merge->isVisible());
    EXPECT_FALSE(Form->MergeFromMenu->isEnabled());
    EXPECT_FALSE(Form->SaveMergedAction->isEnabled());
    EXPECT_FALSE(Form->Compared());
}

TEST_F(TTextDiff, AFileAgainstItselfAndIgnoreCase) {
    Load("One\nTwo\nThree\n", "One\nTwo\nThree\n");
    ASSERT_TRUE(Form->Compare());
    EXPECT_EQ(Form->ChangeCount(), 0);
    EXPECT_EQ(Form->StatusPanels[3]->text(), "  Changes: 0 ");
    for (int r = 0; r < Form->Left->Lines.Count(); ++r) EXPECT_EQ(Form->Left->Lines.Kind(r), rkUnchanged);
    const QImage& map = Form->Map->Picture();
    const QRgb window = Form->Map->palette().color(QPalette::Window).rgb();
    for (int y = 0; y < map.height(); y += 7) ASSERT_EQ(map.pixel(0, y), window) << y;

    ASSERT_TRUE(Form->LoadFile(2, File("upper.txt", "ONE\ntwo\nThree\n")));
    ASSERT_TRUE(Form->Compare());
    EXPECT_EQ(Form->ChangeCount(), 1);
    Form->IgnoreCase->trigger();
    ASSERT_TRUE(Form->Compare());
    EXPECT_EQ(Form->ChangeCount(), 0);
    EXPECT_EQ(Form->StatusPanels[3]->text(), "  Changes: 0   (Case Ignored)");
}

TEST_F(TTextDiff, TheMapMarksEachChangedRowAtItsPlace) {
    std::string a, b;
    for (int i = 0; i < 100; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += (i == 30 ? std::string("changed") : "line " + std::to_string(i)) + "\n";
    }
    Load(a, b);
    ASSERT_TRUE(Form->Compare());
    const QImage& map = Form->Map->Picture();
    const int y = int(30 * (double(map.height()) / 100));
    EXPECT_EQ(QColor(map.pixel(0, y)), Form->Left->KindColor[rkModified]);
    EXPECT_EQ(QColor(map.pixel(0, y + 1)), Form->Left->KindColor[rkModified]);
    EXPECT_NE(QColor(map.pixel(0, y + 2)), Form->Left->KindColor[rkModified]);
    // Scrolling one viewer takes the other and the marker along.
    Form->Left->SetTopRow(20);
    EXPECT_EQ(Form->Right->TopRow(), 20);
    EXPECT_EQ(Form->Marker->MarkerY(100), 100 * (20 + Form->Left->VisibleRows() / 2) / 100);
}

TEST_F(TTextDiff, MergedEditedAndSavedTextHoldsWhatWasChosen) {
    Load("keep 1\nold A\nkeep 2\nold B\nkeep 3\n", "keep 1\nnew A\nkeep 2\nnew B\nkeep 3\n");
    ASSERT_TRUE(Form->Compare());

    // Neither: only the unchanged lines are saved.
    Form->MergeNeither->trigger();
    ASSERT_TRUE(Form->SaveMergedAction->isEnabled());
    EXPECT_EQ(Form->SaveMerged(Dir / "neither.txt"), "");
    EXPECT_EQ(qntest::ReadFile(Dir / "neither.txt"), "keep 1\nkeep 2\nkeep 3\n");

    // From the left, with the right's second block merged in.
    Form->MergeLeft->trigger();
    Form->Right->setFocus();
    Form->Right->FocusRunAt(3);
    ASSERT_TRUE(Form->MergeFocused->isEnabled());
    Form->MergeFocused->trigger();
    EXPECT_EQ(Form->SaveMerged(Dir / "merged.txt"), "");
    EXPECT_EQ(qntest::ReadFile(Dir / "merged.txt"), "keep 1\nold A\nkeep 2\nnew B\nkeep 3\n");

    // The first block edited into two lines: the files' viewers keep their rows in step.
    Form->Merge->setFocus();
    Form->Merge->FocusRunAt(1);
    ASSERT_TRUE(Form->EditFocused->isEnabled());
    EXPECT_TRUE(Form->ApplyEdit("edited A\nand more"));
    EXPECT_EQ(Form->SaveMerged(Dir / "edited.txt"), "");
    EXPECT_EQ(qntest::ReadFile(Dir / "edited.txt"), "keep 1\nedited A\nand more\nkeep 2\nnew B\nkeep 3\n");
    EXPECT_EQ(Form->Left->Lines.Count(), Form->Merge->Lines.Count());
    EXPECT_EQ(Form->Right->Lines.Count(), Form->Merge->Lines.Count());
    // Edited down to nothing: the block's lines go from the saved text.
    Form->Merge->FocusRunAt(1);
    EXPECT_TRUE(Form->ApplyEdit(""));
    EXPECT_EQ(Form->SaveMerged(Dir / "edited.txt"), "");
    EXPECT_EQ(qntest::ReadFile(Dir / "edited.txt"), "keep 1\nkeep 2\nnew B\nkeep 3\n");
    qntest::SaveScreenshot(Form.get(), "textdiff");
}

TEST_F(TTextDiff, DownInMergeModeGoesToTheNextVisibleBlock) {
    Load("a\nb\nc\nd\ne\n", "a\nB\nc\nD\ne\n");
    ASSERT_TRUE(Form->Compare());
    Form->MergeLeft->trigger();
    Form->Left->setFocus();
    Form->Left->FocusRunAt(1);
    QTest::keyClick(Form->Left, Qt::Key_Down);
    EXPECT_EQ(Form->Left->FocusStart, 3);
    EXPECT_EQ(Form->Left->FocusEnd, 4);
    QTest::keyClick(Form->Left, Qt::Key_Up);
    EXPECT_EQ(Form->Left->FocusStart, 1);
    EXPECT_EQ(Form->Left->TopRow(), 0);  // no scrolling while a block was found
}

TEST_F(TTextDiff, BinaryFilesAreRefusedAndSettingsKept) {
    qntest::WriteFile(Dir / "bin", std::string("\0\1\2\3", 4));
    EXPECT_FALSE(Form->LoadFile(1, Dir / "bin"));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("binary"), std::string::npos);
    EXPECT_TRUE(Form->LoadFile(1, Dir / "missing"));  // a missing file is ignored
    EXPECT_EQ(Form->Left->Lines.Count(), 0);

    Form->SettingsKey = "Software\\Quennick\\TextDiffTest";
    Form->Left->KindColor[rkAdded] = QColor(1, 2, 3);
    Form->SplitHorizontally->trigger();
    Form->SaveSettings();
    TTextDiffMainForm again;
    again.SettingsKey = Form->SettingsKey;
    again.LoadSettings();
    EXPECT_EQ(again.Left->KindColor[rkAdded], QColor(1, 2, 3));
    EXPECT_TRUE(again.SplitHorizontally->isChecked());
}

}  // namespace
