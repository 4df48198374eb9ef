// The search window on Qt's offscreen platform, on real folders: a search fills the grid,
// the Text tab, the database tree and the memo's summary; Refresh Results shows what is
// found while the search runs; Stop ends a search; the date presets; Search In Zip; a
// database kept between searches reuses its listings; the settings come back.
#include "common/EngineContract.h"
#include "diff/forms/TextDiffForm.h"
#include "search/forms/FindFilesForm.h"
#include "search/forms/RegExprTool.h"
#include "sync/BatchRename.h"
#include "sync/forms/FilenameBatchReplaceForm.h"
#include "sync/forms/HistoryDialogs.h"
#include "ftp/QNFtpClient.h"
#include "ftp/forms/FtpLoginForm.h"
#include "support/FtpServers.h"
#include "search/forms/SearchWindowTestSupport.h"
#include "support/TestSupport.h"
#include "ui/HistoryComboBox.h"
#include "ui/LogMemo.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <map>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <QItemSelectionModel>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] auto* const QtEnv = qntest::AddQtEnvironment("test_search_forms");

class TSearchWindow : public ::testing::Test {
protected:
    qntest::TTempDir Dir{"seekmoor"};
    std::unique_ptr<TFormFindFiles> Form;
    void SetUp() override {
        fs::create_directories(Dir / "sub");
        qntest::WriteFile(Dir / "b.txt", "beta");
        qntest::WriteFile(Dir / "a.txt", "alpha needle");
        qntest::WriteFile(Dir / "sub/c.txt", "gamma needle");
        qntest::WriteFile(Dir / "sub/d.log", "delta");
        Form = qntest::OpenSearchWindow(Dir.Path() + "/", "*.txt", false);
    }
    // Selects the rows named.
    void Select(std::initializer_list<std::string> names) { qntest::SelectRows(*Form, names); }
    std::string MemoText() const { return Form->Memo->toPlainText().toStdString(); }
    std::vector<std::string> GridNames() const {
        std::vector<std::string> out;
        for (int r = 0; r < Form->Results().rowCount(); ++r) out.push_back(Form->Results().Name(r));
        return out;
    }
};

TEST_F(TSearchWindow, ASearchFillsTheGridTheTextTabTheTreeAndTheSummary) {
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";
    EXPECT_EQ(GridNames(), (std::vector<std::string>{d + "a.txt", d + "b.txt", d + "sub/c.txt"}));
    EXPECT_EQ(Form->Pages->currentWidget(), Form->Grid);
    EXPECT_EQ(Form->ResultsText().toStdString(), d + "a.txt\n" + d + "b.txt\n" + d + "sub/c.txt\n");
    EXPECT_FALSE(Form->DatabaseTree->findItems("Results", Qt::MatchExactly).isEmpty());
    EXPECT_NE(Form->Memo->toPlainText().indexOf("FileCount=3"), -1) << Form->Memo->toPlainText().toStdString();
    EXPECT_NE(Form->Memo->toPlainText().indexOf("Time (Sec)="), -1);
    EXPECT_EQ(Form->StatusPanel->text(), "Ready.");
    EXPECT_TRUE(Form->windowTitle().startsWith("Seekmoor (with Codemoor) (tag-teamed with File Mirrowyn) v"));
    EXPECT_TRUE(Form->windowTitle().endsWith(QString::fromStdString(d)));
    // The values entered joined their histories.
    EXPECT_EQ(Form->EditFilter->itemText(0), "*.txt");
    qntest::SaveScreenshot(Form.get(), "seekmoor");

    // By text: the files holding "needle".
    Form->EditTextInFile->setCurrentText("needle");
    ASSERT_TRUE(Form->SearchNow());
    EXPECT_EQ(GridNames(), (std::vector<std::string>{d + "a.txt", d + "sub/c.txt"}));
    // A pattern that does not compile is said, and the window stays usable.
    Form->EditTextInFile->setCurrentText("(unclosed");
    EXPECT_FALSE(Form->SearchNow());
    EXPECT_NE(Form->Memo->toPlainText().indexOf("The search cannot run"), -1);
    EXPECT_TRUE(Form->ButtonSearch->isEnabled());
}

