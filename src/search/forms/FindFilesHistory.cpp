// The search window's backup-history commands ("Codemoor") and batch rename: the history
// engine runs on the selected rows (or on all of them), its questions answered by the
// history dialogs, its counts logged.
#include "search/forms/FindFilesForm.h"

#include "common/EngineContract.h"
#include "diff/DiffMgr.h"
#include "locations/BackupFileParts.h"
#include "sync/BatchRename.h"
#include "sync/forms/FilenameBatchReplaceForm.h"
#include "sync/forms/HistoryDialogs.h"
#include "ui/LogMemo.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTableView>

#include <algorithm>
#include <map>
#include <set>

// --- The rows --------------------------------------------------------------------------------

void TResultsModel::RenameRow(const std::string& from, const std::string& to) {
    // Every row whose name equals from is renamed, not only the first. Each change signals column
    // 0 of that row alone.
    for (size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Name != from) continue;
        FRows[i].Name = to;
        emit dataChanged(index(int(i), 0), index(int(i), 0));
    }
}

// The whole filter runs inside one model reset. Rows the lookup cannot find are dropped, the
// others get fresh info, and kept rows stay in their order. Moving rows out of FRows is fine
// because FRows is replaced right after.
void TResultsModel::Refresh(const std::function<std::optional<TFileInfoRec>(const std::string& name)>& lookup) {
    beginResetModel();
    std::vector<TRow> kept;
    kept.reserve(FRows.size());
    for (TRow& r : FRows) {
        if (const std::optional<TFileInfoRec> info = lookup(r.Name)) {
            r.Info = *info;
            kept.push_back(std::move(r));
        }
    }
    FRows = std::move(kept);
    endResetModel();
}

// A row named in names ranks by its index, and any other row ranks after all of them. stable_sort
// keeps equal ranks in their old order. Example: names {b, a} with rows a, c, b gives b, a, c.
// emplace keeps the first index of a duplicated name.
void TResultsModel::OrderBy(const std::vector<std::string>& names) {
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < names.size(); ++i) rank.emplace(names[i], i);
    beginResetModel();
    std::stable_sort(FRows.begin(), FRows.end(), [&](const TRow& a, const TRow& b) {
        const auto ra = rank.find(a.Name), rb = rank.find(b.Name);
        const size_t ka = ra == rank.end() ? names.size() : ra->second;
        const size_t kb = rb == rank.end() ? names.size() : rb->second;
        return ka < kb;
    });
    endResetModel();
}

// --- The window ------------------------------------------------------------------------------

