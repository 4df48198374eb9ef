// The backup-history windows on Qt's offscreen platform, on real histories: a past image
// put back with the progress window up (and always down afterwards, cancelled or failed);
// the comment window answering the engine, Yes to All once commenting a whole history; the
// stranded-backup window refusing what is no master and sending the histories to the one
// chosen; the touch time; the progress window's Cancel and close; the question boxes.
#include "sync/forms/HistoryDialogs.h"

#include "diff/DiffMgr.h"
#include "locations/LocationOwner.h"
#include "locations/URLParts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "support/QtTestSupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

// Registers the Qt environment during static initialisation, before any test runs; the pointer
// itself is never read, hence maybe_unused.
[[maybe_unused]] static auto* const QtEnv = qntest::AddQtEnvironment("test_sync_forms");

namespace {

// Day is the number of seconds in a day; version stamps in these tests are T0 plus whole days.
const int64_t Day = 86400, T0 = 1760000000;  // October 2025

// Creates the parent folders, writes the text, then sets both times to when, so the order of
// versions in a history comes from these stamps.
void Put(const std::string& path, const std::string& text, int64_t when) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qntest::WriteFile(path, text);
    // The first entry is the access time and the second the modification time, each with zero
    // nanoseconds.
    const struct timespec t[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

// An owner that lets a test act on a line the engine says.
class TWatchedOwner : public TSimpleLocationOwner {
public:
    // Called with each status line after the base class has handled it, so a test can act at a set
    // point in the engine's run, even by throwing from inside it.
    std::function<void(const std::string& line)> OnLine;
    void ShowStatus(const std::string& text, int level, bool toMemo) override {
        TSimpleLocationOwner::ShowStatus(text, level, toMemo);
        if (OnLine) OnLine(text);
    }
};

// --- Past File Image and the progress window ----------------------------------------------

TEST(PastImage, ARealHistoryImagedWithTheProgressWindowUpAndAlwaysDownAfterwards) {
    // What the status hook does once imaging starts: nothing, press Cancel, or throw.
    enum class TAct { Nothing, Cancel, Throw };
    const struct {
        const char* Name;
        TAct Act;
        bool Touch;
        const char* Content;
        // The value CreateImage is expected to return.
        int Imaged;
        std::vector<std::string> Errors;
    } cases[] = {
        {"the version of the time stamp comes back, touched", TAct::Nothing, true, "v2", 1, {}},
        {"Cancel in the progress window stops the run", TAct::Cancel, false, "now", 0, {}},
        {"an engine error is shown", TAct::Throw, false, "now", 0, {"Imaging files failed: disk on fire"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::TTempDir dir("qnpastimage");
        // Versions at T0 and T0 + 2 days, with the current file at T0 + 3 days; a chosen time one
        // hour after version 2 selects version 2, whose contents are "v2".
        Put(dir / "r Backup (1).txt", "v1", T0);
        Put(dir / "r Backup (2).txt", "v2", T0 + 2 * Day);
        Put(dir / "r.txt", "now", T0 + 3 * Day);
        TWatchedOwner owner;
        TDiffMgr mgr(owner);
        TFormPastImage form;
        TFormCancel progress;
        // Cancel in the progress window is wired to the owner's Cancel; this is how the Cancel
        // case stops the engine.
        progress.OnCancel = [&] { owner.Cancel(); };
        std::vector<std::string> errors;
        form.OnError = [&](const std::string& text) { errors.push_back(text); };
        // An hour after version 2, on its day: the picker's time counts, not only its date.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(T0 + 2 * Day + 3600);
        form.DateTimePickerEndDate->setDate(at.date());
        form.DateTimePickerEndTime->setTime(at.time());
        form.CheckBoxTouchImagedFiles->setChecked(c.Touch);
        bool busyDuring = false;
        owner.OnLine = [&](const std::string& line) {
            // rfind at position 0 is a prefix test: only the line that starts the imaging triggers
            // the checks and actions below.
            if (line.rfind("Imaging files dated", 0) != 0) return;
            // Records whether, at that moment, the progress window is up and a busy cursor is set.
            busyDuring = progress.isVisible() && QApplication::overrideCursor() != nullptr;
            if (c.Act == TAct::Cancel) progress.ButtonCancel->click();
            // The exception leaves ShowStatus inside the engine's run; the expected error list
            // shows the form turns it into an OnError message that starts with "Imaging files
            // failed: ".
            if (c.Act == TAct::Throw) throw std::runtime_error("disk on fire");
        };
        // Stays at -1 if the click never reaches CreateImage.
        int imaged = -1;
        // The button click runs CreateImage through this hook, with the file list and the progress
        // window to use.
        form.OnCreateImage = [&] { imaged = form.CreateImage(mgr, {dir / "r.txt"}, progress); };
        form.show();
        if (c.Act == TAct::Nothing) qntest::SaveScreenshot(&form, "dialog-past-image");
        form.ButtonCreateImage->click();

        // These checks hold for every case: after a cancel or an exception too, the progress
        // window is hidden, the override cursor is gone and the form is closed.
        EXPECT_TRUE(busyDuring);
        EXPECT_FALSE(progress.isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(imaged, c.Imaged);
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(qntest::ReadFile(dir / "r.txt"), c.Content);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "r.txt").c_str(), &st), 0);
        // Put gave no stamp anywhere near 300 days after T0, so only a touched file, stamped with
        // the present time, passes the threshold.
        EXPECT_EQ(st.st_mtime > T0 + 300 * Day, c.Touch);
    }
}

TEST(ProgressWindow, EmptiedOnShowCancelStopsTheRunAndClosingOnlyHides) {
    TSimpleLocationOwner owner;
    TFormCancel progress;
    int cancels = 0;
    progress.OnCancel = [&] {
        ++cancels;
        owner.Cancel();
    };
    // Text left over before show, to check that show clears the label.
    progress.LabelMessage->setText("left from the last run");
    progress.show();
    EXPECT_EQ(progress.LabelMessage->text(), "");
    EXPECT_FALSE(progress.isModal());
    qntest::SaveScreenshot(&progress, "dialog-cancel");

    // Closing only hides the window: OnCancel is not called and the owner still continues.
    progress.close();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(owner.Continue());

    progress.show();
    // Cancel hides the window and calls OnCancel once, after which Continue is false.
    progress.ButtonCancel->click();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(owner.Continue());
}

// --- Comment for Backup File ----------------------------------------------------------------

TEST(CommentWindow, EachWayOutGivesItsAnswerAndTheTakenCommentIsTheTextTyped) {
    TFormComment comment;
    TFormStrandedBackup stranded;
    // The prompter runs the comment form for comment questions and the stranded form for stranded
    // backups.
    THistoryPrompterForms prompter(comment, stranded);
    const struct {
        const char* Name;
        std::function<void()> Act;
        THistoryAnswer Answer;
        // The value after AskWith: the typed text for Yes, Enter and Yes to All, and the proposed
        // text for No, Cancel and Escape.
        const char* Value;
    } cases[] = {
        {"&Yes", [&] { comment.ButtonYes->click(); }, THistoryAnswer::Yes, "typed"},
        {"Enter", [&] { QTest::keyClick(comment.EditComment, Qt::Key_Return); }, THistoryAnswer::Yes, "typed"},
        {"&No", [&] { comment.ButtonNo->click(); }, THistoryAnswer::No, "proposed"},
        {"Yes to &All", [&] { comment.ButtonYesToAll->click(); }, THistoryAnswer::YesToAll, "typed"},
        {"&Cancel", [&] { comment.ButtonCancel->click(); }, THistoryAnswer::Cancel, "proposed"},
        {"Escape", [&] { QTest::keyClick(&comment, Qt::Key_Escape); }, THistoryAnswer::Cancel, "proposed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // OnExec takes the place of running the dialog: it shows the dialog, acts on it and
        // returns its result, which the prompter maps to an answer.
        prompter.OnExec = [&](QDialog& d) {
            EXPECT_EQ(&d, &comment);
            d.show();
            // The question's "\r\n" is shown as "\n".
            EXPECT_EQ(comment.LabelMessage->text(), "Comment for \nr Backup (1).txt");
            EXPECT_EQ(comment.EditCurrentComment->text(), "was");
            EXPECT_TRUE(comment.EditCurrentComment->isReadOnly());
            EXPECT_EQ(comment.EditComment->text(), "proposed");
            EXPECT_EQ(comment.focusWidget(), comment.EditComment);
            comment.EditComment->setText("typed");
            if (c.Answer == THistoryAnswer::Yes) qntest::SaveScreenshot(&comment, "dialog-comment");
            c.Act();
            EXPECT_FALSE(d.isVisible());
            return d.result();
        };
        THistoryDetails details;
        details.CurrentComment = "was";
        std::string value = "proposed";
        EXPECT_EQ(prompter.AskWith(THistoryQuestion::Comment, "Comment for \r\nr Backup (1).txt", details, value),
                  c.Answer);
        EXPECT_EQ(value, c.Value);
    }

    std::vector<std::string> defaults;
    // Set Default Comment passes the field's text to OnSetDefaultComment and shows it in the label
    // as "set=" plus the text.
    comment.OnSetDefaultComment = [&](const std::string& text) { defaults.push_back(text); };
    comment.EditComment->setText("nightly");
    comment.ButtonSetDefaultComment->click();
    EXPECT_EQ(defaults, std::vector<std::string>{"nightly"});
    EXPECT_EQ(comment.LabelDefaultComment->text(), "Default Comment (filter) set=nightly");
}

TEST(CommentWindow, YesToAllOnceCommentsEveryBackupOfARealHistory) {
    qntest::TTempDir dir("qncomment");
    Put(dir / "r Backup (1).txt", "v1", T0);
    Put(dir / "r Backup (2).txt", "v2", T0 + Day);
    Put(dir / "r Backup (3).txt", "v3", T0 + 2 * Day);
    Put(dir / "r.txt", "now", T0 + 3 * Day);
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    // The first backup gets the comment "first" beforehand, so the window shows it as the current
    // comment.
    ASSERT_EQ(mgr.SetComment({dir / "r Backup (1).txt"}, "first", true), 1);
    TFormComment comment;
    TFormStrandedBackup stranded(nullptr, &owner);
    THistoryPrompterForms prompter(comment, stranded);
    mgr.SetPrompter(&prompter);
    std::vector<QString> asked;
    prompter.OnExec = [&](QDialog& d) {
        asked.push_back(comment.LabelMessage->text());
        EXPECT_EQ(comment.EditCurrentComment->text(), "first");
        EXPECT_EQ(comment.EditComment->text(), "proposed");
        comment.EditComment->setText("audit 7");
        comment.ButtonYesToAll->click();
        return d.result();
    };

    // Called with every relative of r.txt; 3 is the number of backups commented, although the
    // window opened only once.
    EXPECT_EQ(mgr.SetComment(mgr.Relatives(dir / "r.txt"), "proposed", false), 3);
    ASSERT_EQ(asked.size(), 1u);  // the oldest backup only
    // The question shows the folder, ending in "/", and the file name on separate lines, followed
    // by the file's info.
    const QString head = QString::fromStdString("Comment for \n" + dir.Path() + "/\nr Backup (1).txt\nFile Info: ");
    EXPECT_TRUE(asked[0].startsWith(head)) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].endsWith("\nEnter new comment.\nClick Yes to use new comment.  No for current.  "
                                  "YesToAll uses new comment for remaining."))
        << asked[0].toStdString();
    int commented = 0;
    for (const THistoryEntry& e : mgr.History(dir / "r.txt")) {
        // Entries with Counter 0 are skipped; each of the three others must carry the comment that
        // was typed once.
        if (e.Counter == 0) continue;
        EXPECT_EQ(e.Comment, "audit 7") << e.Counter;
        ++commented;
    }
    EXPECT_EQ(commented, 3);
}

// --- Stranded Backup ------------------------------------------------------------------------

TEST(StrandedWindow, OnlyAnExistingFileThatIsNoBackupIsTakenAndGetsTheHistories) {
    qntest::TTempDir dir("qnstrandedform");
    // Two folders hold backups whose master "r.txt" is not there; the only "r.txt" is in "new".
    Put(dir / "a/r Backup (1).txt", "a of day 0", T0);
    Put(dir / "b/r Backup (1).txt", "b of day 1", T0 + Day);
    Put(dir / "new/r.txt", "now", T0 + 3 * Day);
    TSimpleLocationOwner owner;
    TDiffMgr mgr(owner);
    TFormComment comment;
    TFormStrandedBackup stranded(nullptr, &owner);
    THistoryPrompterForms prompter(comment, stranded);
    mgr.SetPrompter(&prompter);
    std::vector<std::string> errors;
    stranded.OnError = [&](const std::string& text) { errors.push_back(text); };
    std::vector<QString> browsed;
    // Takes the place of the file dialog: it records its arguments and returns the new master's
    // path.
    stranded.OnBrowse = [&](const QString& caption, const QString& preset, const QString& filter) {
        browsed = {caption, preset, filter};
        return QString::fromStdString(dir / "new/r.txt");
    };
    const struct {
        const char* Name;
        std::string Master;
        const char* Error;
    } tries[] = {
        {"a file that is not there", dir / "gone/r.txt", "Select a valid filename."},
        {"a backup", dir / "a/r Backup (1).txt", "Not a valid master file."},
        {"a folder", dir / "new", "Select a valid filename."},
    };
    int asked = 0;
    prompter.OnExec = [&](QDialog& d) {
        ++asked;
        EXPECT_EQ(&d, &stranded);
        d.show();
        EXPECT_EQ(stranded.MemoMessage->toPlainText(),
                  "Found stranded backup(s)\nWould you like to reunite backups with master?\n"
                  "Browse to it's new master if appropriate.");
        EXPECT_EQ(stranded.MemoFiles->toPlainText().toStdString(),
                  "Files\n" + (dir / "a/r.txt") + "\n" + (dir / "b/r.txt"));
        // The master proposed first is the master of the first stranded history.
        EXPECT_EQ(stranded.EditBrowse->text().toStdString(), dir / "a/r.txt");  // the proposed master
        for (const auto& t : tries) {
            SCOPED_TRACE(t.Name);
            errors.clear();
            stranded.EditBrowse->setText(QString::fromStdString(t.Master));
            stranded.ButtonYes->click();
            EXPECT_EQ(errors, std::vector<std::string>{t.Error});
            EXPECT_TRUE(d.isVisible());
        }
        stranded.EditBrowse->setText(QString::fromStdString(dir / "a/r.txt"));
        stranded.ButtonBrowse->click();
        // Browse gets a caption, the field's current text as the preset, and a filter made from
        // the ".txt" extension.
        EXPECT_EQ(browsed, (std::vector<QString>{"Select new master.", QString::fromStdString(dir / "a/r.txt"),
                                                 ".txt (*.txt)"}));
        EXPECT_EQ(stranded.EditBrowse->text().toStdString(), dir / "new/r.txt");
        qntest::SaveScreenshot(&stranded, "dialog-stranded");
        errors.clear();
        stranded.ButtonYes->click();
        EXPECT_TRUE(errors.empty());
        EXPECT_FALSE(d.isVisible());
        return d.result();
    };

    // One merge, to the one master chosen, though histories from two folders go to it; the window
    // opened only once for both.
    EXPECT_EQ(mgr.MergeStranded(mgr.StrandedHistories(dir.Path())), 1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(mgr.Relatives(dir / "a/r.txt").empty());
    EXPECT_TRUE(mgr.Relatives(dir / "b/r.txt").empty());
    const std::vector<std::string> expected{"a of day 0", "b of day 1"};
    // Version 1 restores the backup from "a" (stamped T0) and version 2 the one from "b" (T0 +
    // Day).
    for (size_t n = 1; n <= expected.size(); ++n) {
        const std::string to = dir / ("v" + std::to_string(n));
        ASSERT_TRUE(mgr.RestoreVersion(dir / "new/r.txt", int(n), to)) << n;
        EXPECT_EQ(qntest::ReadFile(to), expected[n - 1]) << n;
    }
}

// --- Select Time to Touch ---------------------------------------------------------------------

TEST(TouchWindow, TheCalendarGivesItsDateAndTimeAndNowGivesZero) {
    TFormTouch form;
    const struct {
        const char* Name;
        QPushButton* Button;
        // The calendar's date and the time picker's time packed as a DOS date and time; Use Time =
        // Now gives 0.
        uint32_t Chosen;
    } cases[] = {
        {"Use Time On Calendar", form.ButtonUseCalendar, PackDosDateTime(2024, 2, 29, 13, 45, 30)},
        {"Use Time = Now", form.ButtonUseNow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A stale date set before show, to check that show opens the calendar at the present.
        form.MonthCalendar1->setSelectedDate(QDate(2001, 1, 1));
        form.show();
        EXPECT_NE(form.MonthCalendar1->selectedDate(), QDate(2001, 1, 1));  // opens at now
        EXPECT_EQ(form.focusWidget(), form.ButtonUseNow);
        form.MonthCalendar1->setSelectedDate(QDate(2024, 2, 29));
        form.DateTimePicker1->setTime(QTime(13, 45, 30));
        if (c.Chosen != 0) qntest::SaveScreenshot(&form, "dialog-touch");
        c.Button->click();
        EXPECT_FALSE(form.isVisible());
        // Both buttons accept the dialog; they differ only in the value Chosen returns.
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.Chosen(), c.Chosen);
    }
}

// --- The question boxes -----------------------------------------------------------------------

TEST(HistoryQuestions, EachKindOffersItsButtonsAndClosingGivesTheHarmlessAnswer) {
    TFormComment comment;
    TFormStrandedBackup stranded;
    THistoryPrompterForms prompter(comment, stranded);
    using B = QMessageBox::StandardButton;
    const struct {
        THistoryQuestion Question;
        // Escape is the button that Escape or closing presses, which carries the harmless answer:
        // No for Merge and Cancel for the other kinds.
        QMessageBox::StandardButtons Offered;
        B Escape, Pressed;
        THistoryAnswer Answer;
    } cases[] = {
        {THistoryQuestion::Merge, B::Yes | B::No, B::No, B::Yes, THistoryAnswer::Yes},
        {THistoryQuestion::Merge, B::Yes | B::No, B::No, B::No, THistoryAnswer::No},
        {THistoryQuestion::BrokenLinks, B::Ok | B::Cancel, B::Cancel, B::Ok, THistoryAnswer::Yes},
        {THistoryQuestion::BrokenLinks, B::Ok | B::Cancel, B::Cancel, B::Cancel, THistoryAnswer::Cancel},
        {THistoryQuestion::DiffResult, B::Yes | B::No | B::Cancel, B::Cancel, B::No, THistoryAnswer::No},
        {THistoryQuestion::DiffResult, B::Yes | B::No | B::Cancel, B::Cancel, B::Cancel, THistoryAnswer::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Question));
        SCOPED_TRACE(static_cast<int>(c.Pressed));
        prompter.OnExec = [&](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            EXPECT_NE(box, nullptr);
            // Returns 0 when the dialog is not a message box, so the lambda still returns a
            // result.
            if (box == nullptr) return 0;
            EXPECT_EQ(box->text(), "first line\nsecond line");
            EXPECT_EQ(box->standardButtons(), c.Offered);
            EXPECT_EQ(box->escapeButton(), box->button(c.Escape));
            // For BrokenLinks, Ok maps to the answer Yes.
            box->button(c.Pressed)->click();
            return box->result();
        };
        std::string value;
        // The question's "\r\n" is shown as "\n" in the box.
        EXPECT_EQ(prompter.Ask(c.Question, "first line\r\nsecond line", value), c.Answer);
    }
}

}  // namespace