TEST_F(TSearchWindow, RefreshResultsShowsFindsWhileTheSearchRunsAndStopEndsIt) {
    for (int i = 0; i < 300; ++i) qntest::WriteFile(Dir / ("many" + std::to_string(i) + ".txt"), "x");
    Form->CheckRefreshResults->setChecked(true);
    Form->PumpIntervalMs = 0;  // every find shown at once
    int seenWhileRunning = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Form->Searching()) seenWhileRunning = std::max(seenWhileRunning, Form->TextResults->blockCount());
    });
    watch.start(0);
    ASSERT_TRUE(Form->SearchNow());
    watch.stop();
    EXPECT_GT(seenWhileRunning, 1);
    EXPECT_EQ(Form->Results().rowCount(), 303);

    // Stop as soon as the search lets the window run: far fewer than all are found.
    QTimer::singleShot(0, Form.get(), [&] { Form->ButtonStop->click(); });
    ASSERT_TRUE(Form->SearchNow());
    EXPECT_LT(Form->Results().rowCount(), 303);
    EXPECT_FALSE(Form->Searching());
    EXPECT_TRUE(Form->ButtonSearch->isEnabled());
    EXPECT_FALSE(Form->ButtonStop->isEnabled());
}

TEST_F(TSearchWindow, DatePresetsZipFieldAndAKeptDatabase) {
    Form->DateTo->setDate(QDate(2024, 3, 20));
    Form->ApplyDatePreset("2 Weeks");
    EXPECT_EQ(Form->DateFrom->date(), QDate(2024, 3, 6));
    EXPECT_EQ(Form->DateRange->currentText(), "Enabled");
    Form->ApplyDatePreset("1 Month");
    EXPECT_EQ(Form->DateFrom->date(), QDate(2024, 2, 20));
    Form->ApplyDatePreset("Disabled");
    EXPECT_FALSE(Form->DateFrom->isEnabled());

    Form->EditDirectory->setCurrentText("/data/");
    Form->SearchInZip();
    EXPECT_EQ(Form->EditDirectory->currentText(), "/data/||zip:///data/*.zip");
    Form->SearchInZip();  // the first location is still no zip location: its archives are added again
    EXPECT_EQ(Form->EditDirectory->currentText(), "/data/||zip:///data/*.zip||zip:///data/*.zip");

    // Without Clear database, a second search reuses the listings: a new file is not seen.
    Form->EditDirectory->setCurrentText(QString::fromStdString(Dir.Path() + "/"));
    Form->CheckClearDatabase->setChecked(false);
    ASSERT_TRUE(Form->SearchNow());
    const int before = Form->Results().rowCount();
    qntest::WriteFile(Dir / "late.txt", "late");
    ASSERT_TRUE(Form->SearchNow());
    EXPECT_EQ(Form->Results().rowCount(), before);
    Form->CheckClearDatabase->setChecked(true);
    ASSERT_TRUE(Form->SearchNow());
    EXPECT_EQ(Form->Results().rowCount(), before + 1);
}

TEST_F(TSearchWindow, SettingsComeBackInTheNextWindow) {
    // The histories too, pinned values pinned.
    Form->EditFilter->setCurrentText("*.txt");
    Form->HistoryFilter->Remember();
    Form->HistoryFilter->TogglePin();
    Form->EditFilter->setCurrentText("*.log");
    Form->HistoryFilter->Remember();
    Form->CheckAllFolders->setChecked(true);
    Form->EditComment->setText("note");
    Form->close();
    TFormFindFiles again;
    EXPECT_EQ(again.EditFilter->currentText(), "*.log");
    EXPECT_EQ(again.EditDirectory->currentText().toStdString(), Dir.Path() + "/");
    EXPECT_TRUE(again.CheckAllFolders->isChecked());
    EXPECT_EQ(again.EditComment->text(), "note");
    EXPECT_EQ(again.HistoryFilter->Items(), (QStringList{"*.txt", "*.log"}));
    EXPECT_TRUE(again.HistoryFilter->IsPinned(0));
    EXPECT_EQ(TFormFindFiles::Current(), &again);
}