void TFormFindFiles::BuildCodemoorMenu() {
    // The diff manager works on the window's engine. Each history dialog is parented to the
    // window.
    FDiffMgr = std::make_unique<TDiffMgr>(*FEngine);
    FormComment = new TFormComment(this);
    FormStranded = new TFormStrandedBackup(this, FEngine.get());
    FormTouch = new TFormTouch(this);
    FormCancel = new TFormCancel(this);
    FormPastImage = new TFormPastImage(this);
    // Cancel reaches the engine while a command runs, because TBusy pumps the window's events.
    FormCancel->OnCancel = [this] { FEngine->Cancel(); };
    // Above every other window while a command runs (the Past File Image window too), and
    // the only one that takes input meanwhile.
    FormCancel->setWindowModality(Qt::ApplicationModal);
    // The default comment stored here is what the Set Comment command applies.
    FormComment->OnSetDefaultComment = [this](const std::string& comment) { DefaultComment = comment; };
    FHistoryPrompter = std::make_unique<THistoryPrompterForms>(*FormComment, *FormStranded, this);
    FHistoryPrompter->OnExec = [this](QDialog& d) { return OnExec(d); };
    FDiffMgr->SetPrompter(FHistoryPrompter.get());
    // A stranded history's likely master: a file of the same name among the results.
    FHistoryPrompter->OnProposeMaster = [this](std::string& master) {
        // The name is the text after the last '/'. rfind's npos plus one is 0, so a master with no
        // '/' gives its whole text. Example: master "/old/a.txt" and row "/new/a.txt" matches; the
        // first existing match in result order wins, and master stays unchanged when none matches.
        const std::string name = master.substr(master.rfind('/') + 1);
        for (int r = 0; r < FResults.rowCount(); ++r) {
            const std::string& row = FResults.Name(r);
            if (row != master && row.size() > name.size() && row.ends_with("/" + name) && FEngine->EntryExists(row)) {
                master = row;
                return;
            }
        }
    };
    // Every dialog of the window runs through OnExec, so replacing this one callback changes how
    // all of them are shown.
    OnExec = [](QDialog& d) { return d.exec(); };
    // nullopt when the touch dialog is not accepted.
    OnAskTouchTime = [this]() -> std::optional<uint32_t> {
        if (OnExec(*FormTouch) != QDialog::Accepted) return std::nullopt;
        return FormTouch->Chosen();
    };

    Rename1 = GridMenu->addAction("Rename", this, [this] { RenameSelected(); });
    CodemoorMenu = GridMenu->addMenu("Codemoor");
    // Each menu item calls RunCodemoor with its command. entire false means the selected rows, and
    // true means every result row.
    auto add = [this](QMenu* menu, const char* caption, TCodemoor command, bool entire = false) {
        return menu->addAction(caption, this, [this, command, entire] { RunCodemoor(command, entire); });
    };
    add(CodemoorMenu, "Sort (for Codemoor Backup Files)", TCodemoor::Sort);
    QMenu* diff = CodemoorMenu->addMenu("Difference");
    add(diff, "Selected Files", TCodemoor::Difference);
    add(diff, "Entire List", TCodemoor::Difference, true);
    add(diff, "File and Relatives", TCodemoor::DifferenceRelatives);
    QMenu* undiff = CodemoorMenu->addMenu("Undifference");
    add(undiff, "Selected Files", TCodemoor::Undifference);
    add(undiff, "Entire List", TCodemoor::Undifference, true);
    QMenu* zip = CodemoorMenu->addMenu("Zip Backup");
    add(zip, "Selected Files", TCodemoor::ZipBackup);
    add(zip, "File and Relatives", TCodemoor::ZipRelatives);
    add(zip, "Entire List", TCodemoor::ZipBackup, true);
    QMenu* unzip = CodemoorMenu->addMenu("Unzip Backup");
    add(unzip, "Selected Files", TCodemoor::UnzipBackup);
    add(unzip, "Entire List", TCodemoor::UnzipBackup, true);
    add(CodemoorMenu, "Rename/Merge Backup File", TCodemoor::RenameMerge);
    add(CodemoorMenu, "Create Past File Image", TCodemoor::PastImage);
    // Set Comment is kept in SetComment1 and added to the grid, so Ctrl+Alt+C works whenever the
    // grid or a child of it has focus, not only from the menu.
    SetComment1 = add(CodemoorMenu, "Set Comment", TCodemoor::SetComment);
    SetComment1->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    SetComment1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    Grid->addAction(SetComment1);
    add(CodemoorMenu, "Remove Duplicates/Broken Diffs", TCodemoor::RemoveDuplicates);
    add(CodemoorMenu, "Find Stranded Backups", TCodemoor::FindStranded);
    add(CodemoorMenu, "Rename Backup as Master", TCodemoor::RenameAsMaster);
    CodemoorMenu->addSeparator();
    // The backup mask options cannot be opened while a search runs.
    CodemoorMenu->addAction("Backup File Mask...", this, [this] {
        if (FSearching) return;
        TFormFindFileOptions options(*FDiffMgr, this);
        OnExec(options);
    });
}

// An entire list gives every result row in the grid's current order. Otherwise the selected
// locations are returned.
std::vector<std::string> TFormFindFiles::CodemoorList(bool entire) const {
    if (!entire) return SelectedLocations();
    std::vector<std::string> all;
    for (int r = 0; r < FResults.rowCount(); ++r) all.push_back(FResults.Name(r));
    return all;
}

