// The "Rename" and "Options" windows on Qt's offscreen platform, on real files: the plan
// list shows every rename before the first question, the presets and the wrapper fill
// the fields, a taken name is refused through the message hook, and the backup mask
// reaches the difference-file manager.
#include "sync/forms/FilenameBatchReplaceForm.h"

#include "diff/DiffMgr.h"
#include "search/FindFiles.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <memory>

namespace {

// Builds a QString from the view's bytes as UTF-8, using the view's size rather than a terminator,
// so expected paths made with Dir / name can be compared with the text in the table's cells.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Each test gets its own temporary folder, engine and shown form; Questions and Messages collect
// what the form's hooks receive, for later checks.
class TRenameWindow : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"qn-rename-form"};
    TFindFiles Engine;
    // Held by pointer so it is built in SetUp, after Engine, which it takes by reference.
    std::unique_ptr<TFormFilenameBatchReplace> Form;
    std::vector<std::string> Questions, Messages;

    void SetUp() override {
        Form = std::make_unique<TFormFilenameBatchReplace>(Engine);
        // Nothing may open a box that no test answers.
        Form->OnAsk = [this](const std::string& q) {
            ADD_FAILURE() << "unexpected question: " << q;
            Questions.push_back(q);
            // Returning Cancel gives the form an answer, so the test goes on after the failure is
            // reported.
            return TRenameAnswer::Cancel;
        };
        Form->OnMessage = [this](const std::string& text) { Messages.push_back(text); };
        // Shown here so a test can later see Ok hide the window.
        Form->show();
    }

    // Writes the files and selects them with their records.
    void Select(const std::vector<std::string>& names) {
        // Each file is written with its own name as contents, so reading a target afterwards shows
        // which source ended up there.
        std::vector<TRenameEntry> entries;
        for (const std::string& n : names) {
            qntest::WriteFile(Dir / n, n);
            TFileInfoRec info;
            Engine.FindOne(Dir / n, info);
            // The record from FindOne goes with each path into the selection, as hex text.
            entries.push_back({Dir / n, info.ToHex()});
        }
        Form->SetSelection(entries);
    }

    // Column 0 is the old path and column 1 the new one; rows come in table order, so comparing
    // vectors also checks the order.
    std::vector<std::pair<QString, QString>> Rows() const {
        std::vector<std::pair<QString, QString>> rows;
        for (int r = 0; r < Form->PlanList->rowCount(); ++r)
            rows.emplace_back(Form->PlanList->item(r, 0)->text(), Form->PlanList->item(r, 1)->text());
        return rows;
    }
};