TEST_F(TSearchWindow, TheGridsCommandsDeleteOpenAndCompareTheSelection) {
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";
    // Rows by their place in the sorted grid.
    auto select = [&](std::initializer_list<int> rows) {
        std::vector<std::string> names;
        for (int r : rows) names.push_back(Form->Results().Name(r));
        qntest::SelectRows(*Form, names);
    };
    // Compare 2 Files: only with two files selected.
    select({0});
    Form->Compare2Files1->trigger();
    EXPECT_EQ(Form->StatusPanel->text(), "Select 2 files");
    select({0, 1});
    Form->Compare2Files1->trigger();
    TTextDiffMainForm* diff = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TTextDiffMainForm*>(w)) diff = f;
    ASSERT_NE(diff, nullptr);
    EXPECT_TRUE(diff->Compared());
    EXPECT_EQ(diff->ChangeCount(), 1);
    diff->close();

    // Open: the desktop's program for a local file.
    std::vector<std::string> opened;
    Form->OnOpenFile = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    select({2});
    Form->Open1->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{d + "sub/c.txt"});

    // Delete File: asked first; No keeps everything, Yes deletes and the rows go.
    std::vector<std::string> asked;
    bool answer = false;
    Form->OnAsk = [&](const std::string& q) {
        asked.push_back(q);
        return answer;
    };
    select({0, 2});
    Form->DeleteFile1->trigger();
    EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to delete the file(s)?"});
    EXPECT_TRUE(fs::exists(d + "a.txt"));
    answer = true;
    Form->DeleteFile1->trigger();
    EXPECT_FALSE(fs::exists(d + "a.txt"));
    EXPECT_FALSE(fs::exists(d + "sub/c.txt"));
    EXPECT_TRUE(fs::exists(d + "b.txt"));
    EXPECT_EQ(GridNames(), std::vector<std::string>{d + "b.txt"});
    EXPECT_NE(Form->Memo->toPlainText().indexOf("2 files deleted."), -1) << Form->Memo->toPlainText().toStdString();
}

TEST_F(TSearchWindow, CopyCutAndPasteSpeakTheFileManagersClipboard) {
    Form->CheckAllFolders->setChecked(true);  // the folders are rows to paste into
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";
    auto select = [&](const std::string& name) { Select({name}); };
    QApplication::clipboard()->clear();
    EXPECT_FALSE(Form->Paste1->isEnabled());

    // Copy: the forms a file manager takes.
    select(d + "a.txt");
    Form->Copy1->trigger();
    const QMimeData* m = QApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(d + "a.txt"))});
    EXPECT_EQ(m->text().toStdString(), d + "a.txt\n");
    EXPECT_EQ(m->data("x-special/gnome-copied-files").toStdString(), "copy\nfile://" + d + "a.txt");
    EXPECT_TRUE(Form->Paste1->isEnabled());
    // Pasted into the sub folder, and onto its own folder: the next backup.
    select(d + "sub/");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "sub/a.txt"), "alpha needle");
    select(d + "b.txt");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "a Backup (1).txt"), "alpha needle");
    EXPECT_TRUE(fs::exists(d + "a.txt"));

    // A cut from a file manager (text/uri-list with the gnome cut flag) is moved.
    auto* cut = new QMimeData;
    cut->setUrls({QUrl::fromLocalFile(QString::fromStdString(d + "sub/d.log"))});
    cut->setData("x-special/gnome-copied-files", QByteArray("cut\nfile://") + QByteArray::fromStdString(d + "sub/d.log"));
    QApplication::clipboard()->setMimeData(cut);
    select(d + "b.txt");
    Form->Paste1->trigger();
    EXPECT_TRUE(fs::exists(d + "d.log"));
    EXPECT_FALSE(fs::exists(d + "sub/d.log"));
    EXPECT_FALSE(Form->Paste1->isEnabled());  // a cut is pasted once
    // A cut pasted into its own folder stays as it is (no backup name, nothing lost).
    select(d + "b.txt");
    Form->Cut1->trigger();
    select(d + "a.txt");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "b.txt"), "beta");
    EXPECT_FALSE(fs::exists(d + "b Backup (1).txt"));
    // A name that is taken is not replaced.
    select(d + "sub/c.txt");
    Form->Cut1->trigger();
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("application/x-kde-cutselection"), "1");
    qntest::WriteFile(d + "c.txt", "mine");
    select(d + "a.txt");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "c.txt"), "mine");
    EXPECT_TRUE(fs::exists(d + "sub/c.txt"));
    EXPECT_NE(Form->Memo->toPlainText().indexOf("is there already"), -1);
}

