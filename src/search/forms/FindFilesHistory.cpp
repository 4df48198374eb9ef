// The search window's backup-history commands ("Codemoor") and batch rename: the history
// engine runs on the selected rows (or on all of them), its questions answered by the
// history dialogs, its counts logged.
#include "search/forms/FindFilesForm.h"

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

namespace {

std::string FolderOf(const std::string& location) {
    return location.ends_with('/') ? location : location.substr(0, location.rfind('/') + 1);
}

// Where a backup archive's members are put back: the archive's own folder.
std::string ArchiveFolderOf(const std::string& location) {
    std::string path = location;
    if (path.starts_with("zip://")) {
        path = path.substr(6);
        const size_t zip = path.find(".zip/");
        if (zip != std::string::npos) path = path.substr(0, zip + 4);
    }
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

// --- The rows --------------------------------------------------------------------------------

void TResultsModel::RenameRow(const std::string& from, const std::string& to) {
    for (size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Name != from) continue;
        FRows[i].Name = to;
        emit dataChanged(index(int(i), 0), index(int(i), 0));
    }
}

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
    FDiffMgr = std::make_unique<TDiffMgr>(*FEngine);
    FormComment = new TFormComment(this);
    FormStranded = new TFormStrandedBackup(this, FEngine.get());
    FormTouch = new TFormTouch(this);
    FormCancel = new TFormCancel(this);
    FormPastImage = new TFormPastImage(this);
    FormCancel->OnCancel = [this] { FEngine->Cancel(); };
    // Above every other window while a command runs (the Past File Image window too), and
    // the only one that takes input meanwhile.
    FormCancel->setWindowModality(Qt::ApplicationModal);
    FormComment->OnSetDefaultComment = [this](const std::string& comment) { DefaultComment = comment; };
    FHistoryPrompter = std::make_unique<THistoryPrompterForms>(*FormComment, *FormStranded, this);
    FHistoryPrompter->OnExec = [this](QDialog& d) { return OnExec(d); };
    FDiffMgr->SetPrompter(FHistoryPrompter.get());
    // A stranded history's likely master: a file of the same name among the results.
    FHistoryPrompter->OnProposeMaster = [this](std::string& master) {
        const std::string name = master.substr(master.rfind('/') + 1);
        for (int r = 0; r < FResults.rowCount(); ++r) {
            const std::string& row = FResults.Name(r);
            if (row != master && row.size() > name.size() && row.ends_with("/" + name) && FEngine->EntryExists(row)) {
                master = row;
                return;
            }
        }
    };
    OnExec = [](QDialog& d) { return d.exec(); };
    OnAskTouchTime = [this]() -> std::optional<uint32_t> {
        if (OnExec(*FormTouch) != QDialog::Accepted) return std::nullopt;
        return FormTouch->Chosen();
    };

    Rename1 = GridMenu->addAction("Rename", this, [this] { RenameSelected(); });
    CodemoorMenu = GridMenu->addMenu("Codemoor");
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
    SetComment1 = add(CodemoorMenu, "Set Comment", TCodemoor::SetComment);
    SetComment1->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    SetComment1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    Grid->addAction(SetComment1);
    add(CodemoorMenu, "Remove Duplicates/Broken Diffs", TCodemoor::RemoveDuplicates);
    add(CodemoorMenu, "Find Stranded Backups", TCodemoor::FindStranded);
    add(CodemoorMenu, "Rename Backup as Master", TCodemoor::RenameAsMaster);
    CodemoorMenu->addSeparator();
    CodemoorMenu->addAction("Backup File Mask...", this, [this] {
        if (FSearching) return;
        TFormFindFileOptions options(*FDiffMgr, this);
        OnExec(options);
    });
}

std::vector<std::string> TFormFindFiles::CodemoorList(bool entire) const {
    if (!entire) return SelectedLocations();
    std::vector<std::string> all;
    for (int r = 0; r < FResults.rowCount(); ++r) all.push_back(FResults.Name(r));
    return all;
}

void TFormFindFiles::RefreshRows() {
    FResults.Refresh([this](const std::string& name) -> std::optional<TFileInfoRec> {
        TFileInfoRec info;
        if (!FEngine->FindOne(name, info)) return std::nullopt;
        return info;
    });
}

