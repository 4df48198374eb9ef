// The search window's commands on its results and on its search database: touch, new
// folder and file, show and open, sorting, the folder commands of the database tree, and
// the File/Profile field's split and combine.
#include "search/forms/FindFilesForm.h"

#include "common/DateUtils.h"
#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/Streams.h"
#include "common/SysUtils.h"
#include "locations/BackupFileParts.h"
#include "locations/DirectoryParts.h"
#include "search/forms/RegExprTool.h"
#include "ui/LogMemo.h"
#include "ui/QNHints.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

const int64_t LargeDownload = 1024 * 1024;

std::string FirstFolderOf(const QString& field) {
    std::string first = field.toStdString();
    first = first.substr(0, first.find("||"));
    if (!first.empty() && !first.ends_with('/')) first += '/';
    return first;
}

}  // namespace

// --- The rows --------------------------------------------------------------------------------

int TResultsModel::InsertRow(int row, const std::string& name, const TFileInfoRec& info) {
    const int at = row < 0 || row >= int(FRows.size()) ? int(FRows.size()) : row + 1;
    beginInsertRows({}, at, at);
    FRows.insert(FRows.begin() + at, TRow{name, {}, info});
    endInsertRows();
    return at;
}

void TResultsModel::UpdateInfo(const std::string& name, const TFileInfoRec& info) {
    for (size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Name != name) continue;
        FRows[i].Info = info;
        emit dataChanged(index(int(i), 1), index(int(i), 3));
    }
}

// --- Menus -----------------------------------------------------------------------------------