TEST_F(TRenameWindow, EveryRenameIsListedBeforeTheFirstQuestion) {
    Select({"Copy (1) of a.txt", "Copy (2) of b.txt", "notes.md"});
    // The second file's target is taken before the plan is built: the plan still lists that
    // rename, but Ok must refuse it.
    qntest::WriteFile(Dir / "b Backup (2).txt", "taken");
    // A selection alone builds no plan; the preset button fills the fields that do.
    EXPECT_EQ(Form->PlanList->rowCount(), 0);
    Form->ButtonCopyToBackup->click();
    // "notes.md" has no "Copy (n) of" part, so it gets no row, which gives "2 of 3" in the status.
    const std::vector<std::pair<QString, QString>> want = {
        {Q(Dir / "Copy (1) of a.txt"), Q(Dir / "a Backup (1).txt")},
        {Q(Dir / "Copy (2) of b.txt"), Q(Dir / "b Backup (2).txt")}};
    EXPECT_EQ(Rows(), want);
    EXPECT_EQ(Form->StatusLabel->text(), "2 of 3 selected files would be renamed.");
    qntest::SaveScreenshot(Form.get(), "dialog-rename");

    std::vector<std::pair<QString, QString>> shownAtQuestion;
    // This hook replaces the failing one; it snapshots the list while the question is open, which
    // shows that the list was filled before the first question.
    Form->OnAsk = [&](const std::string& q) {
        Questions.push_back(q);
        shownAtQuestion = Rows();
        return TRenameAnswer::YesToAll;
    };
    Form->ButtonOk->click();

    EXPECT_EQ(shownAtQuestion, want);
    // Only one question is recorded, because YesToAll on the first rename answers for the rest.
    EXPECT_EQ(Questions, std::vector<std::string>{"Rename \r\n" + Dir / "Copy (1) of a.txt" + "\r\nto\r\n" +
                                                  Dir / "a Backup (1).txt"});
    EXPECT_EQ(qntest::ReadFile(Dir / "a Backup (1).txt"), "Copy (1) of a.txt");
    // The taken file keeps its own contents, so nothing overwrote it.
    EXPECT_EQ(qntest::ReadFile(Dir / "b Backup (2).txt"), "taken");
    EXPECT_EQ(Messages, std::vector<std::string>{Dir / "b Backup (2).txt" + " is there already; " +
                                                 Dir / "Copy (2) of b.txt" + " not renamed."});
    EXPECT_EQ(Form->Renamed().size(), 1u);
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(TRenameWindow, PresetsAndTheWrapperFillTheFields) {
    using F = TFormFilenameBatchReplace;
    struct TCase {
        const char* Name;
        QString Source, Dest;  // before
        // A pointer to a member, so each case names which of the form's buttons to click; it is
        // applied to the form with ->*.
        QPushButton* F::*Button;
        QString WantSource, WantDest, WantStatus;
    } cases[] = {
        {"Copy (x) to Backup (x)", "x", "y", &F::ButtonCopyToBackup, R"(Copy \((.+)\) of (.*)(\..*))",
         "${2} Backup ($1)${3}", {}},
        {"Import Pictures Dir Subst", "x", "y", &F::ButtonImportPictures, R"((.*/)(.*)(\..*))",
         "${1}<dtf:yyyy-mm-dd>/<dtf:hh-nn-ss>_$2$3", {}},
        {"Now DateTime Paste", "x", "y_", &F::ButtonNowDate, "x", "y_<dtn:yyyy-mm-dd>", {}},
        {"File DateTime Paste", "x", "y_", &F::ButtonFileDate, "x", "y_<dtf:yyyy-mm-dd>", {}},
        {"Reg Expr Wrapper", "draft", "final", &F::ButtonWrapper, "(.*)draft(.*)", "${1}final${2}", {}},
        {"Reg Expr Wrapper, groups", "(.*)draft(.*)", "${1}final${2}", &F::ButtonWrapper, "(.*)draft(.*)",
         "${1}final${2}", "Already Wrapped"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->EditSource->setText(c.Source);
        Form->EditDest->setText(c.Dest);
        (Form.get()->*c.Button)->click();
        EXPECT_EQ(Form->EditSource->text(), c.WantSource);
        EXPECT_EQ(Form->EditDest->text(), c.WantDest);
        // Only the last case sets WantStatus, so only it checks the status text.
        if (!c.WantStatus.isEmpty()) {
            EXPECT_EQ(Form->StatusLabel->text(), c.WantStatus);
        }
    }
}

TEST_F(TRenameWindow, TheListFollowsTheFieldsAndABadPatternIsSaid) {
    Select({"draft-draft.txt", "other.txt"});
    Form->EditSource->setText("draft");
    Form->EditDest->setText("final");
    // "other.txt" has no "draft", so it gets no row; "draft-draft.txt" becomes "draft-final.txt",
    // with the later occurrence replaced.
    const std::vector<std::pair<QString, QString>> want = {
        {Q(Dir / "draft-draft.txt"), Q(Dir / "draft-final.txt")}};
    EXPECT_EQ(Rows(), want);
    // The unbalanced parenthesis stops the pattern from compiling: the list empties and the status
    // starts with the fixed prefix.
    Form->EditSource->setText("(draft");
    EXPECT_EQ(Form->PlanList->rowCount(), 0);
    EXPECT_TRUE(Form->StatusLabel->text().startsWith("The pattern does not compile: "))
        << Form->StatusLabel->text().toStdString();
    // Ok with nothing to rename asks nothing and keeps the window.
    Form->EditSource->setText("absent");
    // Ok() is called directly so its result can be read; a source that matches nothing renames 0
    // files.
    EXPECT_EQ(Form->Ok().Renamed, 0);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Questions.empty());
}

// Changing the combo's index is the only action here, so the form itself must pass the chosen mask
// to the engine and to the difference-file manager.
TEST(OptionsWindow, TheChosenMaskBecomesTheManagersBackupPattern) {
    TFindFiles engine;
    TDiffMgr diffMgr(engine);
    TFormFindFileOptions form(diffMgr);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Options");
    // Three masks are offered, and index 0 is selected when the form opens.
    ASSERT_EQ(form.ComboBoxSearchFilter->count(), 3);
    EXPECT_EQ(form.ComboBoxSearchFilter->currentText(), "$File Backup ($Ctr)$Ext");
    EXPECT_EQ(form.ButtonOk->text(), "OK");
    qntest::SaveScreenshot(&form, "dialog-options");

    form.ComboBoxSearchFilter->setCurrentIndex(1);
    EXPECT_EQ(engine.BackupPattern().Pattern(), "Copy ($Ctr) of $File$Ext");
    // The placeholders are listed in the order they appear in the chosen mask: "Copy ($Ctr) of
    // $File$Ext" gives $Ctr, $File, $Ext.
    EXPECT_EQ(diffMgr.MaskOrder(), (std::vector<std::string>{"$Ctr", "$File", "$Ext"}));
    // The engine's backup names follow it.
    EXPECT_EQ(engine.FillBackupPattern("report", "3", ".txt"), "Copy (3) of report.txt");
    form.ComboBoxSearchFilter->setCurrentIndex(2);
    // Index 2 turns the same parts into "report_copy(3).txt", so each change of index replaces the
    // mask.
    EXPECT_EQ(engine.FillBackupPattern("report", "3", ".txt"), "report_copy(3).txt");
}

}  // namespace
