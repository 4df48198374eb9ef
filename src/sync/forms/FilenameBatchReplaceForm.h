// "Rename": the search window's selected files renamed with a regular expression. The
// pattern and the template are typed (or set by a preset) and the list below them shows
// every rename that "Ok" would make, as the fields change, so the user sees them all
// before the first question. "Ok" wraps a plain template, then asks about each rename.
//
// "Options": the backup-name pattern of the search window's difference-file manager.
#pragma once

#include "sync/BatchRename.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class ILogMemo;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TDiffMgr;

class TFormFilenameBatchReplace : public QDialog {
    Q_OBJECT
public:
    // Owner: the engine whose locations are renamed. Memo: where refusals and failures go
    // by default (a message box when null).
    explicit TFormFilenameBatchReplace(TLocationOwner& owner, QWidget* parent = nullptr,
                                       ILogMemo* memo = nullptr);
    ~TFormFilenameBatchReplace() override;

    // The selection to rename (the search window's "BatchReplace" list), in order.
    void SetSelection(const std::vector<TRenameEntry>& entries);

    // The buttons.
    void CopyToBackup();       // "Copy (x) to Backup (x)"
    void NowDateTimePaste();   // appends <dtn:yyyy-mm-dd> to the template
    void FileDateTimePaste();  // appends <dtf:yyyy-mm-dd>
    void ImportPictures();     // "Import Pictures Dir Subst"
    // "Reg Expr Wrapper": wraps the fields, or says "Already Wrapped".
    void RegExprWrapper();
    // "Ok": wraps the fields, asks about each planned rename and makes it, then closes the
    // window (accepted); with nothing planned the window stays. The counts of the run.
    TRenameCounts Ok();

    // The renames the list shows, and those the last "Ok" made.
    const TRenamePlan& CurrentPlan() const { return FPlan; }
    const std::vector<TRenamePair>& Renamed() const { return FRename.Renamed(); }

    // "Rename … to …": Yes, No, Yes to All or Cancel (by default a message box).
    std::function<TRenameAnswer(const std::string& question)> OnAsk;
    // A refusal or failure (by default into the memo, else a message box).
    std::function<void(const std::string& text)> OnMessage;

    QLineEdit *EditSource = nullptr, *EditDest = nullptr;
    QPushButton *ButtonOk = nullptr, *ButtonCopyToBackup = nullptr, *ButtonNowDate = nullptr,
                *ButtonFileDate = nullptr, *ButtonImportPictures = nullptr, *ButtonWrapper = nullptr;
    QTableWidget* PlanList = nullptr;  // "Old name", "New name"
    QLabel* StatusLabel = nullptr;

private:
    void BuildControls();
    // Plans again from the fields and shows the plan.
    void RefreshPlan();
    void ShowPlan();

    TBatchRename FRename;
    TRenamePlan FPlan;
};

class TFormFindFileOptions : public QDialog {
    Q_OBJECT
public:
    // Choosing a mask hands it to DiffMgr's SetBackupPattern; DiffMgr outlives the window.
    explicit TFormFindFileOptions(TDiffMgr& diffMgr, QWidget* parent = nullptr);

    QComboBox* ComboBoxSearchFilter = nullptr;  // "Backup File Mask"
    QPushButton* ButtonOk = nullptr;
};