TEST_F(TSearchWindow, TouchNewFolderNewFileAndShowContentsOnTheRows) {
    Form->CheckAllFolders->setChecked(true);
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";

    // Touch: the time the touch window gives (a local date and time), or now for 0; a
    // folder is no file to touch. Cancel touches nothing.
    const uint32_t when = PackDosDateTime(2021, 6, 5, 14, 30, 0);
    std::optional<uint32_t> answer = when;
    Form->OnAskTouchTime = [&] { return answer; };
    Select({d + "a.txt", d + "sub/"});
    Form->Touch1->trigger();
    struct stat st {};
    ASSERT_EQ(::stat((d + "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnixFromLocalDosDateTime(when));
    EXPECT_NE(MemoText().find(d + "sub/ not a valid file."), std::string::npos) << MemoText();
    answer = std::nullopt;
    Select({d + "b.txt"});
    const auto before = fs::last_write_time(d + "b.txt");
    Form->Touch1->trigger();
    EXPECT_EQ(fs::last_write_time(d + "b.txt"), before);

    // New Folder: Folder1, then Folder2, in the selected row's folder, each a new row.
    Select({d + "b.txt"});
    EXPECT_EQ(Form->NewFolder(), d + "Folder1/");
    Select({d + "b.txt"});
    EXPECT_EQ(Form->NewFolder(), d + "Folder2/");
    EXPECT_TRUE(fs::is_directory(d + "Folder2"));
    EXPECT_NE(std::find(GridNames().begin(), GridNames().end(), d + "Folder2/"), GridNames().end());
    // New File: the selected file's next backup name, empty; never over a taken name.
    Select({d + "a.txt"});
    EXPECT_EQ(Form->NewFile(), d + "a Backup (1).txt");
    EXPECT_EQ(qntest::ReadFile(d + "a Backup (1).txt"), "");
    Select({d + "a.txt"});
    EXPECT_EQ(Form->NewFile(), d + "a Backup (2).txt");

    // Show File Contents: a zip member is fetched first, then opened.
    ASSERT_EQ(std::system(("cd '" + d + "' && zip -q pack.zip a.txt").c_str()), 0);
    Form->EditFilter->setCurrentText("*");
    Form->EditDirectory->setCurrentText(QString::fromStdString("zip://" + d + "pack.zip/"));
    ASSERT_TRUE(Form->SearchNow());
    std::vector<std::string> opened;
    Form->OnOpenFile = [&](const std::string& f) {
        opened.push_back(f);
        return true;
    };
    Select({"zip://" + d + "pack.zip/a.txt"});
    Form->ShowFileContents1->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(qntest::ReadFile(opened[0]), "alpha needle");
}

TEST_F(TSearchWindow, TheDatabaseTreesFolderCommands) {
    fs::create_directories(Dir / "sub/empty/deeper");
    fs::create_directories(Dir / "sub/inner");
    qntest::WriteFile(Dir / "sub/inner/e.txt", "epsilon");
    Form->CheckAllFolders->setChecked(true);
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";
    std::vector<std::string> messages;
    Form->OnMessage = [&](const std::string& m) { messages.push_back(m); };
    std::vector<std::string> asked;
    Form->OnAsk = [&](const std::string& q) {
        asked.push_back(q);
        return true;
    };

    // A command that needs a listed folder says so on any other node.
    Form->SelectSection("Results");
    Form->Grid->clearSelection();
    Form->FolderSize(false);
    EXPECT_EQ(messages, std::vector<std::string>{"Select an existing directory."});

    // Folder Size: a recursive search of the folder, summed up in the memo.
    Form->SelectSection(d + "sub/");
    Form->FolderSize(false);
    EXPECT_NE(MemoText().find("--- " + d + "sub/*"), std::string::npos) << MemoText();
    EXPECT_NE(MemoText().find("FileCount=3"), std::string::npos) << MemoText();
    // Find Using this directory.
    Form->FindUsingThisDirectory();
    EXPECT_EQ(Form->EditDirectory->currentText().toStdString(), d + "sub/");
    // Display File List with Path and with Info.
    Form->DisplayFileList(false);
    EXPECT_NE(Form->ResultsText().indexOf(QString::fromStdString(d + "sub/c.txt\n")), -1);
    Form->DisplayFileList(true);
    EXPECT_NE(Form->ResultsText().indexOf(QString::fromStdString(d + "sub/c.txt  ")), -1);

    // Add Hour to FileInfo: every record of the section moves by the hours given.
    const std::string infosName = d + "sub/\"FileInfo";
    const TFileInfoRec first = *TFileInfoRec::FromHex(Form->Database().GetSection(infosName)[1]);
    Form->OnInputText = [](const std::string& title, const std::string& prompt, const std::string&) {
        EXPECT_EQ(title, "Time Increment");
        EXPECT_EQ(prompt, "Enter Time Increment");
        return std::optional<std::string>("-3");
    };
    Form->AddHourToFileInfo();
    const TFileInfoRec moved = *TFileInfoRec::FromHex(Form->Database().GetSection(infosName)[1]);
    EXPECT_EQ(moved.UnixSeconds(), first.UnixSeconds() - 3 * 3600);

    // Delete Empty SubDirectories: empty and deeper go, folders with files stay.
    Form->SelectSection(d + "sub/");
    Form->DeleteEmptySubFolders();
    EXPECT_FALSE(fs::exists(d + "sub/empty"));
    EXPECT_TRUE(fs::exists(d + "sub/inner/e.txt"));
    EXPECT_NE(MemoText().find("Deleted 2 folders."), std::string::npos) << MemoText();

    // Delete Folder: what the search listed goes; a file made since keeps its folder.
    qntest::WriteFile(d + "sub/inner/late.txt", "late");
    Form->SelectSection(d + "sub/");
    Form->DeleteFolder();
    EXPECT_FALSE(fs::exists(d + "sub/c.txt"));
    EXPECT_FALSE(fs::exists(d + "sub/inner/e.txt"));
    EXPECT_TRUE(fs::exists(d + "sub/inner/late.txt"));
    EXPECT_NE(MemoText().find("is still there"), std::string::npos) << MemoText();
    fs::remove(d + "sub/inner/late.txt");
    Form->SelectSection(d + "sub/");
    Form->DeleteFolder();
    EXPECT_FALSE(fs::exists(d + "sub"));
    EXPECT_NE(MemoText().find("Deleted directory " + d + "sub/ and all it's contents"), std::string::npos);
    EXPECT_EQ(asked.front(), "Are you sure you want to delete all empty sub-directories?\n" + d + "sub/");
    EXPECT_EQ(asked.back(), "Are you sure you want to delete directory and all it's contents?\n" + d + "sub/");
    EXPECT_TRUE(fs::exists(d + "a.txt"));
}

TEST_F(TSearchWindow, AFolderDroppedOnTheFolderFieldGoesIntoIt) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Dir.Path() + "/sub"))});
    QLineEdit* field = Form->EditDirectory->lineEdit();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    EXPECT_EQ(Form->EditDirectory->currentText().toStdString(), Dir.Path() + "/sub/");
}

