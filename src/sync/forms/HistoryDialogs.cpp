/*
 * Implements the backup-history dialogs and the prompter that maps the history engine's questions
 * onto them. Each dialog builds its widgets in its constructor, exposes them as public members,
 * and sends message boxes, file pickers and actions through std::function hooks that have working
 * defaults. The comment and stranded windows are filled by Prepare, which also resets their
 * result, and are then shown through THistoryPrompterForms::OnExec, which turns their integer
 * results into THistoryAnswer values. TBusyScope keeps a progress window and the wait cursor
 * active around a long engine call and removes both on any exit.
 */
#include "sync/forms/HistoryDialogs.h"

#include "locations/BackupFileParts.h"
#include "locations/LocationOwner.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <exception>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The engine's texts break lines with "\r\n"; a label wants "\n".
QString Shown(const std::string& text) { return Q(text).replace("\r\n", "\n"); }

QPushButton* AddButton(QBoxLayout* row, const QString& caption) {
    // The button is created without a parent and is reparented once its row sits in a layout
    // installed on a widget; auto-default is off, so Enter only presses a button explicitly made
    // default.
    auto* b = new QPushButton(caption);
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

// The progress window shown and the busy cursor on for as long as it lives.
class TBusyScope {
public:
    explicit TBusyScope(TFormCancel& progress) : FProgress(progress) {
        FProgress.show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Excluding user input lets the progress window paint before the blocking engine call
        // without letting clicks reach any window.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~TBusyScope() {
        // The destructor undoes the constructor in reverse order, and it also runs when the
        // guarded call throws.
        QApplication::restoreOverrideCursor();
        FProgress.hide();
    }
    // Copying is disabled so the cursor is restored and the window hidden exactly once for each
    // scope.
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TFormCancel& FProgress;
};

}  // namespace

// --- Past File Image -------------------------------------------------------------------------

TFormPastImage::TFormPastImage(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Past File Image");
    // Both pickers start at the time the window was constructed; unlike TFormTouch, they are not
    // reset when the window is shown again.
    const QDateTime now = QDateTime::currentDateTime();
    DateTimePickerEndDate = new QDateEdit(now.date());
    DateTimePickerEndDate->setObjectName("DateTimePickerEndDate");
    DateTimePickerEndDate->setCalendarPopup(true);
    DateTimePickerEndDate->setDisplayFormat("yyyy/MM/dd");
    DateTimePickerEndTime = new QTimeEdit(now.time());
    DateTimePickerEndTime->setObjectName("DateTimePickerEndTime");
    DateTimePickerEndTime->setDisplayFormat("HH:mm:ss");
    CheckBoxTouchImagedFiles = new QCheckBox("Touch Imaged Files");
    CheckBoxTouchImagedFiles->setObjectName("CheckBoxTouchImagedFiles");
    CheckBoxTouchImagedFiles->setToolTip("If you plan on keeping the file, then touch it.");
    ButtonCreateImage = new QPushButton("Create Image");
    ButtonCreateImage->setObjectName("ButtonCreateImage");

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Ending Time Stamp"), 0, 0, 1, 2);
    grid->addWidget(DateTimePickerEndDate, 1, 0);
    grid->addWidget(DateTimePickerEndTime, 1, 1);
    grid->addWidget(new QLabel("Files selected (previous screen) will be used."), 2, 0, 1, 2);
    grid->addWidget(CheckBoxTouchImagedFiles, 3, 0, 1, 2);
    grid->addWidget(ButtonCreateImage, 4, 1);

    OnError = [this](const std::string& text) { QMessageBox::warning(this, windowTitle(), Q(text)); };
    // An exception from OnCreateImage is reported through OnError, and the window is accepted
    // either way.
    connect(ButtonCreateImage, &QPushButton::clicked, this, [this] {
        try {
            if (OnCreateImage) OnCreateImage();
        } catch (const std::exception& e) {
            OnError(std::string("Imaging files failed: ") + e.what());
        }
        accept();
    });
}

int64_t TFormPastImage::EndTimeStamp() const {
    const QTime t = DateTimePickerEndTime->time();
    // Rebuilding the time from its hour, minute and second drops milliseconds, so 10:15:30.250
    // counts as 10:15:30 on the picked date in local time.
    return QDateTime(DateTimePickerEndDate->date(), QTime(t.hour(), t.minute(), t.second())).toSecsSinceEpoch();
}

