// The small windows of the backup history, made once by the window that uses them and
// reused: "Past File Image" (a set of files put back as they were at a moment), "Comment
// for Backup File", "Stranded Backup" (histories whose file went, and the master they
// should follow), "Select Time to Touch", and the progress window with its Cancel.
//
// THistoryPrompterForms answers the questions of the history engine (TDiffMgr) with these
// windows and with plain question boxes. Every dialog it shows goes through OnExec, and
// every message box of a window through a hook of that window, so tests answer them
// without a modal loop.
#pragma once

#include "diff/DiffMgr.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCalendarWidget;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class TFormCancel;

// "Past File Image": the end time stamp of an image and whether imaged files are touched.
class TFormPastImage : public QDialog {
    Q_OBJECT
public:
    explicit TFormPastImage(QWidget* parent = nullptr);

    // The picker's date at midnight plus the picker's time, local time, in seconds since
    // 1970.
    int64_t EndTimeStamp() const;
    // Puts Files back as they were at the end time stamp (TDiffMgr::CreateImage), touching
    // them when "Touch Imaged Files" is checked, with Progress shown and the busy cursor on.
    // Progress is hidden and the cursor restored however the run ends; an error of the
    // engine goes to OnError. Returns the number of files restored.
    int CreateImage(TDiffMgr& mgr, const std::vector<std::string>& files, TFormCancel& progress);

    // "Create Image": the owner runs CreateImage on its selection; then the window closes.
    std::function<void()> OnCreateImage;
    // Shows an error; a warning box by default.
    std::function<void(const std::string& text)> OnError;

    QDateEdit* DateTimePickerEndDate = nullptr;
    QTimeEdit* DateTimePickerEndTime = nullptr;
    QCheckBox* CheckBoxTouchImagedFiles = nullptr;
    QPushButton* ButtonCreateImage = nullptr;
};

// "Comment for Backup File": the question, the backup's current comment and the new one.
// The window closes with the result of the button: "&Yes" 6, "&No" 7, "Yes to &All" 10,
// "&Cancel" 2 (Escape gives 0, taken as Cancel).
class TFormComment : public QDialog {
    Q_OBJECT
public:
    enum : int { ResultYes = 6, ResultNo = 7, ResultYesToAll = 10, ResultCancel = 2 };

    explicit TFormComment(QWidget* parent = nullptr);

    // Fills the window for one backup; the result is reset.
    void Prepare(const std::string& message, const std::string& current, const std::string& proposed);
    std::string Comment() const;
    // The engine's answer for a result of this window.
    static THistoryAnswer Answer(int result);

    // "Set &Default Comment": the owner takes the new comment as its default comment.
    std::function<void(const std::string& comment)> OnSetDefaultComment;

    QLabel* LabelMessage = nullptr;
    QLineEdit* EditCurrentComment = nullptr;
    QLineEdit* EditComment = nullptr;
    QLabel* LabelDefaultComment = nullptr;  // "Default Comment (filter) set=" + the comment
    QPushButton *ButtonYes = nullptr, *ButtonNo = nullptr, *ButtonYesToAll = nullptr, *ButtonCancel = nullptr,
                *ButtonSetDefaultComment = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// "Stranded Backup": the histories whose file went, and the master they are to follow. Yes
// (result 6) is taken only for an existing file that is no backup itself; No 7, Cancel 2.
class TFormStrandedBackup : public QDialog {
    Q_OBJECT
public:
    enum : int { ResultYes = 6, ResultNo = 7, ResultCancel = 2 };

    // Owner: whose backup-name pattern tells a backup from a master (null: the
    // program-wide owner).
    explicit TFormStrandedBackup(QWidget* parent = nullptr, TLocationOwner* owner = nullptr);

    // Lists Files under "Files" and proposes Master; the result is reset.
    void Prepare(const std::vector<std::string>& files, const std::string& master);
    std::string Master() const;
    // The open dialog's filter for Master: its extension, as ".txt (*.txt)".
    static QString MasterFilter(const std::string& master);

    // Shows why Yes was refused; a warning box by default.
    std::function<void(const std::string& text)> OnError;
    // "Browse": the file chosen, or empty; a file open dialog by default.
    std::function<QString(const QString& caption, const QString& preset, const QString& filter)> OnBrowse;

    QPlainTextEdit* MemoMessage = nullptr;
    QPlainTextEdit* MemoFiles = nullptr;
    QLineEdit* EditBrowse = nullptr;
    QPushButton *ButtonBrowse = nullptr, *ButtonYes = nullptr, *ButtonNo = nullptr, *ButtonCancel = nullptr;

private:
    void Browse();
    void TryYes();
    TLocationOwner* FOwner;
};

// "Select Time to Touch": the date-time the selected files get.
class TFormTouch : public QDialog {
    Q_OBJECT
public:
    explicit TFormTouch(QWidget* parent = nullptr);

    // After either button: an MS-DOS date-time in local time, the calendar's date at
    // midnight plus the picker's time; 0 for "Use Time = Now", which means the moment of
    // touching (as TParts::SetDate takes it).
    uint32_t Chosen() const { return FChosen; }

    QCalendarWidget* MonthCalendar1 = nullptr;
    QTimeEdit* DateTimePicker1 = nullptr;
    QPushButton *ButtonUseCalendar = nullptr, *ButtonUseNow = nullptr;

protected:
    // Calendar and time at now, the focus on "Use Time = Now".
    void showEvent(QShowEvent* event) override;

private:
    uint32_t FChosen = 0;
};

// The progress window of manual syncs and long history operations ("File Mirrowyn"),
// shown without a modal loop. Cancel stops the run it belongs to and hides the window;
// closing it only hides it.
class TFormCancel : public QDialog {
    Q_OBJECT
public:
    explicit TFormCancel(QWidget* parent = nullptr);

    // Cancel: the owner stops its run (TLocationOwner::Cancel, TFindFiles::Cancel).
    std::function<void()> OnCancel;

    QLabel* LabelMessage = nullptr;
    QPushButton* ButtonCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The history engine's questions, answered with the windows above: Comment with the
// comment window, Stranded with the stranded-backup window (the master chosen comes back
// in Value), Merge, BrokenLinks and DiffResult with a question box.
class THistoryPrompterForms : public IHistoryPrompter {
public:
    THistoryPrompterForms(TFormComment& comment, TFormStrandedBackup& stranded, QWidget* parent = nullptr);

    THistoryAnswer Ask(THistoryQuestion question, const std::string& text, std::string& value) override;
    THistoryAnswer AskWith(THistoryQuestion question, const std::string& text, const THistoryDetails& details,
                           std::string& value) override;
    bool ChoosesMaster() const override { return true; }

    // Shows a dialog modally and gives its result; exec() by default. The question boxes
    // are QMessageBoxes, whose result is the standard button pressed.
    std::function<int(QDialog& dialog)> OnExec;
    // The master the stranded-backup window proposes, given the old master's location (the
    // search window: a file of the same name among its results).
    std::function<void(std::string& master)> OnProposeMaster;

private:
    THistoryAnswer AskComment(const std::string& text, const THistoryDetails& details, std::string& value);
    THistoryAnswer AskStranded(const THistoryDetails& details, std::string& value);
    THistoryAnswer AskQuestion(THistoryQuestion question, const std::string& text);

    TFormComment& FComment;
    TFormStrandedBackup& FStranded;
    QWidget* FParent;
};
