/*
 * Builds the rename dialog: a regular-expression pattern field, a replacement template field,
 * preset buttons that fill or extend them, a two-column table previewing the renames, and an Ok
 * button that runs them. Every change to either field re-plans through the TBatchRename member, so
 * the table and status line always match the current text. Ok applies TBatchRename::Wrap when it
 * reports a change, plans once more and runs only that plan. The rename engine's questions and
 * messages pass through the form's OnAsk and OnMessage hooks, which callers may replace. The same
 * file builds the Options dialog, which hands a chosen backup-name mask to the difference manager.
 */
#include "sync/forms/FilenameBatchReplaceForm.h"

#include "common/EngineContract.h"
#include "diff/DiffMgr.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not be null-terminated, so the length is passed explicitly and the bytes are
// read as UTF-8.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// No is the default button, so pressing Enter does not approve a rename; any result other than the
// three named buttons, including Cancel, becomes TRenameAnswer::Cancel.
TRenameAnswer AskWithMessageBox(QWidget* parent, const std::string& question) {
    // The question's line breaks are "\r\n"; a message box wants "\n".
    const QString text = Q(question).replace("\r\n", "\n");
    const auto button = QMessageBox::question(
        parent, "Rename", text,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::Cancel,
        QMessageBox::No);
    switch (button) {
    case QMessageBox::Yes: return TRenameAnswer::Yes;
    case QMessageBox::YesToAll: return TRenameAnswer::YesToAll;
    case QMessageBox::No: return TRenameAnswer::No;
    default: return TRenameAnswer::Cancel;
    }
}

}  // namespace

TFormFilenameBatchReplace::TFormFilenameBatchReplace(TLocationOwner& owner, QWidget* parent,
                                                     ILogMemo* memo)
    : QDialog(parent), FRename(owner) {
    setWindowTitle("Rename");
    setObjectName("FormFilenameBatchReplace");
    BuildControls();
    // These defaults are installed after BuildControls, so the dialog's widgets exist before
    // either hook can fire.
    OnAsk = [this](const std::string& question) { return AskWithMessageBox(this, question); };
    OnMessage = [this, memo](const std::string& text) {
        if (memo) memo->AddLine(text);
        else QMessageBox::warning(this, "Rename", Q(text));
    };
    // FRename's hooks look up the form's OnAsk and OnMessage on every call instead of copying
    // them, so replacing either hook later still takes effect; an empty OnAsk answers Cancel.
    FRename.OnAsk = [this](const TRenamePair&, const std::string& question) {
        return OnAsk ? OnAsk(question) : TRenameAnswer::Cancel;
    };
    FRename.OnMessage = [this](const std::string& text) {
        if (OnMessage) OnMessage(text);
    };
    // The first plan runs with both fields empty and whatever entries FRename already holds.
    RefreshPlan();
}

TFormFilenameBatchReplace::~TFormFilenameBatchReplace() = default;

