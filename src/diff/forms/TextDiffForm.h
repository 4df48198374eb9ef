// "TextDiff": two text files side by side (or one above the other), aligned row by row,
// added, modified and deleted rows coloured and the differing characters of modified rows
// marked, a map of all differences with a marker of the shown part, and a merge pane in
// which a third text is built from the two and saved.
//
// Settings: "Software\Quennick\TextDiff", section "Options" (window bounds, the three
// colours as "$00BBGGRR", the font, the layout, the dialogs' folder), read at creation and
// written when the window closes.
#pragma once

#include "diff/DiffLines.h"
#include "diff/DiffUnit.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QSplitter;
class TDiffControl;
class TDiffMap;
class TDiffMarker;

class TTextDiffMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TTextDiffMainForm(QWidget* parent = nullptr);
    ~TTextDiffMainForm() override;

    // Loads a file into side 1 or 2; a missing file is ignored (true), a file that cannot
    // be shown is refused through OnError (false).
    bool LoadFile(int side, const std::string& path);
    // Compares the two files; false when it did not run to its end (the view stays).
    bool Compare();
    void CancelCompare() {
        if (FRunning) FRunning->Cancel();
    }
    // The merge pane from the left (0), right (1) or neither (2) file's rows.
    void MergeFrom(int which);
    // The focused block of the focused file viewer into the merge pane.
    void MergeFocusedText();
    // The merge pane's focused block replaced by Text's lines (as the "Merge Edit" dialog's
    // Save does); false when nothing changed.
    bool ApplyEdit(const std::string& text);
    // Opens the "Merge Edit" dialog on the merge pane's focused block.
    void EditFocusedText();
    // Writes the merge pane's numbered rows to Path; why it failed, or empty.
    std::string SaveMerged(const std::string& path);
    // The layout: one pane above the other (true) or side by side.
    void SetHorizontal(bool horizontal);
    void SetShowDiffsOnly(bool on);

    bool Compared() const { return FCompared; }
    int ChangeCount() const { return FDiff->ChangeCount(); }
    // Errors for the user (the standard error box by default).
    std::function<void(const std::string& text)> OnError;
    // The settings' key (tests use their own).
    std::string SettingsKey = "Software\\Quennick\\TextDiff";
    void LoadSettings();
    void SaveSettings();

    // Components.
    TDiffControl* Left = nullptr;   // file 1 (top when split horizontally)
    TDiffControl* Right = nullptr;  // file 2
    TDiffControl* Merge = nullptr;  // the merge pane
    TDiffMap* Map = nullptr;
    TDiffMarker* Marker = nullptr;
    QLabel* Header1 = nullptr;
    QLabel* Header2 = nullptr;
    QLabel* StatusPanels[4] = {};
    QSplitter* Panes = nullptr;
    QAction *OpenFile1 = nullptr, *OpenFile2 = nullptr, *SaveMergedAction = nullptr, *Exit1 = nullptr;
    QAction *IgnoreBlanks = nullptr, *IgnoreCase = nullptr, *ShowDiffsOnly = nullptr, *SplitHorizontally = nullptr;
    QAction *AddedColor = nullptr, *ModifiedColor = nullptr, *DeletedColor = nullptr, *FontAction = nullptr;
    QAction *CompareAction = nullptr, *CancelCompareAction = nullptr, *MergeFocused = nullptr, *EditFocused = nullptr;
    QMenu* MergeFromMenu = nullptr;
    QAction *MergeLeft = nullptr, *MergeRight = nullptr, *MergeNeither = nullptr;
    QAction *HelpContents = nullptr, *About = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateMenus();
    void BuildView();
    void SyncScroll(TDiffControl* from);
    void UpdateActions();
    void ApplyColors();
    void ApplyFont(const QFont& font);
    void ChooseColor(int kind);
    void OpenFileDialog(int side);
    void SaveMergedDialog();
    void LayoutPanes();
    TDiffControl* FocusedFileViewer() const;

    std::shared_ptr<TTextFile> FFile[2];
    // The comparison shown; a new one runs in FRunning and replaces it only when it ends.
    std::unique_ptr<TDiff> FDiff = std::make_unique<TDiff>();
    TDiff* FRunning = nullptr;
    bool FCompared = false;
    bool FComparing = false;
    bool FCloseRequested = false;  // closed while comparing: closes once the comparison ends
    bool FSyncing = false;
    TDiffControl* FLastFileViewer = nullptr;
    std::string FDialogPath;
};

// Opens a comparison window on two files (an empty name loads nothing) and, with Compare,
// compares them: a child window of MdiArea, maximised, when one is given, else a window of
// its own. The window frees itself when closed.
TTextDiffMainForm* OpenTextDiff(const std::string& file1, const std::string& file2, QMdiArea* mdiArea = nullptr,
                                bool compare = true);