TEST_F(TSearchWindow, SplitAndCombineTheProfile) {
    Form->EditDirectory->setCurrentText("/a/||/b/");
    Form->EditFilter->setCurrentText("*.txt");
    Form->CombineProfile();
    EXPECT_EQ(Form->EditFilter->currentText(), "/a/*.txt||/b/*.txt");
    EXPECT_EQ(Form->EditDirectory->currentText(), "");
    Form->SplitProfile();
    EXPECT_EQ(Form->EditDirectory->currentText(), "/a/||/b/");
    EXPECT_EQ(Form->EditFilter->currentText(), "*.txt");
}

TEST_F(TSearchWindow, PastingFoldersCopiesOrMovesTheirTrees) {
    fs::create_directories(Dir / "sub/empty");
    fs::create_directories(Dir / "to");
    Form->CheckAllFolders->setChecked(true);
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    const std::string d = Dir.Path() + "/";
    Select({d + "sub/"});
    Form->Copy1->trigger();
    Select({d + "to/"});
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "to/sub/c.txt"), "gamma needle");
    EXPECT_TRUE(fs::is_directory(d + "to/sub/empty"));
    EXPECT_TRUE(fs::exists(d + "sub/c.txt"));
    // Again: the name is taken, nothing is replaced; into itself is refused.
    qntest::WriteFile(d + "to/sub/c.txt", "mine");
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "to/sub/c.txt"), "mine");
    Select({d + "sub/empty/"});
    Form->Paste1->trigger();
    EXPECT_FALSE(fs::exists(d + "sub/empty/sub"));
    EXPECT_NE(MemoText().find("cannot go into itself"), std::string::npos) << MemoText();
    // Cut: moved.
    Select({d + "sub/"});
    Form->Cut1->trigger();
    fs::remove_all(d + "to/sub");
    Select({d + "to/"});
    Form->Paste1->trigger();
    EXPECT_EQ(qntest::ReadFile(d + "to/sub/d.log"), "delta");
    EXPECT_FALSE(fs::exists(d + "sub"));
}