void TFormFindFiles::BuildMenus() {
    auto add = [this](QMenu* menu, const char* caption, auto slot, QKeySequence keys = {}) {
        QAction* a = menu->addAction(caption, this, slot);
        a->setObjectName(QString(caption).remove(' ').remove('(').remove(')') + "1");
        if (!keys.isEmpty()) a->setShortcut(keys);
        return a;
    };
    GridMenu = new QMenu(this);
    Copy1 = add(GridMenu, "Copy", [this] { CopySelected(false); }, QKeySequence(Qt::CTRL | Qt::Key_C));
    Cut1 = add(GridMenu, "Cut", [this] { CopySelected(true); }, QKeySequence(Qt::CTRL | Qt::Key_X));
    Paste1 = add(GridMenu, "Paste", [this] { PasteIntoSelected(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
    Paste1->setEnabled(ClipboardHasFiles());
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { Paste1->setEnabled(ClipboardHasFiles()); });
    GridMenu->addSeparator();
    NewFolder1 = add(GridMenu, "New Folder", [this] { NewFolder(); });
    NewFile1 = add(GridMenu, "New File", [this] { NewFile(); });
    DeleteFile1 = add(GridMenu, "Delete File", [this] { DeleteSelected(); }, QKeySequence(Qt::CTRL | Qt::Key_Delete));
    Touch1 = add(GridMenu, "Touch", [this] { TouchSelected(); }, QKeySequence(Qt::CTRL | Qt::Key_T));
    GridMenu->addSeparator();
    ShowFileContents1 =
        add(GridMenu, "Show File Contents", [this] { ShowFileContents(); }, QKeySequence(Qt::CTRL | Qt::Key_S));
    Open1 = add(GridMenu, "Open", [this] { OpenSelected(); }, QKeySequence(Qt::CTRL | Qt::Key_O));
    SortAlpha1 = add(GridMenu, "Sort (Alphabetically)", [this] { SortResults(); },
                     QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    Compare2Files1 = add(GridMenu, "Compare 2 Files", [this] { CompareSelected(); }, QKeySequence(Qt::ALT | Qt::Key_C));
    FindDirectoryInDatabase1 = add(GridMenu, "Find Directory in Database", [this] { FindDirectoryInDatabase(); });
    GridMenu->addSeparator();
    BuildCodemoorMenu();
    for (QAction* a : GridMenu->actions()) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Grid->addAction(a);
    }
    Grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid, &QTableView::customContextMenuRequested, this,
            [this](const QPoint& p) { GridMenu->popup(Grid->viewport()->mapToGlobal(p)); });
    connect(Grid, &QTableView::doubleClicked, this, [this] { OpenSelected(); });

    TreeMenu = new QMenu(this);
    add(TreeMenu, "Sort", [this] { SortSection(); });
    add(TreeMenu, "Show Database", [this] { ShowWholeDatabase(); });
    add(TreeMenu, "Display File List with Path", [this] { DisplayFileList(false); });
    add(TreeMenu, "Display File List with Info", [this] { DisplayFileList(true); });
    QMenu* size = TreeMenu->addMenu("Folder Size");
    add(size, "Single Directory", [this] { FolderSize(false); });
    add(size, "Directory List", [this] { FolderSize(true); });
    add(TreeMenu, "Delete Folder", [this] { DeleteFolder(); });
    add(TreeMenu, "Delete Empty SubDirectories", [this] { DeleteEmptySubFolders(); });
    add(TreeMenu, "Find Using this directory", [this] { FindUsingThisDirectory(); });
    AddHourToFileInfo1 = add(TreeMenu, "Add Hour to FileInfo", [this] { AddHourToFileInfo(); });
    AddHourToFileInfo1->setVisible(false);
    DatabaseTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DatabaseTree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The commands work on the node clicked, never on one selected before.
        QTreeWidgetItem* item = DatabaseTree->itemAt(p);
        if (!item) return;
        DatabaseTree->setCurrentItem(item);
        TreeMenu->popup(DatabaseTree->viewport()->mapToGlobal(p));
    });

    FilterMenu = new QMenu(this);
    add(FilterMenu, "Split Profile into Folder and Filter", [this] { SplitProfile(); });
    add(FilterMenu, "Combine Folder and Filter into Single Profile", [this] { CombineProfile(); });
    EditFilter->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditFilter->lineEdit(), &QLineEdit::customContextMenuRequested, this,
            [this](const QPoint& p) { FilterMenu->popup(EditFilter->lineEdit()->mapToGlobal(p)); });
    auto* folderMenu = new QMenu(this);
    add(folderMenu, "Find Directory in Database", [this] { FindDirectoryInDatabase(); });
    EditDirectory->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditDirectory->lineEdit(), &QLineEdit::customContextMenuRequested, this,
            [this, folderMenu](const QPoint& p) { folderMenu->popup(EditDirectory->lineEdit()->mapToGlobal(p)); });

    QMenu* file = menuBar()->addMenu("&File");
    add(file, "Exit", [this] { close(); }, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
    QMenu* help = menuBar()->addMenu("&Help");
    // F1 is the frame's key: it opens the help of the window that is active (this page).
    add(help, "Item Help Video", [this] { OpenHelp("seekmoor.md", ""); });
    add(help, "Updated Online Help/Videos", [this] { OpenHelp("quennick-suite.md", ""); },
        QKeySequence(Qt::CTRL | Qt::Key_F1));
    add(help, "Regular Expression Help", [this] { OpenHelp("shared.md", "regular-expressions"); });
    add(help, "Regular Expression Tool", [this] {
        auto* tool = new TFormRegExprTool(this);
        tool->setAttribute(Qt::WA_DeleteOnClose);
        tool->EditPattern->setText(EditFileNameRegExpr->currentText());
        tool->show();
    });
    help->addSeparator();
    add(help, "Latest Download...", [this] {
        if (OnLatestDownload) OnLatestDownload();
    });
    add(help, "About...", [this] {
        if (OnAbout) OnAbout();
    });
    // A folder dragged onto the Folder field goes into it; a double-click on the field shows
    // its folder's node.
    EditDirectory->lineEdit()->installEventFilter(this);
    EditDirectory->lineEdit()->setAcceptDrops(true);
    // Several search windows live in one frame: each one's keys work where its focus is.
    for (QMenu* menu : {file, help})
        for (QAction* a : menu->actions()) a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto* debug = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D), this);
    debug->setContext(Qt::WidgetWithChildrenShortcut);
    connect(debug, &QShortcut::activated, this, [this] { ToggleDebug(); });
}

bool TFormFindFiles::eventFilter(QObject* watched, QEvent* event) {
    if (watched != EditDirectory->lineEdit()) return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            if (!e->mimeData()->hasUrls()) break;
            e->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QList<QUrl> urls = e->mimeData()->urls();
            if (urls.isEmpty() || !urls.first().isLocalFile()) break;
            QString path = urls.first().toLocalFile();
            if (QFileInfo(path).isDir() && !path.endsWith('/')) path += '/';
            EditDirectory->setCurrentText(path);
            e->acceptProposedAction();
            return true;
        }
        case QEvent::MouseButtonDblClick: FindDirectoryInDatabase(); return true;
        default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormFindFiles::OpenHelp(const std::string& page, const std::string& anchor) {
    QUrl url(QString::fromStdString(HelpPageURL(page)));
    if (!anchor.empty()) url.setFragment(QString::fromStdString(anchor));
    if (OnOpenUrl(url.toString().toStdString())) return;
    SetStatusText("No web browser could be started to show the help; the page is " +
                  url.toString(QUrl::PreferLocalFile).toStdString());
}