int TFormPastImage::CreateImage(TDiffMgr& mgr, const std::vector<std::string>& files, TFormCancel& progress) {
    int imaged = 0;
    std::string error;
    {
        // The inner block ends the busy scope before OnError runs, so the progress window is
        // hidden and the cursor restored before an error box appears.
        TBusyScope busy(progress);
        try {
            imaged = mgr.CreateImage(files, CheckBoxTouchImagedFiles->isChecked(), EndTimeStamp());
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (!error.empty()) OnError("Imaging files failed: " + error);
    // When the engine throws, imaged keeps its initial 0.
    return imaged;
}

// --- Comment for Backup File -----------------------------------------------------------------

TFormComment::TFormComment(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Comment for Backup File");
    LabelMessage = new QLabel;
    LabelMessage->setObjectName("LabelMessage");
    // Plain text keeps markup-like characters in the engine's message from being rendered as rich
    // text.
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setWordWrap(true);
    EditCurrentComment = new QLineEdit;
    EditCurrentComment->setObjectName("EditCurrentComment");
    EditCurrentComment->setReadOnly(true);
    EditComment = new QLineEdit;
    EditComment->setObjectName("EditComment");
    LabelDefaultComment = new QLabel;
    LabelDefaultComment->setTextFormat(Qt::PlainText);

    auto* box = new QVBoxLayout(this);
    box->addWidget(LabelMessage);
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("Current Comment"), 0, 0);
    fields->addWidget(EditCurrentComment, 0, 1);
    fields->addWidget(new QLabel("New Comment"), 1, 0);
    fields->addWidget(EditComment, 1, 1);
    box->addLayout(fields);
    auto* row = new QHBoxLayout;
    ButtonYes = AddButton(row, "&Yes");
    ButtonYes->setDefault(true);  // Enter in the new comment takes it
    ButtonNo = AddButton(row, "&No");
    ButtonYesToAll = AddButton(row, "Yes to &All");
    ButtonCancel = AddButton(row, "&Cancel");
    ButtonSetDefaultComment = AddButton(row, "Set &Default Comment");
    box->addLayout(row);
    box->addWidget(LabelDefaultComment);

    // Each button ends exec with its own code through done(); Escape rejects with 0, which Answer
    // maps to Cancel.
    const std::pair<QPushButton*, int> results[] = {
        {ButtonYes, ResultYes}, {ButtonNo, ResultNo}, {ButtonYesToAll, ResultYesToAll}, {ButtonCancel, ResultCancel}};
    for (const auto& [button, result] : results)
        connect(button, &QPushButton::clicked, this, [this, r = result] { done(r); });
    // Setting the default comment keeps the window open, and the label is updated even when no
    // hook is set.
    connect(ButtonSetDefaultComment, &QPushButton::clicked, this, [this] {
        const std::string comment = Comment();
        if (OnSetDefaultComment) OnSetDefaultComment(comment);
        LabelDefaultComment->setText(Q("Default Comment (filter) set=" + comment));
    });
}

void TFormComment::Prepare(const std::string& message, const std::string& current, const std::string& proposed) {
    LabelMessage->setText(Shown(message));
    EditCurrentComment->setText(Q(current));
    EditComment->setText(Q(proposed));
    // Clearing the result keeps a code from the previous showing from being read through result().
    setResult(0);
}

std::string TFormComment::Comment() const { return EditComment->text().toStdString(); }

THistoryAnswer TFormComment::Answer(int result) {
    // Any code without its own case, such as 0 from Escape or 2 from Cancel, becomes Cancel.
    switch (result) {
        case ResultYes: return THistoryAnswer::Yes;
        case ResultNo: return THistoryAnswer::No;
        case ResultYesToAll: return THistoryAnswer::YesToAll;
        default: return THistoryAnswer::Cancel;
    }
}

void TFormComment::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus is set after the base show so that typing goes straight into the new comment each time
    // the reused window appears.
    EditComment->setFocus();
}

// --- Stranded Backup -------------------------------------------------------------------------

