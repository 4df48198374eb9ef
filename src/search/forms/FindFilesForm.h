// "Seekmoor", the search window: locations, masks, patterns and limits; Search Now and
// Stop; the results as a grid (File, Date, Size, Attr, Comment), as text, and the search
// database's sections as a tree; the FTP sites stored; the message memo, the status line
// and the gauge. Every search writes into the window's own search database, so that every
// listing made while the window is open can be looked at afterwards.
//
// The results grid is a model and a view: a million rows sort and scroll without a widget
// a row. Settings: the framework's "FindFiles" section, read when the window opens and
// written when it closes (LastDir also after every search).
#pragma once

#include "common/EngineContract.h"
#include "common/QNMemIniFile.h"
#include "locations/LocationOwner.h"
#include "search/FindFiles.h"

#include <QAbstractTableModel>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QAction;
class QLabel;
class QMenu;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimeEdit;
class QTreeWidget;
class TQNGauge;
class TQNLogMemo;
class TDiffMgr;
class TFormCancel;
class TFormComment;
class TFormPastImage;
class TFormStrandedBackup;
class TFormTouch;
class THistoryPrompterForms;
class TFormFilenameBatchReplace;
class TFtpLoginPromptForm;
class TQNHistoryComboBox;

// The rows of one result section: names, records and comments, shown on demand.
class TResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TResultsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    // Takes the rows of a section and its "FileInfo" and "Comment" companions.
    void Assign(const TQNStringList& names, const TQNStringList* infos, const TQNStringList* comments);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;
    const std::string& Name(int row) const { return FRows[size_t(row)].Name; }
    // Takes out the rows whose location Gone says is gone.
    void RemoveRows(const std::function<bool(const std::string& name)>& gone);
    // A new row after Row (at the end when Row is -1); returns its index.
    int InsertRow(int row, const std::string& name, const TFileInfoRec& info);
    // The record shown for Name, where the grid shows it.
    void UpdateInfo(const std::string& name, const TFileInfoRec& info);
    const TFileInfoRec& Info(int row) const { return FRows[size_t(row)].Info; }
    void RenameRow(const std::string& from, const std::string& to);
    // Each row's record anew from Lookup; rows it finds no longer leave.
    void Refresh(const std::function<std::optional<TFileInfoRec>(const std::string& name)>& lookup);
    // The rows named in Names first, in that order, then the others as they were.
    void OrderBy(const std::vector<std::string>& names);

private:
    struct TRow {
        std::string Name, Comment;
        TFileInfoRec Info;
    };
    std::vector<TRow> FRows;
};

class TFormFindFiles : public QMainWindow, public IStatusControl, public ILocationGauge {
    Q_OBJECT
public:
    explicit TFormFindFiles(QWidget* parent = nullptr);
    ~TFormFindFiles() override;

    // Search Now; false when the search could not run (a bad pattern: said in the memo).
    bool SearchNow();
    void Stop();
    // Closes the window when a close was asked while it was busy and it is busy no more.
    void CloseIfAsked();
    // How often a search lets the window's events run and shows new finds (milliseconds).
    int PumpIntervalMs = 15;
    bool Searching() const { return FSearching; }
    // The date range presets: "Disabled", "Enabled", "1 Week" … "1 Year".
    void ApplyDatePreset(const QString& preset);
    // Search In Zip: the first folder's zip archives join the Folder field.
    void SearchInZip();
    void LoadSettings();
    void SaveSettings();
    // File/Profile, Folder and the two patterns.
    std::array<TQNHistoryComboBox*, 4> Histories() const;

    // What the Text tab shows (filled when the tab is shown).
    QString ResultsText();

    // The results grid's commands, on the selected rows.
    std::vector<std::string> SelectedLocations() const;
    // "Delete File": asks, deletes the selected files and folders, logs the counts, and
    // takes the deleted rows out of the grid.
    void DeleteSelected();
    // "Open": a local file with the desktop's program for it.
    void OpenSelected();
    // "Compare 2 Files": the text comparison window on the two selected files.
    void CompareSelected();
    // "Copy" and "Cut": the selected locations on the clipboard, in the forms file managers
    // take (text/uri-list, the paths as text, x-special/gnome-copied-files with "copy" or
    // "cut", application/x-kde-cutselection) and in the window's own (every kind of
    // location).
    void CopySelected(bool cut);
    // "Paste": the clipboard's files into the folder of the selected row (a file pasted
    // onto its own folder becomes its next backup); a cut is moved, then Paste is off.
    void PasteIntoSelected();
    // Whether the clipboard holds files (Paste is enabled exactly then).
    static bool ClipboardHasFiles();
    // "Touch": the selected files dated at the time the touch window gives (now, or a
    // date and time); a row that is no file says so.
    void TouchSelected();
    // "New Folder": Folder1, Folder2 … in the selected row's folder; "New File": the
    // selected file's next free backup name, empty. Each returns the location made (empty
    // when none) and shows it in a new row below the selected one.
    std::string NewFolder();
    std::string NewFile();
    // "Show File Contents": the selected location opened; a file that is not on this
    // computer is fetched into the window's temporary folder first (asked when large).
    void ShowFileContents();
    // "Sort (Alphabetically)": the grid's rows by name.
    void SortResults();
    // "Find Directory in Database": the database node of the Folder field's first folder.
    void FindDirectoryInDatabase();