void TFormFilenameBatchReplace::BuildControls() {
    auto* top = new QVBoxLayout(this);
    // Each field is a label stacked above its edit; the buddy link moves focus to the edit through
    // the label.
    auto field = [&](const char* label, const char* name) {
        auto* l = new QLabel(label, this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        l->setBuddy(edit);
        top->addWidget(l);
        top->addWidget(edit);
        return edit;
    };
    EditSource = field("Replace what in Filename (Uses Regular Expressions)", "EditSource");
    EditDest = field("With ", "EditDest");

    auto* presets = new QHBoxLayout();
    auto button = [&](const char* caption, QHBoxLayout* row) {
        auto* b = new QPushButton(caption, this);
        // Turning off auto-default keeps Enter in a line edit from clicking a preset button.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    ButtonCopyToBackup = button("Copy (x) to Backup (x)", presets);
    ButtonNowDate = button("Now DateTime Paste", presets);
    ButtonFileDate = button("File DateTime Paste", presets);
    ButtonImportPictures = button("Import Pictures Dir Subst", presets);
    ButtonWrapper = button("Reg Expr Wrapper", presets);
    top->addLayout(presets);

    PlanList = new QTableWidget(0, 2, this);
    PlanList->setObjectName("PlanList");
    PlanList->setHorizontalHeaderLabels({"Old name", "New name"});
    PlanList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    PlanList->verticalHeader()->hide();
    // The table is a read-only preview: ShowPlan rebuilds every row, so edits or selections would
    // be lost anyway.
    PlanList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PlanList->setSelectionMode(QAbstractItemView::NoSelection);
    top->addWidget(PlanList, 1);

    auto* bottom = new QHBoxLayout();
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setWordWrap(true);
    bottom->addWidget(StatusLabel, 1);
    ButtonOk = button("Ok", bottom);
    top->addLayout(bottom);
    resize(760, 420);

    // Each keystroke re-plans; a pattern that does not compile yet is reported on the status line
    // by RefreshPlan rather than escaping the signal.
    connect(EditSource, &QLineEdit::textChanged, this, [this] { RefreshPlan(); });
    connect(EditDest, &QLineEdit::textChanged, this, [this] { RefreshPlan(); });
    connect(ButtonCopyToBackup, &QPushButton::clicked, this, [this] { CopyToBackup(); });
    connect(ButtonNowDate, &QPushButton::clicked, this, [this] { NowDateTimePaste(); });
    connect(ButtonFileDate, &QPushButton::clicked, this, [this] { FileDateTimePaste(); });
    connect(ButtonImportPictures, &QPushButton::clicked, this, [this] { ImportPictures(); });
    connect(ButtonWrapper, &QPushButton::clicked, this, [this] { RegExprWrapper(); });
    connect(ButtonOk, &QPushButton::clicked, this, [this] { Ok(); });
}

void TFormFilenameBatchReplace::SetSelection(const std::vector<TRenameEntry>& entries) {
    // Replacing the entries changes both the plan and the "of N" count, so the plan is rebuilt at
    // once.
    FRename.SetEntries(entries);
    RefreshPlan();
}

void TFormFilenameBatchReplace::CopyToBackup() {
    // Each setText fires textChanged, so this pair re-plans twice; the first plan pairs the new
    // pattern with the old template.
    EditSource->setText(Q(CopyToBackupPreset.Pattern));
    EditDest->setText(Q(CopyToBackupPreset.Template));
}

// The tag is appended to whatever template is already there, and the append re-plans through
// textChanged.
void TFormFilenameBatchReplace::NowDateTimePaste() { EditDest->setText(EditDest->text() + Q(NowDateTimeTag)); }

void TFormFilenameBatchReplace::FileDateTimePaste() { EditDest->setText(EditDest->text() + Q(FileDateTimeTag)); }

void TFormFilenameBatchReplace::ImportPictures() {
    EditSource->setText(Q(ImportPicturesPreset.Pattern));
    EditDest->setText(Q(ImportPicturesPreset.Template));
}

void TFormFilenameBatchReplace::RegExprWrapper() {
    // Wrapping an empty pattern has nothing to act on, so only the status line changes.
    if (EditSource->text().isEmpty()) {
        StatusLabel->setText("Nothing to wrap: type what to replace first.");
        return;
    }
    const TRenameWrap w = TBatchRename::Wrap(EditSource->text().toStdString(), EditDest->text().toStdString());
    // Wrapped false means Wrap left both texts unchanged, so the fields are not touched.
    if (!w.Wrapped) {
        StatusLabel->setText("Already Wrapped");
        return;
    }
    EditSource->setText(Q(w.Pattern));
    EditDest->setText(Q(w.Template));
}

void TFormFilenameBatchReplace::RefreshPlan() {
    try {
        // Only ERegExpr is caught here; any other exception from Plan leaves this method.
        FPlan = FRename.Plan(EditSource->text().toStdString(), EditDest->text().toStdString());
    } catch (const ERegExpr& e) {
        // The plan is cleared so the table empties and ShowPlan reports 0 of the selection; the
        // error text then replaces that count line.
        FPlan = TRenamePlan();
        ShowPlan();
        StatusLabel->setText("The pattern does not compile: " + Q(std::string(e.what())));
        return;
    }
    ShowPlan();
}

void TFormFilenameBatchReplace::ShowPlan() {
    PlanList->setRowCount(int(FPlan.Pairs.size()));
    for (size_t i = 0; i < FPlan.Pairs.size(); ++i) {
        PlanList->setItem(int(i), 0, new QTableWidgetItem(Q(FPlan.Pairs[i].Old)));
        PlanList->setItem(int(i), 1, new QTableWidgetItem(Q(FPlan.Pairs[i].New)));
    }
    // For example, 3 pairs from 5 entries with 1 undated shows "3 of 5 selected files would be
    // renamed.  1 have no date for <dtf:> and stay as they are."
    QString text = QString("%1 of %2 selected files would be renamed.")
                       .arg(FPlan.Pairs.size())
                       .arg(FRename.Entries().size());
    if (!FPlan.Undated.empty())
        text += QString("  %1 have no date for <dtf:> and stay as they are.").arg(FPlan.Undated.size());
    StatusLabel->setText(text);
}

TRenameCounts TFormFilenameBatchReplace::Ok() {
    // Ok wraps silently, without the "Already Wrapped" notice that the button gives.
    const TRenameWrap w = TBatchRename::Wrap(EditSource->text().toStdString(), EditDest->text().toStdString());
    if (w.Wrapped) {
        EditSource->setText(Q(w.Pattern));
        EditDest->setText(Q(w.Template));
    }
    // The explicit re-plan covers the case where wrapping changed nothing and so fired no
    // textChanged.
    RefreshPlan();
    // With no pair planned, the window stays open and default-constructed counts are returned.
    if (FPlan.Pairs.empty()) return {};
    const TRenameCounts counts = FRename.Run(FPlan.Pairs);
    // After the run the plan is rebuilt from the renamed state, and the count line it writes is
    // then replaced by the run's counts.
    RefreshPlan();
    StatusLabel->setText(QString("%1 renamed, %2 refused, %3 failed, %4 left as they were.")
                             .arg(counts.Renamed)
                             .arg(counts.Refused)
                             .arg(counts.Failed)
                             .arg(counts.Skipped));
    // The window is accepted after any run, even one where every rename was refused or failed.
    accept();
    return counts;
}

// --- Options -----------------------------------------------------------------------------------

TFormFindFileOptions::TFormFindFileOptions(TDiffMgr& diffMgr, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Options");
    setObjectName("FormFindFileOptions");
    auto* top = new QVBoxLayout(this);
    auto* label = new QLabel("Backup File Mask", this);
    ComboBoxSearchFilter = new QComboBox(this);
    ComboBoxSearchFilter->setObjectName("ComboBoxSearchFilter");
    ComboBoxSearchFilter->addItems({"$File Backup ($Ctr)$Ext", "Copy ($Ctr) of $File$Ext", "$File_copy($Ctr)$Ext"});
    // The first mask is selected before the connection is made, so building the window does not
    // call SetBackupPattern; only a later change of choice does.
    ComboBoxSearchFilter->setCurrentIndex(0);
    label->setBuddy(ComboBoxSearchFilter);
    ButtonOk = new QPushButton("OK", this);
    top->addWidget(label);
    top->addWidget(ComboBoxSearchFilter);
    top->addWidget(ButtonOk, 0, Qt::AlignRight);
    connect(ComboBoxSearchFilter, &QComboBox::currentTextChanged, this,
            [&diffMgr](const QString& mask) { diffMgr.SetBackupPattern(mask.toStdString()); });
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
}