TFormStrandedBackup::TFormStrandedBackup(QWidget* parent, TLocationOwner* owner)
    : QDialog(parent), FOwner(owner ? owner : DefaultLocationOwner()) {
    // FOwner falls back to DefaultLocationOwner when no owner is given, so TryYes always has an
    // owner to parse names with.
    setWindowTitle("Stranded Backup");
    setMinimumWidth(520);
    MemoMessage = new QPlainTextEdit("Found stranded backup(s)\nWould you like to reunite backups with master?\n"
                                     "Browse to it's new master if appropriate.");
    MemoMessage->setObjectName("MemoMessage");
    MemoMessage->setReadOnly(true);
    MemoFiles = new QPlainTextEdit("Files");
    MemoFiles->setObjectName("MemoFiles");
    MemoFiles->setReadOnly(true);
    MemoFiles->setLineWrapMode(QPlainTextEdit::NoWrap);
    EditBrowse = new QLineEdit;
    EditBrowse->setObjectName("EditBrowse");

    auto* box = new QVBoxLayout(this);
    // The message box is capped at about four lines plus a margin, which leaves the remaining
    // height to the file list.
    MemoMessage->setMaximumHeight(MemoMessage->fontMetrics().lineSpacing() * 4 + 16);
    box->addWidget(MemoMessage);
    box->addWidget(MemoFiles, 1);
    auto* browse = new QHBoxLayout;
    browse->addWidget(EditBrowse, 1);
    ButtonBrowse = AddButton(browse, "Browse");
    box->addLayout(browse);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ButtonYes = AddButton(row, "Yes");
    ButtonNo = AddButton(row, "No");
    ButtonCancel = AddButton(row, "Cancel");
    box->addLayout(row);

    OnError = [this](const std::string& text) { QMessageBox::warning(this, windowTitle(), Q(text)); };
    OnBrowse = [this](const QString& caption, const QString& preset, const QString& filter) {
        return QFileDialog::getOpenFileName(this, caption, preset, filter);
    };
    connect(ButtonBrowse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(ButtonYes, &QPushButton::clicked, this, [this] { TryYes(); });
    connect(ButtonNo, &QPushButton::clicked, this, [this] { done(ResultNo); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(ResultCancel); });
}

void TFormStrandedBackup::Prepare(const std::vector<std::string>& files, const std::string& master) {
    QString list = "Files";
    // For example, files {"a.txt", "b.txt"} give the text "Files\na.txt\nb.txt".
    for (const std::string& f : files) list += "\n" + Q(f);
    MemoFiles->setPlainText(list);
    EditBrowse->setText(Q(master));
    setResult(0);
}

// Trimming keeps spaces typed or pasted around a path from making the isFile check fail.
std::string TFormStrandedBackup::Master() const { return EditBrowse->text().trimmed().toStdString(); }

QString TFormStrandedBackup::MasterFilter(const std::string& master) {
    // "/docs/report.txt" gives "report.txt" with its dot at 6, so the filter is ".txt (*.txt)";
    // with no '/', npos + 1 wraps to 0 and the whole string is used; "/docs/.bashrc" (dot at 0)
    // and "/docs/README" (no dot) give "All files (*)".
    const std::string name = master.substr(master.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "All files (*)";
    const QString ext = Q(name.substr(dot));
    return ext + " (*" + ext + ")";
}

void TFormStrandedBackup::Browse() {
    // The open dialog starts in the master's folder with its name preset.
    const std::string master = Master();
    const QString chosen = OnBrowse("Select new master.", Q(master), MasterFilter(master));
    // An empty result means the picker was dismissed, so the field keeps its text.
    if (!chosen.isEmpty()) EditBrowse->setText(chosen);
}

void TFormStrandedBackup::TryYes() {
    const std::string master = Master();
    // The file must exist on disk before its name is parsed at all.
    if (master.empty() || !QFileInfo(Q(master)).isFile()) {
        OnError("Select a valid filename.");
        return;
    }
    // The name is parsed with the owner's backup-name pattern, and only a name whose parsed
    // Counter is 0 is accepted as the master.
    TBackupFileParts parts(FOwner);
    parts.SetLocation(master);
    if (parts.Counter != 0) {
        OnError("Not a valid master file.");
        return;
    }
    done(ResultYes);
}

// --- Select Time to Touch --------------------------------------------------------------------

TFormTouch::TFormTouch(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Time to Touch");
    MonthCalendar1 = new QCalendarWidget;
    MonthCalendar1->setObjectName("MonthCalendar1");
    DateTimePicker1 = new QTimeEdit;
    DateTimePicker1->setObjectName("DateTimePicker1");
    DateTimePicker1->setDisplayFormat("HH:mm:ss");

    auto* box = new QVBoxLayout(this);
    box->addWidget(MonthCalendar1);
    box->addWidget(DateTimePicker1);
    auto* row = new QHBoxLayout;
    ButtonUseCalendar = AddButton(row, "Use Time On Calendar");
    ButtonUseNow = AddButton(row, "Use Time = Now");
    ButtonUseNow->setDefault(true);
    box->addLayout(row);

    connect(ButtonUseCalendar, &QPushButton::clicked, this, [this] {
        const QDate d = MonthCalendar1->selectedDate();
        const QTime t = DateTimePicker1->time();
        // The calendar's date and the picker's time are packed as local wall-clock parts.
        FChosen = PackDosDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
        accept();
    });
    connect(ButtonUseNow, &QPushButton::clicked, this, [this] {
        // Resetting FChosen keeps a calendar choice from an earlier showing from surviving a "Use
        // Time = Now".
        FChosen = 0;
        accept();
    });
}

void TFormTouch::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window is reused, so both controls are moved back to the current moment on every show.
    const QDateTime now = QDateTime::currentDateTime();
    MonthCalendar1->setSelectedDate(now.date());
    DateTimePicker1->setTime(now.time());
    ButtonUseNow->setFocus();
}

// --- Progress window -------------------------------------------------------------------------

TFormCancel::TFormCancel(QWidget* parent) : QDialog(parent) {
    setWindowTitle("File Mirrowyn");
    // Modeless, so show() returns at once and the caller keeps working while the window is
    // visible.
    setModal(false);
    LabelMessage = new QLabel;
    LabelMessage->setObjectName("LabelMessage");
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setMinimumWidth(300);
    auto* box = new QVBoxLayout(this);
    box->addWidget(LabelMessage);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ButtonCancel = AddButton(row, "Cancel");
    row->addStretch(1);
    box->addLayout(row);
    connect(ButtonCancel, &QPushButton::clicked, this, [this] {
        // The owner's hook runs before the window hides, so a run can be stopped even if hiding
        // triggers other handlers.
        if (OnCancel) OnCancel();
        hide();
    });
}

void TFormCancel::showEvent(QShowEvent* event) {
    // The label is cleared before the base show, so a message from the previous run is never
    // displayed.
    LabelMessage->clear();
    QDialog::showEvent(event);
}

// --- The engine's questions ------------------------------------------------------------------

THistoryPrompterForms::THistoryPrompterForms(TFormComment& comment, TFormStrandedBackup& stranded, QWidget* parent)
    : OnExec([](QDialog& dialog) { return dialog.exec(); }), FComment(comment), FStranded(stranded), FParent(parent) {}

THistoryAnswer THistoryPrompterForms::Ask(THistoryQuestion question, const std::string& text, std::string& value) {
    // With empty details, Comment shows an empty current comment and Stranded lists no files.
    return AskWith(question, text, THistoryDetails{}, value);
}

THistoryAnswer THistoryPrompterForms::AskWith(THistoryQuestion question, const std::string& text,
                                              const THistoryDetails& details, std::string& value) {
    switch (question) {
        case THistoryQuestion::Comment: return AskComment(text, details, value);
        case THistoryQuestion::Stranded: return AskStranded(details, value);
        default: return AskQuestion(question, text);
    }
}

THistoryAnswer THistoryPrompterForms::AskComment(const std::string& text, const THistoryDetails& details,
                                                 std::string& value) {
    // Value goes in as the proposed comment and is replaced only on Yes or Yes to All; No and
    // Cancel leave it unchanged.
    FComment.Prepare(text, details.CurrentComment, value);
    const THistoryAnswer a = TFormComment::Answer(OnExec(FComment));
    if (a == THistoryAnswer::Yes || a == THistoryAnswer::YesToAll) value = FComment.Comment();
    return a;
}

THistoryAnswer THistoryPrompterForms::AskStranded(const THistoryDetails& details, std::string& value) {
    // The proposal is worked on a copy, so Value keeps the old master unless the answer is Yes.
    std::string proposed = value;
    if (OnProposeMaster) OnProposeMaster(proposed);
    FStranded.Prepare(details.Files, proposed);
    switch (OnExec(FStranded)) {
        // With the default OnExec, ResultYes comes only from TryYes, after its file and Counter
        // checks have passed.
        case TFormStrandedBackup::ResultYes: value = FStranded.Master(); return THistoryAnswer::Yes;
        case TFormStrandedBackup::ResultNo: return THistoryAnswer::No;
        default: return THistoryAnswer::Cancel;
    }
}

THistoryAnswer THistoryPrompterForms::AskQuestion(THistoryQuestion question, const std::string& text) {
    // A fresh box is built for each question, parented to FParent and titled with the
    // application's name.
    QMessageBox box(FParent);
    box.setWindowTitle(QApplication::applicationName());
    box.setIcon(QMessageBox::Question);
    box.setText(Shown(text));
    // BrokenLinks offers Ok or Cancel, DiffResult offers Yes, No or Cancel, and every other
    // question offers Yes or No with Escape meaning No.
    switch (question) {
        case THistoryQuestion::BrokenLinks:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case THistoryQuestion::DiffResult:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        default:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
    // Ok counts as Yes; Escape returns the escape button's value, so it gives Cancel or No
    // depending on the button set.
    switch (OnExec(box)) {
        case QMessageBox::Yes:
        case QMessageBox::Ok: return THistoryAnswer::Yes;
        case QMessageBox::No: return THistoryAnswer::No;
        default: return THistoryAnswer::Cancel;
    }
}