// Rows the engine no longer finds leave the grid, and the rest get fresh file info.
void TFormFindFiles::RefreshRows() {
    FResults.Refresh([this](const std::string& name) -> std::optional<TFileInfoRec> {
        TFileInfoRec info;
        if (!FEngine->FindOne(name, info)) return std::nullopt;
        return info;
    });
}

// For as long as this object lives, the window counts as searching, the wait cursor shows and the
// engine's message pump runs. The previous SyncProcessMessages value is kept so the destructor can
// restore it.
TFormFindFiles::TBusy::TBusy(TFormFindFiles& form, std::function<void()> pump) : FForm(form) {
    FForm.FSearching = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FForm.FEngine->Resume();
    FPumped = SyncProcessMessages.exchange(true);
    // With no pump given, Qt's event processing is used.
    FForm.FEngine->OnProcessMessages = pump ? std::move(pump) : [] { QCoreApplication::processEvents(); };
}

// The constructor's steps are undone in reverse order. CloseIfAsked comes last, so a close asked
// for during the command takes effect only once the window is idle again.
TFormFindFiles::TBusy::~TBusy() {
    FForm.FEngine->OnProcessMessages = nullptr;
    SyncProcessMessages = FPumped;
    QApplication::restoreOverrideCursor();
    FForm.FSearching = false;
    FForm.CloseIfAsked();
}

// Returns the command's count. It returns 0 for an empty list, a running search, a declined
// question, a cancelled name, or a command with no handler.
int TFormFindFiles::RunCodemoor(TCodemoor command, bool entire) {
    const std::vector<std::string> list = CodemoorList(entire);
    if (list.empty() || FSearching) return 0;
    // Sort changes no file. It reorders the rows by the manager's relatives order and reports the
    // list's size.
    if (command == TCodemoor::Sort) {
        FResults.OrderBy(FDiffMgr->SortByRelatives(list));
        return int(list.size());
    }
    if (command == TCodemoor::RenameAsMaster && !OnAsk("Rename backup as master?")) return 0;
    std::optional<std::string> newName;
    // Rename/Merge uses only the first entry, and proposes its file name as the new name. An empty
    // or cancelled answer stops here.
    if (command == TCodemoor::RenameMerge) {
        const std::string& file = list.front();
        newName = OnInputText("Rename/Merge Backup File", "New name of the file's backups",
                              file.substr(file.rfind('/') + 1));
        if (!newName || newName->empty()) return 0;
    }
    // The dialog runs modally, and creation happens only in its callback, under TBusy. The
    // callback captures locals by reference, so it is cleared before they go out of scope.
    if (command == TCodemoor::PastImage) {
        int imaged = 0;
        FormPastImage->OnCreateImage = [&] {
            TBusy busy(*this);
            imaged = FormPastImage->CreateImage(*FDiffMgr, list, *FormCancel);
        };
        FEngine->Resume();
        OnExec(*FormPastImage);
        FormPastImage->OnCreateImage = nullptr;
        RefreshRows();
        return imaged;
    }

    // Each command: what it runs and what its count is of.
    TDiffMgr& mgr = *FDiffMgr;
    // The lambdas capture list, newName and mgr by reference, so the map is usable only within
    // this call. The text beside each is appended to the count in the log.
    const std::map<TCodemoor, std::pair<std::function<int()>, const char*>> commands = {
        {TCodemoor::Difference, {[&] { return mgr.DiffFiles(list); }, " files differenced."}},
        {TCodemoor::DifferenceRelatives, {[&] { return mgr.DiffRelatives(list); }, " files differenced."}},
        {TCodemoor::Undifference, {[&] { return mgr.UndiffFiles(list); }, " files undifferenced."}},
        {TCodemoor::ZipBackup, {[&] { return mgr.ZipBackupFiles(list); }, " files zipped."}},
        {TCodemoor::ZipRelatives, {[&] { return mgr.ZipRelatives(list); }, " files zipped."}},
        {TCodemoor::UnzipBackup, {[&] { return mgr.UnzipBackups(list, {}, false); }, " files unzipped."}},
        {TCodemoor::RenameMerge, {[&] { return mgr.RenameBackups(list.front(), *newName, true); }, " backups renamed."}},
        {TCodemoor::SetComment, {[&] { return mgr.SetComment(list, DefaultComment, false); }, " comments set."}},
        {TCodemoor::RemoveDuplicates, {[&] {
                                           // Removals are summed over every listed entry.
                                           int n = 0;
                                           for (const std::string& l : list) n += mgr.RemoveDuplicates(l);
                                           return n;
                                       },
                                       " versions kept."}},
        {TCodemoor::FindStranded, {[&] {
                                       // The set holds each folder once, so a folder with many
                                       // listed rows is searched for stranded histories only once.
                                       std::set<std::string> folders;
                                       for (const std::string& l : list) folders.insert(FolderOfLine(l));
                                       int n = 0;
                                       for (const std::string& f : folders)
                                           n += mgr.MergeStranded(mgr.StrandedHistories(f));
                                       return n;
                                   },
                                   " stranded histories reunited."}},
        {TCodemoor::RenameAsMaster,
         {[&] { return mgr.RestoreBackupAsMaster(list, true) ? 1 : 0; }, " backups renamed as master."}},
    };
    // Sort and Past Image, handled above, have no entry here and end with 0, like any other
    // missing command.
    const auto found = commands.find(command);
    if (found == commands.end()) return 0;
    int count = 0;
    {
        // Between the histories' groups the window's events run, so Cancel can be clicked.
        TBusy busy(*this);
        // If the command throws, the error is logged and count stays 0.
        FormCancel->show();
        try {
            count = found->second.first();
        } catch (const std::exception& e) {
            Memo->AddLine(std::string("Error: ") + e.what());
        }
        // The cancel window hides before TBusy ends, while the window still counts as searching.
        FormCancel->hide();
    }
    // Rename-as-master reports a bool as 1, logged as "1 or more backups renamed as master."
    Memo->AddLine(std::to_string(count) + (command == TCodemoor::RenameAsMaster && count ? " or more" : "") +
                  found->second.second);
    // The command may have moved or removed files, so the rows are refreshed.
    RefreshRows();
    return count;
}