TEST_F(TSearchWindow, CodemoorRenameAndTouchRunOnARealHistory) {
    // A history: three versions of r.txt, oldest first.
    const std::string d = Dir.Path() + "/hist/";
    const int64_t t0 = 1760000000;
    int n = 0;
    for (const char* name : {"r Backup (1).txt", "r Backup (2).txt", "r Backup (3).txt", "r.txt"}) {
        const std::string path = d + name;
        fs::create_directories(d);
        qntest::WriteFile(path, std::string(2000, 'a') + "version " + std::to_string(n));
        const struct timespec t[2] = {{t0 + n * 86400, 0}, {t0 + n * 86400, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
        ++n;
    }
    Form->EditDirectory->setCurrentText(QString::fromStdString(d));
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    ASSERT_EQ(Form->Results().rowCount(), 4);
    auto all = [&] { Form->Grid->selectAll(); };

    // Difference, Entire List: the older versions become .diff files, the newest stays.
    EXPECT_EQ(Form->RunCodemoor(TFormFindFiles::TCodemoor::Difference, true), 2);
    EXPECT_NE(MemoText().find("2 files differenced."), std::string::npos) << MemoText();
    EXPECT_TRUE(fs::exists(d + "r Backup (1).txt.diff"));
    EXPECT_FALSE(fs::exists(d + "r Backup (1).txt"));
    EXPECT_EQ(Form->Results().rowCount(), 2);  // the rows of the files gone left the grid
    // Undifference on a new search's .diff rows: the versions come back byte for byte.
    ASSERT_TRUE(Form->SearchNow());
    all();
    EXPECT_EQ(Form->RunCodemoor(TFormFindFiles::TCodemoor::Undifference), 2);
    EXPECT_EQ(qntest::ReadFile(d + "r Backup (1).txt"), std::string(2000, 'a') + "version 0");

    // Set Comment: the comment window answers Yes to All once for the whole history.
    ASSERT_TRUE(Form->SearchNow());
    int shown = 0;
    Form->OnExec = [&](QDialog& dialog) {
        ++shown;
        auto* comment = dialog.findChild<QLineEdit*>("EditComment");
        EXPECT_NE(comment, nullptr);
        if (comment) comment->setText("before the rewrite");
        return 10;  // Yes to All
    };
    Select({d + "r Backup (1).txt", d + "r Backup (2).txt", d + "r Backup (3).txt"});
    EXPECT_EQ(Form->RunCodemoor(TFormFindFiles::TCodemoor::SetComment), 3);
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(Form->SearchNow());
    std::map<std::string, std::string> comments;
    for (int r = 0; r < Form->Results().rowCount(); ++r)
        comments[Form->Results().Name(r)] =
            Form->Results().data(Form->Results().index(r, 4), Qt::DisplayRole).toString().toStdString();
    for (const char* backup : {"r Backup (1).txt", "r Backup (2).txt", "r Backup (3).txt"})
        EXPECT_EQ(comments[d + backup], "before the rewrite") << backup;
    EXPECT_EQ(comments[d + "r.txt"], "");

    // Rename Backup as Master: asked; the live file's content is kept as a version first.
    std::vector<std::string> asked;
    Form->OnAsk = [&](const std::string& q) {
        asked.push_back(q);
        return true;
    };
    Select({d + "r Backup (1).txt"});
    Form->RunCodemoor(TFormFindFiles::TCodemoor::RenameAsMaster);
    EXPECT_EQ(asked, std::vector<std::string>{"Rename backup as master?"});
    EXPECT_EQ(qntest::ReadFile(d + "r.txt"), std::string(2000, 'a') + "version 0");
    bool liveKept = false;
    for (const auto& e : fs::directory_iterator(d))
        liveKept |= qntest::ReadFile(e.path()) == std::string(2000, 'a') + "version 3";
    EXPECT_TRUE(liveKept);

    // Rename: the window lists every rename before asking; the renamed rows follow.
    ASSERT_TRUE(Form->SearchNow());
    Select({d + "r.txt"});
    Form->RenameSelected([&](TFormFilenameBatchReplace& rename) {
        rename.EditSource->setText("r\\.txt$");
        rename.EditDest->setText("report.txt");
        rename.OnAsk = [&](const std::string&) {
            EXPECT_EQ(rename.CurrentPlan().Pairs.size(), 1u);
            return TRenameAnswer::Yes;
        };
        rename.Ok();
    });
    EXPECT_TRUE(fs::exists(d + "report.txt"));
    EXPECT_FALSE(fs::exists(d + "r.txt"));
    EXPECT_EQ(Form->SelectedLocations(), std::vector<std::string>{d + "report.txt"});

    // Touch through the touch window: "Use Time = Now".
    Form->OnExec = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &Form->TouchForm());
        Form->TouchForm().ButtonUseNow->click();
        return dialog.result();
    };
    Form->Touch1->trigger();
    struct stat st {};
    ASSERT_EQ(::stat((d + "report.txt").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, t0 + 10 * 86400);
}

TEST_F(TSearchWindow, FtpAccountsAreAddedConnectedEditedAndDeleted) {
    qntest::TPyFtpServer server;
    QN_REQUIRE_FTP_SERVER(server);
    // New: the "FTP Login" dialog, filled as a user would.
    std::string typedUser = server.User();
    Form->OnExec = [&](QDialog& dialog) {
        auto* login = qobject_cast<TFormFtpLogin*>(&dialog);
        EXPECT_NE(login, nullptr);
        if (!login) return int(QDialog::Rejected);
        EXPECT_EQ(login->windowTitle(), "FTP Login");
        // A refusal is shown in the dialog: answer it with Cancel, not the same again.
        EXPECT_TRUE(login->ErrorText().isEmpty()) << login->ErrorText().toStdString();
        if (!login->ErrorText().isEmpty()) return int(QDialog::Rejected);
        login->EditServer->setText(QString::fromStdString(server.Host()));
        login->EditUserName->setText(QString::fromStdString(typedUser));
        login->EditPassword->setText(QString::fromStdString(server.Password()));
        return int(QDialog::Accepted);
    };
    const std::string key = server.Host() + ":" + server.User();
    EXPECT_EQ(Form->EditFtpAccount(true), key);
    ASSERT_EQ(Form->FtpAccounts->rowCount(), 1);
    EXPECT_EQ(Form->FtpAccounts->item(0, 1)->text().toStdString(), server.Host());
    EXPECT_EQ(Form->SelectedFtpAccount(), key);

    // Connect FTP1: the engine's first client logs in with the stored site.
    Form->Engine().FtpClient(1).Port = std::to_string(server.Port());
    ASSERT_TRUE(Form->ConnectFtpAccount(0)) << MemoText();
    EXPECT_NE(MemoText().find("FTP1 connected to " + server.Host()), std::string::npos) << MemoText();
    // Connect FTP2: the engine's second client, the first one staying connected.
    Form->Engine().FtpClient(2).Port = std::to_string(server.Port());
    ASSERT_TRUE(Form->ConnectFtpAccount(1)) << MemoText();
    EXPECT_TRUE(Form->Engine().FtpClient(2).IsConnected());
    EXPECT_TRUE(Form->Engine().FtpClient(1).IsConnected());
    qntest::WriteFile(fs::path(server.Root()) / "remote.txt", "far away");
    Form->EditDirectory->setCurrentText(QString::fromStdString(server.Url("/")));
    Form->EditFilter->setCurrentText("*.txt");
    ASSERT_TRUE(Form->SearchNow());
    EXPECT_EQ(Form->Results().rowCount(), 1) << MemoText();

    // Edit: another user name moves the site to its new key.
    typedUser = "someone";
    EXPECT_EQ(Form->EditFtpAccount(false), server.Host() + ":someone");
    ASSERT_EQ(Form->FtpAccounts->rowCount(), 1);
    // Delete: asked, with the question as it stands.
    std::vector<std::string> asked;
    Form->OnAsk = [&](const std::string& q) {
        asked.push_back(q);
        return true;
    };
    Form->DeleteFtpAccount();
    EXPECT_EQ(asked, std::vector<std::string>{"Do you want to detete FTP account " + server.Host() + ":someone"});
    EXPECT_EQ(Form->FtpAccounts->rowCount(), 0);
}

TEST(ResultsModel, SortsByEachColumnEitherWayTiesInTheirOrder) {
    TQNStringList names, infos, comments;
    auto add = [&](const char* name, int64_t size, int64_t seconds, const char* comment) {
        TFileInfoRec info;
        info.Size = size;
        info.Time = DosDateTimeFromUnix(seconds);
        names.Add(name);
        infos.Add(info.ToHex());
        comments.Add(comment);
    };
    add("/b/Beta.txt", 20, 1700000000, "x");
    add("/a/alpha.txt", 10, 1700000100, "");
    add("/c/gamma.txt", 20, 1600000000, "Note");
    add("/a/ALPHA2.txt", 5, 1700000000, "note");
    const struct {
        int Column;
        Qt::SortOrder Order;
        std::vector<std::string> Expected;
    } cases[] = {
        {0, Qt::AscendingOrder, {"/a/alpha.txt", "/a/ALPHA2.txt", "/b/Beta.txt", "/c/gamma.txt"}},
        {0, Qt::DescendingOrder, {"/c/gamma.txt", "/b/Beta.txt", "/a/ALPHA2.txt", "/a/alpha.txt"}},
        {1, Qt::AscendingOrder, {"/c/gamma.txt", "/b/Beta.txt", "/a/ALPHA2.txt", "/a/alpha.txt"}},
        {2, Qt::DescendingOrder, {"/b/Beta.txt", "/c/gamma.txt", "/a/alpha.txt", "/a/ALPHA2.txt"}},
        {4, Qt::AscendingOrder, {"/a/alpha.txt", "/c/gamma.txt", "/a/ALPHA2.txt", "/b/Beta.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Column);
        TResultsModel model;
        model.Assign(names, &infos, &comments);
        model.sort(c.Column, c.Order);
        std::vector<std::string> got;
        for (int r = 0; r < model.rowCount(); ++r) got.push_back(model.Name(r));
        EXPECT_EQ(got, c.Expected);
    }
}

TEST_F(TSearchWindow, FindStrandedBackupsProposesTheFileOfThatNameAmongTheResults) {
    // r.txt moved from old/ to new/; its versions stayed behind in old/.
    const std::string d = Dir.Path() + "/";
    fs::create_directories(d + "old");
    fs::create_directories(d + "new");
    const int64_t t0 = 1760000000;
    int n = 0;
    for (const char* name : {"old/r Backup (1).txt", "old/r Backup (2).txt", "new/r.txt"}) {
        qntest::WriteFile(d + name, "version " + std::to_string(n));
        const struct timespec t[2] = {{t0 + n * 86400, 0}, {t0 + n * 86400, 0}};
        ::utimensat(AT_FDCWD, (d + name).c_str(), t, 0);
        ++n;
    }
    Form->EditFilter->setCurrentText("*");
    ASSERT_TRUE(Form->SearchNow());
    std::string proposed;
    Form->OnExec = [&](QDialog& dialog) {
        auto* stranded = qobject_cast<TFormStrandedBackup*>(&dialog);
        EXPECT_NE(stranded, nullptr);
        if (!stranded) return int(QDialog::Rejected);
        proposed = stranded->EditBrowse->text().toStdString();
        return int(TFormStrandedBackup::ResultYes);
    };
    Select({d + "old/r Backup (1).txt"});
    EXPECT_EQ(Form->RunCodemoor(TFormFindFiles::TCodemoor::FindStranded), 1) << MemoText();
    EXPECT_EQ(proposed, d + "new/r.txt");
    EXPECT_FALSE(fs::exists(d + "old/r Backup (1).txt"));
    EXPECT_FALSE(fs::exists(d + "old/r Backup (2).txt"));
    EXPECT_EQ(qntest::ReadFile(d + "new/r.txt"), "version 2");
}

TEST_F(TSearchWindow, HelpPagesAndTheRegularExpressionTool) {
    std::vector<std::string> opened;
    Form->OnOpenUrl = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    Form->OpenHelp("seekmoor.md", "");
    Form->OpenHelp("shared.md", "regular-expressions");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].starts_with("file://") && opened[0].ends_with("/seekmoor.md")) << opened[0];
    EXPECT_TRUE(opened[1].ends_with("/shared.md#regular-expressions")) << opened[1];
    // Without a browser the status line says where the page is.
    Form->OnOpenUrl = [](const std::string&) { return false; };
    Form->OpenHelp("seekmoor.md", "");
    EXPECT_TRUE(Form->StatusPanel->text().contains("seekmoor.md"));

    const struct {
        const char* Pattern;
        const char* Template;
        bool Compiles;
        int Matches;
        const char* FirstGroup;
        const char* Replaced;
    } cases[] = {
        {"(\\w+)\\.txt", "[$1]", true, 2, "$1 a", "[a] and [bb]"},
        {"x*", "", true, 0, "", ""},
        {"(unclosed", "", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pattern);
        TFormRegExprTool tool;
        tool.EditPattern->setText(c.Pattern);
        tool.EditText->setPlainText("a.txt and bb.txt");
        tool.EditTemplate->setText(c.Template);
        EXPECT_EQ(tool.Run(), c.Compiles);
        if (!c.Compiles) {
            EXPECT_TRUE(tool.LabelStatus->text().startsWith("The pattern cannot be used: "));
            continue;
        }
        if (c.Matches > 0) {
            EXPECT_EQ(tool.Matches->topLevelItemCount(), c.Matches);
            EXPECT_EQ(tool.Matches->topLevelItem(0)->child(0)->text(0).toStdString(), c.FirstGroup);
            EXPECT_EQ(tool.Matches->topLevelItem(1)->text(1), "11");  // bb.txt starts at byte 11
        }
        EXPECT_EQ(tool.EditReplaced->toPlainText().toStdString(), c.Replaced);
    }
}

}  // namespace