// --- The rows' commands ----------------------------------------------------------------------

void TFormFindFiles::Say(const std::string& text) { FEngine->ShowStatus(text, llProgress, true); }

void TFormFindFiles::TouchSelected() {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.empty() || FSearching || !OnAskTouchTime) return;
    const std::optional<uint32_t> time = OnAskTouchTime();
    if (!time) return;
    TBusy busy(*this);
    for (const std::string& location : chosen) {
        if (!FEngine->Continue()) break;
        TFileInfoRec info;
        const bool found = FEngine->FindOne(location, info);
        auto parts = CreateParts(FEngine.get(), location);
        if (!found || info.IsFolder() || !parts->SetDate(*time)) {
            Memo->AddLine(location + " not a valid file.");
            continue;
        }
        FEngine->ShowStatus("Touched " + location, llProgress, true);
        if (FEngine->FindOne(location, info)) FResults.UpdateInfo(location, info);
    }
}

std::string TFormFindFiles::NewFolder() {
    const std::vector<std::string> chosen = SelectedLocations();
    const std::string base = chosen.empty() ? FirstFolderOf(EditDirectory->currentText()) : FolderOfLine(chosen.front());
    if (base.empty() || FSearching) return {};
    std::string folder;
    for (int k = 1; k < 100000; ++k) {
        folder = base + "Folder" + std::to_string(k) + "/";
        if (!FEngine->EntryExists(folder)) break;
    }
    try {
        CreateParts(FEngine.get(), folder)->ForceContainerToExist();
    } catch (const std::exception& e) {
        Memo->AddLine("The folder " + folder + " cannot be made: " + e.what());
        return {};
    }
    TFileInfoRec info;
    FEngine->FindOne(folder, info);
    Say(folder + " created.");
    const QModelIndexList rows = Grid->selectionModel()->selectedRows();
    const int at = FResults.InsertRow(rows.isEmpty() ? -1 : rows.last().row(), folder, info);
    Grid->selectRow(at);
    return folder;
}

std::string TFormFindFiles::NewFile() {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.empty() || chosen.front().ends_with('/')) {
        SetStatusText("Select a file.");
        return {};
    }
    if (FSearching) return {};
    FEngine->Resume();
    TBackupFileParts parts(FEngine.get());
    parts.SetLocation(chosen.front());
    const std::string location = parts.GetBackupName(true);
    TFileInfoRec info;
    info.Time = DosDateTimeFromUnix(std::time(nullptr));
    info.Attributes = faArchive;
    try {
        TMemoryStream empty;
        auto made = CreateParts(FEngine.get(), location);
        if (FEngine->EntryExists(location) || !made->WriteFromStream(empty, info))
            throw std::runtime_error("it could not be written");
    } catch (const std::exception& e) {
        Memo->AddLine("The file " + location + " cannot be made: " + e.what());
        return {};
    }
    FEngine->FindOne(location, info);
    Say(location + " created.");
    const int at = FResults.InsertRow(Grid->selectionModel()->selectedRows().last().row(), location, info);
    Grid->selectRow(at);
    return location;
}

std::string TFormFindFiles::LocalFileFor(const std::string& location) {
    if (IsLocalAbsolutePath(location)) return location;
    TFileInfoRec info;
    if (!FEngine->FindOne(location, info) || info.IsFolder()) {
        SetStatusText(location + " is no file that can be fetched.");
        return {};
    }
    if (info.Size > LargeDownload &&
        !OnAsk("Will need to download the file.  It's large " + Trim(FormatSize(info.Size)) +
               ".  Do you wish to continue?"))
        return {};
    const std::string name = location.substr(location.find_last_of("/\\") + 1);
    const std::string local = FEngine->TempFolder() + "/" + name;
    TCopyResult result;
    try {
        FEngine->Resume();
        FEngine->CopyLocation(location, local, result, 0, info);
    } catch (const std::exception& e) {
        Memo->AddLine("Could not fetch " + location + ": " + e.what());
        return {};
    }
    if (result.Files == 0) {
        Memo->AddLine("Could not fetch " + location + ".");
        return {};
    }
    return local;
}