    // The database tree's commands, on the selected section.
    std::string SelectedSection() const;
    void SelectSection(const std::string& section);
    // "Sort": the section by name, its records and comments in step.
    void SortSection();
    // "Show Database": the whole database as text.
    void ShowWholeDatabase();
    // "Display File List with Path" / "with Info".
    void DisplayFileList(bool withInfo);
    // "Folder Size": the selected folder (or every folder of the selected listing) searched
    // with the window's options into "TempSearchResults", summed up in the memo.
    void FolderSize(bool directoryList);
    // "Delete Folder": asked first; the folder's listed files and sub-folders, then the
    // folder itself.
    void DeleteFolder();
    // "Delete Empty SubDirectories": asked first.
    void DeleteEmptySubFolders();
    // "Find Using this directory": the selected folder into the Folder field.
    void FindUsingThisDirectory();
    // "Add Hour to FileInfo": asks how many hours and moves every record's time of the
    // selected "FileInfo" section by them.
    void AddHourToFileInfo();
    // The File/Profile field's commands.
    void SplitProfile();
    void CombineProfile();
    // A help page shipped with the programs, at Anchor when given.
    void OpenHelp(const std::string& page, const std::string& anchor);
    // Ctrl+Alt+D: the verbose log on or off; the developer commands become visible.
    void ToggleDebug();

    // "Rename": the batch rename window on the selected rows; renamed rows take their new
    // names. Before, when given, sets the window up (tests answer its questions there).
    void RenameSelected(const std::function<void(TFormFilenameBatchReplace&)>& before = {});
    // The "Codemoor" commands on the selected rows (Entire: every row): each runs the
    // history engine and logs its count.
    enum class TCodemoor {
        Sort, Difference, DifferenceRelatives, Undifference, ZipBackup, ZipRelatives, UnzipBackup,
        RenameMerge, PastImage, SetComment, RemoveDuplicates, FindStranded, RenameAsMaster
    };
    int RunCodemoor(TCodemoor command, bool entire = false);
    TDiffMgr& DiffMgr() { return *FDiffMgr; }
    // The history engine's questions go through these windows.
    THistoryPrompterForms& HistoryPrompter() { return *FHistoryPrompter; }
    TFormPastImage& PastImageForm() { return *FormPastImage; }
    TFormCancel& CancelForm() { return *FormCancel; }
    TFormTouch& TouchForm() { return *FormTouch; }
    // The "FTP Accounts" commands: New and Edit with the "FTP Login" dialog (the site's key,
    // nullopt when cancelled), Delete (asked), Connect FTP1 and FTP2 (the engine's clients,
    // asking until the login works or is cancelled).
    std::optional<std::string> EditFtpAccount(bool isNew);
    void DeleteFtpAccount();
    bool ConnectFtpAccount(int client);
    std::string SelectedFtpAccount() const;

    // The comment Set Comment proposes ("Set Default Comment" of the comment window).
    std::string DefaultComment;
    // Shows a dialog modally (tests answer it here instead).
    std::function<int(QDialog& dialog)> OnExec;

    // Questions and the desktop, answered by tests.
    std::function<bool(const std::string& question)> OnAsk;
    std::function<bool(const std::string& file)> OnOpenFile;
    // A line of text (title, prompt, proposal); nullopt is Cancel.
    std::function<std::optional<std::string>(const std::string& title, const std::string& prompt,
                                             const std::string& value)>
        OnInputText;
    // The touch window: a local MS-DOS date-time, 0 for now; nullopt is Cancel.
    std::function<std::optional<uint32_t>()> OnAskTouchTime;
    // Opens an address (help pages) with the desktop's browser; false when none could.
    std::function<bool(const std::string& url)> OnOpenUrl;
    // The frame's update check and about box (Help menu), set by the frame.
    std::function<void()> OnLatestDownload, OnAbout;
    // A message the user must see ("Select an existing directory.").
    std::function<void(const std::string& text)> OnMessage;

    TFindFiles& Engine() { return *FEngine; }
    TQNMemIniFile& Database() { return FDatabase; }
    TResultsModel& Results() { return FResults; }
    // The program's current search window (the one last activated), or null.
    static TFormFindFiles* Current();

    // IStatusControl: the status panel.
    void SetStatusText(const std::string& text) override;
    // ILocationGauge: the main gauge.
    void PushRange(int64_t maximum, int64_t progress) override;
    void PopRange() override;
    void AddProgress(int64_t delta) override;

