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

#include <functional>
#include <memory>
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
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimeEdit;
class QTreeWidget;
class TQNLogMemo;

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
    bool Searching() const { return FSearching; }
    // The date range presets: "Disabled", "Enabled", "1 Week" … "1 Year".
    void ApplyDatePreset(const QString& preset);
    // Search In Zip: the first folder's zip archives join the Folder field.
    void SearchInZip();
    void LoadSettings();
    void SaveSettings();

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
    // Questions and the desktop, answered by tests.
    std::function<bool(const std::string& question)> OnAsk;
    std::function<bool(const std::string& file)> OnOpenFile;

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
    QComboBox *EditFilter = nullptr, *EditDirectory = nullptr, *EditFileNameRegExpr = nullptr,
              *EditTextInFile = nullptr, *DateRange = nullptr;
    QCheckBox *CheckFilterInclude = nullptr, *CheckTextInclude = nullptr, *CheckSubFolders = nullptr,
              *CheckAllFolders = nullptr, *CheckIncludeFolder = nullptr, *CheckContainingFolders = nullptr,
              *CheckRefreshResults = nullptr, *CheckClearDatabase = nullptr;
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
    QProgressBar* Gauge = nullptr;
    QMenu* GridMenu = nullptr;
    QAction *DeleteFile1 = nullptr, *Open1 = nullptr, *Compare2Files1 = nullptr, *Copy1 = nullptr, *Cut1 = nullptr,
            *Paste1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowDatabase();
    void ShowSection(const std::string& section);
    void UpdateCaption();
    void FillFtpAccounts();
    uint8_t Flags() const;

    std::unique_ptr<TFindFiles> FEngine;
    TFMWMemIniFile FDatabase;
    TResultsModel FResults;
    bool FSearching = false;
    struct TRange {
        int64_t Maximum, Progress;
    };
    std::vector<TRange> FRanges;
};