// When before is given, it is called with the form in place of OnExec.
void TFormFindFiles::RenameSelected(const std::function<void(TFormFilenameBatchReplace&)>& before) {
    const QModelIndexList rows = Grid->selectionModel() ? Grid->selectionModel()->selectedRows() : QModelIndexList{};
    if (rows.isEmpty() || FSearching) return;
    // The "BatchReplace" list: the rows in the grid's order, with their records.
    std::vector<int> order;
    // The selection comes in click order, so sorting gives the grid's order.
    for (const QModelIndex& i : rows) order.push_back(i.row());
    std::sort(order.begin(), order.end());
    std::vector<TRenameEntry> entries;
    // The two sections are cleared and then filled in step, so the location and info at the same
    // index belong to the same row.
    TQNStringList& batch = FDatabase.GetSection("BatchReplace");
    TQNStringList& batchInfos = FDatabase.GetSection("BatchReplace\"FileInfo");
    batch.Clear();
    batchInfos.Clear();
    for (int r : order) {
        entries.push_back({FResults.Name(r), FResults.Info(r).ToHex()});
        batch.Add(entries.back().Location);
        batchInfos.Add(entries.back().InfoHex);
    }
    TFormFilenameBatchReplace form(*FEngine, this, Memo);
    form.SetSelection(entries);
    FEngine->Resume();
    if (before) before(form);
    else OnExec(form);
    // Only the names of the renamed rows change; their info stays as it was.
    for (const TRenamePair& p : form.Renamed()) FResults.RenameRow(p.Old, p.New);
}