    // Components.
    // The four fields with histories, and their combo boxes.
    TQNHistoryComboBox *HistoryFilter = nullptr, *HistoryDirectory = nullptr, *HistoryFileNameRegExpr = nullptr,
                       *HistoryTextInFile = nullptr;
    QComboBox *EditFilter = nullptr, *EditDirectory = nullptr, *EditFileNameRegExpr = nullptr,
              *EditTextInFile = nullptr, *DateRange = nullptr;
    QCheckBox *CheckFilterInclude = nullptr, *CheckTextInclude = nullptr, *CheckSubFolders = nullptr,
              *CheckAllFolders = nullptr, *CheckIncludeFolder = nullptr, *CheckContainingFolders = nullptr,
              *CheckRefreshResults = nullptr, *CheckClearDatabase = nullptr, *CheckSearchInZips = nullptr;
    QDateEdit *DateFrom = nullptr, *DateTo = nullptr;
    QTimeEdit *TimeFrom = nullptr, *TimeTo = nullptr;
    QLineEdit *EditSizeLow = nullptr, *EditSizeHigh = nullptr, *EditComment = nullptr;
    QPushButton *ButtonSearch = nullptr, *ButtonStop = nullptr, *ButtonBrowse = nullptr, *ButtonSearchInZip = nullptr;
    QTabWidget* Pages = nullptr;
    QTableView* Grid = nullptr;
    QPlainTextEdit* TextResults = nullptr;
    QTableWidget* FtpAccounts = nullptr;
    QTreeWidget* DatabaseTree = nullptr;
    TQNLogMemo* Memo = nullptr;
    QLabel* StatusPanel = nullptr;
    TQNGauge* Gauge = nullptr;
    QMenu* GridMenu = nullptr;
    QAction *DeleteFile1 = nullptr, *Open1 = nullptr, *Compare2Files1 = nullptr, *Copy1 = nullptr, *Cut1 = nullptr,
            *Paste1 = nullptr, *Touch1 = nullptr, *NewFolder1 = nullptr, *NewFile1 = nullptr,
            *ShowFileContents1 = nullptr, *SortAlpha1 = nullptr, *FindDirectoryInDatabase1 = nullptr;
    QMenu* TreeMenu = nullptr;
    QAction* AddHourToFileInfo1 = nullptr;
    QMenu* FilterMenu = nullptr;
    QMenu* CodemoorMenu = nullptr;
    QAction *Rename1 = nullptr, *SetComment1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A long command under way: the busy cursor, no other command, the engine's steps let
    // the window's events run (through Pump, else all of them), and a close asked meanwhile
    // done once it ends.
    class TBusy {
    public:
        explicit TBusy(TFormFindFiles& form, std::function<void()> pump = {});
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TFormFindFiles& FForm;
        bool FPumped;
    };

    void BuildMenus();
    // On the status line and in the memo.
    void Say(const std::string& text);
    // The folder a command works on: the selected node's listing; empty (and "Select an
    // existing directory." said) when it is none.
    std::string SelectedListedFolder();
    // Fetches a location into the temporary folder when it is not a local file; empty when
    // refused or failed (said).
    std::string LocalFileFor(const std::string& location);
    // The memo's summary of the search whose results are ResultName.
    void AddSummary(const std::string& title, const std::string& resultName);
    void LogDeleteCounts(const char* prefix, const TCopyResult& result, double seconds, int items);
    void ShowDatabase();
    void ShowSection(const std::string& section);
    void UpdateCaption();
    void FillFtpAccounts();
    uint8_t Flags() const;

    // The Text tab's text, laid out when the tab is shown.
    void SetText(std::string text);
    void FlushText();
    void BuildCodemoorMenu();
    void BuildFtpAccounts();
    // During a search: shows what was found since the last time and lets pending events
    // run, at most every PumpIntervalMs (Last: now, without the events).
    void Pump(bool last);
    std::vector<std::string> CodemoorList(bool entire) const;
    // The rows whose location is gone leave the grid; the rest get their records anew.
    void RefreshRows();

    std::unique_ptr<TFindFiles> FEngine;
    std::unique_ptr<TDiffMgr> FDiffMgr;
    TFormComment* FormComment = nullptr;
    TFormStrandedBackup* FormStranded = nullptr;
    TFormTouch* FormTouch = nullptr;
    TFormCancel* FormCancel = nullptr;
    TFormPastImage* FormPastImage = nullptr;
    std::unique_ptr<THistoryPrompterForms> FHistoryPrompter;
    std::unique_ptr<TCustomIniFile> FFtpSites;
    std::unique_ptr<TFtpLoginPromptForm> FFtpPrompt;
    TFMWMemIniFile FDatabase;
    TResultsModel FResults;
    bool FSearching = false;
    bool FCloseAsked = false;
    QStringList FPendingText;
    std::string FText;
    bool FTextPending = false;
    int64_t FPendingSteps = 0;
    std::chrono::steady_clock::time_point FLastPump;
};