int TFormFindFiles::RunCodemoor(TCodemoor command, bool entire) {
    const std::vector<std::string> list = CodemoorList(entire);
    if (list.empty() || FSearching) return 0;
    if (command == TCodemoor::Sort) {
        FResults.OrderBy(FDiffMgr->SortByRelatives(list));
        return int(list.size());
    }
    if (command == TCodemoor::RenameAsMaster && !OnAsk("Rename backup as master?")) return 0;
    std::optional<std::string> newName;
    if (command == TCodemoor::RenameMerge) {
        const std::string& file = list.front();
        newName = OnInputText("Rename/Merge Backup File", "New name of the file's backups",
                              file.substr(file.rfind('/') + 1));
        if (!newName || newName->empty()) return 0;
    }
    if (command == TCodemoor::PastImage) {
        int imaged = 0;
        FormPastImage->OnCreateImage = [&] {
            FSearching = true;
            FEngine->OnProcessMessages = [] { QCoreApplication::processEvents(); };
            imaged = FormPastImage->CreateImage(*FDiffMgr, list, *FormCancel);
            FEngine->OnProcessMessages = nullptr;
            FSearching = false;
        };
        FEngine->Resume();
        OnExec(*FormPastImage);
        FormPastImage->OnCreateImage = nullptr;
        RefreshRows();
        CloseIfAsked();
        return imaged;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    FEngine->Resume();
    FormCancel->show();
    // Between the histories' groups the window's events run, so Cancel can be clicked; the
    // window takes no other command meanwhile.
    FSearching = true;
    FEngine->OnProcessMessages = [] { QCoreApplication::processEvents(); };
    int count = 0;
    std::string said;
    try {
        switch (command) {
            case TCodemoor::Difference:
                count = FDiffMgr->DiffFiles(list);
                said = " files differenced.";
                break;
            case TCodemoor::DifferenceRelatives:
                count = FDiffMgr->DiffRelatives(list);
                said = " files differenced.";
                break;
            case TCodemoor::Undifference:
                count = FDiffMgr->UndiffFiles(list);
                said = " files undifferenced.";
                break;
            case TCodemoor::ZipBackup:
                count = FDiffMgr->ZipBackupFiles(list);
                said = " files zipped.";
                break;
            case TCodemoor::ZipRelatives:
                count = FDiffMgr->ZipRelatives(list);
                said = " files zipped.";
                break;
            case TCodemoor::UnzipBackup:
                for (const std::string& l : list) count += FDiffMgr->UnzipBackups({l}, ArchiveFolderOf(l), false);
                said = " files unzipped.";
                break;
            case TCodemoor::RenameMerge:
                count = FDiffMgr->RenameBackups(list.front(), *newName, true);
                said = " backups renamed.";
                break;
            case TCodemoor::SetComment:
                count = FDiffMgr->SetComment(list, DefaultComment, false);
                said = " comments set.";
                break;
            case TCodemoor::RemoveDuplicates:
                for (const std::string& l : list) count += FDiffMgr->RemoveDuplicates(l);
                said = " versions kept.";
                break;
            case TCodemoor::FindStranded: {
                std::vector<std::string> folders;
                for (const std::string& l : list)
                    if (std::find(folders.begin(), folders.end(), FolderOf(l)) == folders.end())
                        folders.push_back(FolderOf(l));
                for (const std::string& f : folders) count += FDiffMgr->MergeStranded(FDiffMgr->StrandedHistories(f));
                said = " stranded histories reunited.";
                break;
            }
            case TCodemoor::RenameAsMaster:
                count = FDiffMgr->RestoreBackupAsMaster(list, true) ? 1 : 0;
                said = count ? " or more backups renamed as master." : " backups renamed as master.";
                break;
            case TCodemoor::Sort:
            case TCodemoor::PastImage: break;
        }
    } catch (const std::exception& e) {
        Memo->AddLine(std::string("Error: ") + e.what());
    }
    FEngine->OnProcessMessages = nullptr;
    FSearching = false;
    FormCancel->hide();
    QApplication::restoreOverrideCursor();
    Memo->AddLine(std::to_string(count) + said);
    RefreshRows();
    CloseIfAsked();
    return count;
}

void TFormFindFiles::RenameSelected(const std::function<void(TFormFilenameBatchReplace&)>& before) {
    const QModelIndexList rows = Grid->selectionModel() ? Grid->selectionModel()->selectedRows() : QModelIndexList{};
    if (rows.isEmpty() || FSearching) return;
    // The "BatchReplace" list: the rows in the grid's order, with their records.
    std::vector<int> order;
    for (const QModelIndex& i : rows) order.push_back(i.row());
    std::sort(order.begin(), order.end());
    std::vector<TRenameEntry> entries;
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
    for (const TRenamePair& p : form.Renamed()) FResults.RenameRow(p.Old, p.New);
}