void TFormFindFiles::OpenSelected() {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.empty() || FSearching) return;
    const std::string file = LocalFileFor(chosen.front());
    if (!file.empty() && !OnOpenFile(file)) SetStatusText("No program could be started for " + file);
}

void TFormFindFiles::ShowFileContents() { OpenSelected(); }

void TFormFindFiles::SortResults() { FResults.sort(0, Qt::AscendingOrder); }

void TFormFindFiles::FindDirectoryInDatabase() { SelectSection(FirstFolderOf(EditDirectory->currentText())); }

// --- The database tree's commands ------------------------------------------------------------

std::string TFormFindFiles::SelectedSection() const {
    const QTreeWidgetItem* item = DatabaseTree->currentItem();
    return item ? item->text(0).toStdString() : std::string();
}

void TFormFindFiles::SelectSection(const std::string& section) {
    const QList<QTreeWidgetItem*> found = DatabaseTree->findItems(QString::fromStdString(section), Qt::MatchExactly);
    if (found.isEmpty()) {
        SetStatusText(section + " is not in the search database.");
        return;
    }
    DatabaseTree->setCurrentItem(found.first());
    DatabaseTree->scrollToItem(found.first());
}

std::string TFormFindFiles::SelectedListedFolder() {
    const std::string folder = SelectedSection();
    if (!folder.ends_with('/') || !FDatabase.FindSection(folder)) {
        OnMessage("Select an existing directory.");
        return {};
    }
    return folder;
}

void TFormFindFiles::SortSection() {
    const std::string section = SelectedSection();
    SortResultSection(FDatabase, section);
    ShowSection(section);
}

void TFormFindFiles::ShowWholeDatabase() {
    SetText(FDatabase.Text());
    Pages->setCurrentWidget(TextResults);
}

void TFormFindFiles::DisplayFileList(bool withInfo) {
    const std::string section = SelectedSection();
    const TQNStringList* names = FDatabase.FindSection(section);
    if (!names) return;
    const TQNStringList* infos = FDatabase.FindSection(section + "\"FileInfo");
    const std::string prefix = section.ends_with('/') ? section : std::string();
    std::string text;
    for (int i = 0; i < names->Count(); ++i) {
        text += prefix + (*names)[i];
        if (withInfo && infos && i < infos->Count())
            if (auto info = TFileInfoRec::FromHex((*infos)[i])) text += "  " + FormatInfo(*info);
        text += "\n";
    }
    SetText(std::move(text));
    Pages->setCurrentWidget(TextResults);
}

void TFormFindFiles::AddSummary(const std::string& title, const std::string& resultName) {
    const TQNStringList& stats = FDatabase.GetSection(resultName + "\"Stats");
    Memo->AddLine("--- " + title + " ---------------------------------");
    Memo->AddLine("SubFolderCount=" + stats.Values("FolderCount"));
    Memo->AddLine("FileSizeTotal=" + FormatSize(TryStrToInt64(stats.Values("FileSizeTotal")).value_or(0)));
    Memo->AddLine("FileCount=" + stats.Values("FileCount"));
}

void TFormFindFiles::FolderSize(bool directoryList) {
    const std::string folder = SelectedListedFolder();
    if (folder.empty() || FSearching) return;
    std::vector<std::string> folders;
    if (directoryList) {
        const TQNStringList& names = FDatabase.GetSection(folder);
        for (int i = 0; i < names.Count(); ++i)
            if (names[i].ends_with('/') && names[i] != "./") folders.push_back(folder + names[i]);
    } else {
        folders.push_back(folder);
    }
    const std::string masks = EditFilter->currentText().toStdString();
    TBusy busy(*this);
    try {
        for (const std::string& f : folders) {
            if (!FEngine->Continue()) break;
            FEngine->FindFiles(masks, f, false, nullptr, "TempSearchResults", "", "", &FDatabase,
                               uint8_t(Flags() | fsRecurse));
            AddSummary(f + masks, "TempSearchResults");
        }
    } catch (const std::exception& e) {
        Memo->AddLine(std::string("The folder size cannot be taken: ") + e.what());
    }
}

void TFormFindFiles::LogDeleteCounts(const char* prefix, const TCopyResult& result, double seconds, int items) {
    if (!VerboseLog) return;
    Memo->AddLine(std::string(prefix) + " files=" + std::to_string(result.Files) + "; " + prefix +
                  " folders=" + std::to_string(result.CreatedFolders) +
                  "; Time (seconds)=" + QString::number(seconds, 'f', 3).toStdString() +
                  "; Average=" + QString::number(items > 0 ? seconds / items : 0.0, 'f', 6).toStdString());
}

void TFormFindFiles::DeleteFolder() {
    if (FSearching) return;
    const std::string folder = SelectedListedFolder();
    // The question names the folder: nothing is deleted that the user has not seen named.
    if (folder.empty() || !OnAsk("Are you sure you want to delete directory and all it's contents?\n" + folder))
        return;
    const auto started = std::chrono::steady_clock::now();
    TCopyResult result;
    bool gone = false;
    {
        TBusy busy(*this);
        gone = FEngine->DeleteListedFolder(FDatabase, folder, result);
    }
    if (gone)
        Say("Deleted directory " + folder + " and all it's contents");
    else
        Memo->AddLine("The directory " + folder +
                      " is still there: it holds entries the search has not listed, or they could not be deleted.");
    LogDeleteCounts("Delete", result,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                    result.Files + result.CreatedFolders);
    ShowDatabase();
}

void TFormFindFiles::DeleteEmptySubFolders() {
    if (FSearching) return;
    const std::string folder = SelectedListedFolder();
    if (folder.empty() || !OnAsk("Are you sure you want to delete all empty sub-directories?\n" + folder)) return;
    FEngine->Resume();
    int count = 0;
    try {
        count = CreateParts(FEngine.get(), folder)->RemoveEmptyFolders(&FDatabase, true);
    } catch (const std::exception& e) {
        Memo->AddLine("Empty folders of " + folder + " cannot be deleted: " + e.what());
        return;
    }
    Say("Deleted " + std::to_string(count) + " folders.");
}

void TFormFindFiles::FindUsingThisDirectory() {
    std::string folder = SelectedSection();
    if (!folder.ends_with('/')) {
        const std::vector<std::string> chosen = SelectedLocations();
        folder = chosen.empty() ? std::string() : FolderOfLine(chosen.front());
    }
    if (folder.empty()) {
        OnMessage("Select a directory.");
        return;
    }
    EditDirectory->setCurrentText(QString::fromStdString(folder));
}

void TFormFindFiles::AddHourToFileInfo() {
    std::string section = SelectedSection();
    if (!section.ends_with("\"FileInfo") && FDatabase.FindSection(section + "\"FileInfo")) section += "\"FileInfo";
    TQNStringList* infos = section.ends_with("\"FileInfo") ? FDatabase.FindSection(section) : nullptr;
    if (!infos) {
        OnMessage("Select a FileInfo section.");
        return;
    }
    const std::optional<std::string> answer = OnInputText("Time Increment", "Enter Time Increment", "1");
    if (!answer) return;
    const std::optional<int64_t> hours = TryStrToInt64(Trim(*answer));
    if (!hours || *hours < -876000 || *hours > 876000) {
        OnMessage("\"" + *answer + "\" is not a number of hours.");
        return;
    }
    AddHoursToRecords(*infos, *hours);
    const std::string base = section.substr(0, section.size() - std::string("\"FileInfo").size());
    ShowSection(base);
}

// --- The File/Profile field ------------------------------------------------------------------

void TFormFindFiles::CombineProfile() {
    const std::string combined =
        FEngine->CombineFoldersAndMasks(EditDirectory->currentText().toStdString(), EditFilter->currentText().toStdString());
    EditFilter->setCurrentText(QString::fromStdString(combined));
    EditDirectory->setCurrentText("");
}

void TFormFindFiles::SplitProfile() {
    const auto [folders, masks] = TFindFiles::SplitFoldersAndMasks(EditFilter->currentText().toStdString());
    EditDirectory->setCurrentText(QString::fromStdString(folders));
    EditFilter->setCurrentText(QString::fromStdString(masks));
}

void TFormFindFiles::ToggleDebug() {
    VerboseLog = !VerboseLog;
    AddHourToFileInfo1->setVisible(true);
    Memo->AddLine(std::string("Verbose log ") + (VerboseLog ? "on." : "off."));
}
