/*
 * Runs a two-file text comparison window that loads each file into a viewer, runs a TDiff over
 * their lines, aligns the rows on both sides, and can build a merge pane that takes blocks from
 * either side, edits them and saves the result. LoadFile resets the comparison. Compare runs the
 * diff on the calling stack, pumping events for progress, then BuildView fills the viewers.
 * MergeFrom seeds the merge pane, MergeFocusedText and ApplyEdit change it, and SaveMerged writes
 * its numbered rows. Row r in Left, Right and Merge stays one aligned row throughout, and
 * SyncScroll keeps the three viewers at the same position. Settings are read when the window is
 * built and written when it closes.
 */
#include "diff/forms/TextDiffForm.h"

#include "diff/forms/DiffControl.h"
#include "diff/DiffMaker.h"
#include "common/EngineContract.h"
#include "platform/RegistryStore.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace {

// "$00BBGGRR" and back.
std::string ColorText(const QColor& c) {
    char text[16];
    // Blue comes first, then green, then red, as two hex digits each; red 0x12, green 0x34 and
    // blue 0x56 give "$00563412".
    std::snprintf(text, sizeof text, "$00%02X%02X%02X", c.blue(), c.green(), c.red());
    return text;
}

QColor ColorFrom(const std::string& text, const QColor& def) {
    if (text.size() != 9 || text[0] != '$') return def;
    bool ok = false;
    // Reads the 8 hex digits after '$'. The low byte is red and the top byte is ignored, so
    // "$00563412" turns back into red 0x12, green 0x34 and blue 0x56.
    const uint32_t v = QString::fromStdString(text.substr(1)).toUInt(&ok, 16);
    if (!ok) return def;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

const QColor MergeColor(0xD9, 0xD9, 0xD9);

}  // namespace

TTextDiffMainForm::TTextDiffMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("TextDiffMainForm");
    setWindowTitle("TextDiff");
    // The window is not deleted on close by default; OpenTextDiff turns deletion on for the
    // windows it creates.
    setAttribute(Qt::WA_DeleteOnClose, false);
    OnError = [this](const std::string& text) { QMessageBox::critical(this, "TextDiff", QString::fromStdString(text)); };

    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(0, 0, 0, 0);
    // A vertical splitter puts the merge pane above the file area. LayoutPanes finds this splitter
    // as the merge pane's parent.
    auto* outer = new QSplitter(Qt::Vertical, central);
    Merge = new TDiffControl(outer);
    Merge->setObjectName("Merge");
    Merge->SetBaseColor(MergeColor);
    Merge->hide();
    auto* filesArea = new QWidget(outer);
    auto* filesRow = new QHBoxLayout(filesArea);
    filesRow->setContentsMargins(0, 0, 0, 0);
    filesRow->setSpacing(1);
    Panes = new QSplitter(Qt::Horizontal, filesArea);
    auto side = [&](const char* name, QLabel*& header, TDiffControl*& viewer) {
        auto* box = new QWidget(Panes);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        header = new QLabel(box);
        header->setObjectName(QString(name) + "Header");
        viewer = new TDiffControl(box);
        viewer->setObjectName(name);
        v->addWidget(header);
        v->addWidget(viewer, 1);
    };
    side("Left", Header1, Left);
    side("Right", Header2, Right);
    // Partners let modified rows mark the characters that differ from the same row on the other
    // side.
    Left->Partner = Right;
    Right->Partner = Left;
    filesRow->addWidget(Panes, 1);
    Map = new TDiffMap(filesArea);
    Map->setObjectName("Map");
    Marker = new TDiffMarker(filesArea);
    Marker->setObjectName("Marker");
    // The marker follows Left; the other viewers are kept at Left's position by SyncScroll after a
    // comparison.
    Marker->Viewer = Left;
    filesRow->addWidget(Map);
    filesRow->addWidget(Marker);
    Map->hide();
    Marker->hide();
    outer->addWidget(Merge);
    outer->addWidget(filesArea);
    top->addWidget(outer);
    setCentralWidget(central);

    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        // Only the last panel stretches, and it holds progress, change counts and help messages.
        statusBar()->addWidget(StatusPanels[i], i == 3 ? 1 : 0);
    }
    for (TDiffControl* v : {Left, Right}) {
        v->OnDropFile = [this, v](const QString& file) { LoadFile(v == Left ? 1 : 2, file.toStdString()); };
        v->OnFocusChange = [this, v] {
            // The last file viewer to take focus is remembered, so the merge actions still know
            // the source after focus moves to a menu.
            FLastFileViewer = v;
            UpdateActions();
        };
        v->OnDblClick = [this] {
            if (MergeFocused->isEnabled()) MergeFocusedText();
        };
    }
    Merge->OnFocusChange = [this] { UpdateActions(); };
    Merge->OnDblClick = [this] {
        if (EditFocused->isEnabled()) EditFocusedText();
    };
    // The menus must exist before LoadSettings, which sets SplitHorizontally, and before
    // UpdateActions, which enables the actions.
    CreateMenus();
    resize(900, 600);
    LoadSettings();
    UpdateActions();
}

TTextDiffMainForm::~TTextDiffMainForm() = default;

void TTextDiffMainForm::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    OpenFile1 = file->addAction("&Open File1 ...", QKeySequence("Ctrl+1"), this, [this] { OpenFileDialog(1); });
    OpenFile2 = file->addAction("&Open File2 ...", QKeySequence("Ctrl+2"), this, [this] { OpenFileDialog(2); });
    SaveMergedAction = file->addAction("&Save Merged ...", QKeySequence("Ctrl+A"), this, [this] { SaveMergedDialog(); });
    file->addSeparator();
    Exit1 = file->addAction("E&xit", this, [this] { close(); });
    QMenu* options = menuBar()->addMenu("&Options");
    IgnoreBlanks = options->addAction("Ignore &Blanks");
    IgnoreBlanks->setShortcut(QKeySequence("Ctrl+B"));
    IgnoreCase = options->addAction("Ignore &Case");
    IgnoreCase->setShortcut(QKeySequence("Ctrl+C"));
    ShowDiffsOnly = options->addAction("Show Diffs Only");
    SplitHorizontally = options->addAction("Split &Horizontally");
    SplitHorizontally->setShortcut(QKeySequence("Ctrl+H"));
    for (QAction* a : {IgnoreBlanks, IgnoreCase, ShowDiffsOnly, SplitHorizontally}) a->setCheckable(true);
    // Both slots run after the check state has changed, so they read the new state from the
    // action.
    connect(ShowDiffsOnly, &QAction::toggled, this, [this](bool on) { SetShowDiffsOnly(on); });
    connect(SplitHorizontally, &QAction::toggled, this, [this](bool on) { SetHorizontal(on); });
    QMenu* colors = options->addMenu("Highlight C&olors");
    AddedColor = colors->addAction("Line &Added Color ...", this, [this] { ChooseColor(rkAdded); });
    ModifiedColor = colors->addAction("Line &Modified Color ...", this, [this] { ChooseColor(rkModified); });
    DeletedColor = colors->addAction("Line &Deleted Color ...", this, [this] { ChooseColor(rkDeleted); });
    FontAction = options->addAction("&Font ...", QKeySequence("Ctrl+F"), this, [this] {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, Left->font(), this);
        if (ok) ApplyFont(f);
    });
    QMenu* actions = menuBar()->addMenu("&Actions");
    CompareAction = actions->addAction("&Compare", QKeySequence(Qt::Key_F9), this, [this] { Compare(); });
    CancelCompareAction = actions->addAction("Ca&ncel  Compare", QKeySequence("Ctrl+Z"), this, [this] { CancelCompare(); });
    MergeFromMenu = actions->addMenu("&Merge From");
    // Merge sources: 0 is Left, 1 is Right, 2 is neither, which keeps Left's unchanged rows and
    // blanks its changed ones.
    MergeLeft = MergeFromMenu->addAction("&Left (Top)", this, [this] { MergeFrom(0); });
    MergeRight = MergeFromMenu->addAction("&Right (Bottom)", this, [this] { MergeFrom(1); });
    MergeNeither = MergeFromMenu->addAction("&Neither", this, [this] { MergeFrom(2); });
    MergeFocused = actions->addAction("Merge &Focused Text", QKeySequence("Ctrl+M"), this, [this] { MergeFocusedText(); });
    EditFocused = actions->addAction("&Edit Focused Text", QKeySequence("Ctrl+E"), this, [this] { EditFocusedText(); });
    QMenu* help = menuBar()->addMenu("&Help");
    HelpContents = help->addAction("&Contents", QKeySequence(Qt::Key_F1), this, [this] {
        // The reference page installed beside the programs, where there is one.
        const QString page = QCoreApplication::applicationDirPath() + "/../share/doc/quennick/textdiff.md";
        if (!QFileInfo::exists(page) || !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            StatusPanels[3]->setText("Help: see docs/textdiff.md of the program's sources");
    });
    About = help->addAction("&About", this, [this] { QMessageBox::about(this, "TextDiff - About", "TextDiff\nVersion 1.0"); });
}

void TTextDiffMainForm::UpdateActions() {
    // Compare needs two loaded, non-empty files.
    const bool both = FFile[0] && FFile[1] && !FFile[0]->Lines.empty() && !FFile[1]->Lines.empty();
    CompareAction->setEnabled(both && !FComparing);
    CancelCompareAction->setEnabled(FComparing);
    MergeFromMenu->setEnabled(FCompared && !ShowDiffsOnly->isChecked() && !FComparing);
    SaveMergedAction->setEnabled(Merge->isVisible());
    TDiffControl* fileViewer = FocusedFileViewer();
    MergeFocused->setEnabled(Merge->isVisible() && fileViewer && fileViewer->HasFocusedBlock());
    // Editing needs a merge block whose first row has a line number; ApplyEdit numbers the new
    // lines from it.
    EditFocused->setEnabled(Merge->isVisible() && Merge->HasFocusedBlock() && Merge->Lines.Number(Merge->FocusStart) > 0);
}

TDiffControl* TTextDiffMainForm::FocusedFileViewer() const {
    if (Left->hasFocus()) return Left;
    if (Right->hasFocus()) return Right;
    // When neither file viewer has focus, the last one recorded is returned; this is null until
    // one has taken focus.
    return FLastFileViewer;
}

bool TTextDiffMainForm::LoadFile(int side, const std::string& path) {
    if (side != 1 && side != 2) return false;
    // Refused while a comparison is running, because Compare holds this form's state on the stack
    // while it pumps events.
    if (FComparing) {
        OnError(path + " is not loaded: a comparison is running (Actions, Cancel Compare stops it).");
        return false;
    }
    if (!QFileInfo::exists(QString::fromStdString(path))) return true;  // a missing file is ignored
    auto file = std::make_shared<TTextFile>();
    // LoadTextFile returns an empty string on success or the message to show.
    if (std::string why = LoadTextFile(path, *file); !why.empty()) {
        OnError(why);
        return false;
    }
    FCompared = false;
    FFile[side - 1] = file;
    TDiffControl* viewer = side == 1 ? Left : Right;
    viewer->Lines.Clear();
    viewer->Lines.SetSource(file);
    viewer->Lines.Reserve(file->Lines.size());
    // Until a comparison, row i shows file line i with number i + 1, and every row is unchanged.
    for (int i = 0; i < int(file->Lines.size()); ++i) viewer->Lines.AddRow(i, i + 1, rkUnchanged);
    (side == 1 ? Header1 : Header2)->setText(QString::fromStdString("  " + path));
    viewer->SetMaxLineNum(1);
    viewer->LinesChanged();
    viewer->SetTopRow(0);
    viewer->SetHOffset(0);
    // The rows were replaced, so focused blocks and merge mode no longer match them.
    for (TDiffControl* v : {Left, Right, Merge}) {
        v->UseFocusRect = false;
        v->FocusStart = v->FocusEnd = 0;
    }
    FDialogPath = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    // Scroll syncing stops until the next comparison, because the two sides are no longer aligned.
    for (TDiffControl* v : {Left, Right, Merge}) v->OnScroll = nullptr;
    for (QLabel* l : StatusPanels) l->clear();
    Map->hide();
    Marker->hide();
    Merge->hide();
    UpdateActions();
    return true;
}

bool TTextDiffMainForm::Compare() {
    if (FComparing || !FFile[0] || !FFile[1] || FFile[0]->Lines.empty() || FFile[1]->Lines.empty()) return false;
    std::string suffix;
    if (IgnoreCase->isChecked()) suffix = IgnoreBlanks->isChecked() ? "Case Ignored, Blanks Ignored" : "Case Ignored";
    else if (IgnoreBlanks->isChecked()) suffix = "Blanks Ignored";
    if (!suffix.empty()) suffix = "  (" + suffix + ")";
    // While this is set, UpdateActions disables Compare and enables Cancel Compare.
    FComparing = true;
    UpdateActions();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto diff = std::make_unique<TDiff>();
    diff->OnProgress = [this](TDiff&, int percent) {
        StatusPanels[3]->setText(QString::asprintf("Approx. %d%% complete", percent));
        // Pumping events keeps the window live during CompareLines. Cancel, close and file drops
        // can run inside this call, which is why LoadFile refuses and closeEvent defers.
        QCoreApplication::processEvents();
    };
    FRunning = diff.get();
    // Holds the file pointers taken at the start, so the result is kept only if both sides are
    // still the same files afterwards.
    const std::shared_ptr<const TTextFile> f1 = FFile[0], f2 = FFile[1];
    const bool ok = diff->CompareLines(f1->Lines, f2->Lines, IgnoreCase->isChecked(), IgnoreBlanks->isChecked());
    FRunning = nullptr;
    QApplication::restoreOverrideCursor();
    FComparing = false;
    if (FCloseRequested) {
        // The window was closed meanwhile: it closes now, the comparison unused.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return false;
    }
    // A failed or cancelled run, or one whose files were replaced meanwhile, leaves the previous
    // view as it was.
    if (!ok || f1 != FFile[0] || f2 != FFile[1]) {
        UpdateActions();
        return false;
    }
    FDiff = std::move(diff);
    FCompared = true;
    BuildView();
    StatusPanels[3]->setText(QString::asprintf("  Changes: %d %s", FDiff->ChangeCount(), suffix.c_str()));
    // Scroll syncing is installed only now, once both sides hold aligned rows of equal count.
    Left->OnScroll = [this] { SyncScroll(Left); };
    Right->OnScroll = [this] { SyncScroll(Right); };
    Merge->OnScroll = [this] { SyncScroll(Merge); };
    Map->show();
    Marker->show();
    UpdateActions();
    if (VerboseLog)
        QMessageBox::information(this, "TextDiff",
                                 QString::asprintf("Compare difference=%g;ChangeCount=%d",
                                                   DeltaDifference(f1->Bytes, f2->Bytes, 10), FDiff->ChangeCount()));
    return true;
}

void TTextDiffMainForm::BuildView() {
    // New rows: a merge pane and focused blocks of the old ones would point at other rows.
    Merge->hide();
    for (TDiffControl* v : {Left, Right, Merge}) {
        v->UseFocusRect = false;
        v->FocusStart = v->FocusEnd = 0;
    }
    // Fills both viewers so that row r of each is one aligned pair, leaving out unchanged rows
    // when Show Diffs Only is checked.
    BuildAlignedRows(FDiff->Changes(), FFile[0], FFile[1], ShowDiffsOnly->isChecked(), Left->Lines, Right->Lines);
    Left->SetMaxLineNum(int(FFile[0]->Lines.size()));
    Right->SetMaxLineNum(int(FFile[1]->Lines.size()));
    Left->LinesChanged();
    Right->LinesChanged();
    // The map is drawn from Left's row kinds.
    Map->Rebuild(*Left);
    Marker->update();
}

void TTextDiffMainForm::SetShowDiffsOnly(bool on) {
    if (ShowDiffsOnly->isChecked() != on) {
        ShowDiffsOnly->setChecked(on);  // comes back here through the action
        return;
    }
    // Rebuilds only after a finished comparison and while no merge pane is shown, because
    // BuildView hides that pane and drops its focus.
    if (FCompared && !FComparing && !Merge->isVisible()) BuildView();
    UpdateActions();
}

void TTextDiffMainForm::SyncScroll(TDiffControl* from) {
    // Setting another viewer's top row fires its OnScroll, which calls back here; the flag stops
    // that recursion.
    if (FSyncing) return;
    FSyncing = true;
    for (TDiffControl* v : {Left, Right, Merge}) {
        if (v == from || (v == Merge && !Merge->isVisible())) continue;
        v->SetTopRow(from->TopRow());
        v->SetHOffset(from->HOffset());
    }
    FSyncing = false;
    Marker->update();
}

void TTextDiffMainForm::MergeFrom(int which) {
    if (!FCompared) return;
    // Options 0 and 2 both start from Left's rows.
    const TDiffControl* from = which == 1 ? Right : Left;
    Merge->Lines.Clear();
    Merge->Lines.SetSource(from->Lines.Source());
    Merge->Lines.Reserve(size_t(from->Lines.Count()));
    for (int r = 0; r < from->Lines.Count(); ++r) Merge->Lines.AddFrom(from->Lines, r);
    if (which == 2)
        for (int r = 0; r < Merge->Lines.Count(); ++r)
            if (Merge->Lines.Kind(r) != rkUnchanged) {
                Merge->Lines.SetText(r, std::string());
                Merge->Lines.SetNumber(r, 0);
            }
    // The gutter is sized for the file the rows came from.
    Merge->SetMaxLineNum(int(FFile[which == 1 ? 1 : 0]->Lines.size()));
    Merge->LinesChanged();
    Merge->FocusStart = Merge->FocusEnd = 0;
    Merge->show();
    // The pane is laid out after it is shown, because LayoutPanes sizes the merge pane only while
    // it is visible.
    LayoutPanes();
    Merge->SetTopRow(Left->TopRow());
    Merge->SetHOffset(Left->HOffset());
    for (TDiffControl* v : {Left, Right, Merge}) v->UseFocusRect = true;
    UpdateActions();
}

void TTextDiffMainForm::MergeFocusedText() {
    TDiffControl* from = FocusedFileViewer();
    if (!Merge->isVisible() || !from || !from->HasFocusedBlock()) return;
    // Copies row r to row r, which relies on the aligned row indexes; the bound keeps a longer
    // side inside Merge.
    for (int r = from->FocusStart; r < from->FocusEnd && r < Merge->Lines.Count(); ++r) {
        Merge->Lines.SetText(r, std::string(from->Lines.Text(r)));
        Merge->Lines.SetNumber(r, from->Lines.Number(r));
    }
    Merge->LinesChanged();
    UpdateActions();
}

bool TTextDiffMainForm::ApplyEdit(const std::string& text) {
    if (!Merge->HasFocusedBlock()) return false;
    const int start = Merge->FocusStart, end = Merge->FocusEnd;
    std::string old;
    // Joins the block with newlines but no trailing one, matching the text EditFocusedText shows,
    // so an unchanged dialog returns false.
    for (int r = start; r < end; ++r) old += std::string(Merge->Lines.Text(r)) + (r + 1 < end ? "\n" : "");
    if (text == old) return false;
    std::vector<std::string> lines;
    std::stringstream in(text);
    // Splits on newlines: a trailing newline adds no empty line, and empty text gives no lines at
    // all.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const int kind = Merge->Lines.Kind(start), first = Merge->Lines.Number(start);
    // With 3 rows and 5 new lines, count is 5, the lines are numbered first..first+4, and each
    // file viewer gets 2 filler rows. With 1 line, rows 2 and 3 become unnumbered fillers.
    const int count = std::max<int>(int(lines.size()), end - start);
    // Deletes from the back so that the lower indexes stay valid.
    for (int r = end - 1; r >= start; --r) Merge->Lines.Delete(r);
    // Rows beyond the new lines stay as fillers (left out when saving).
    for (int k = 0; k < count; ++k) {
        const bool line = k < int(lines.size());
        Merge->Lines.InsertText(start + k, line ? lines[size_t(k)] : std::string(), line ? first + k : 0, kind);
    }
    // The files' viewers get fillers for the rows added, so that row r stays row r.
    for (TDiffControl* v : {Left, Right}) {
        // Fillers go in at the block's old end in both file viewers, so the rows below stay paired
        // with Merge's rows.
        for (int k = end - start; k < count; ++k) v->Lines.InsertText(end, std::string(), 0, kind);
        v->LinesChanged();
    }
    Merge->FocusEnd = start + count;
    Merge->LinesChanged();
    UpdateActions();
    return true;
}

void TTextDiffMainForm::EditFocusedText() {
    if (!EditFocused->isEnabled()) return;
    QDialog dialog(this);
    dialog.setWindowTitle("Merge Edit");
    auto* layout = new QVBoxLayout(&dialog);
    auto* memo = new QPlainTextEdit(&dialog);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(Merge->font());
    QPalette pal = memo->palette();
    // The editor's background takes the colour of the block's kind.
    pal.setColor(QPalette::Base, Merge->KindColor[std::min(Merge->Lines.Kind(Merge->FocusStart), 3)]);
    memo->setPalette(pal);
    QString text;
    for (int r = Merge->FocusStart; r < Merge->FocusEnd; ++r) {
        const std::string_view t = Merge->Lines.Text(r);
        text += QString::fromUtf8(t.data(), qsizetype(t.size()));
        if (r + 1 < Merge->FocusEnd) text += '\n';
    }
    memo->setPlainText(text);
    layout->addWidget(memo);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton("&Save", QDialogButtonBox::AcceptRole);
    buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    const int rows = Merge->FocusEnd - Merge->FocusStart;
    // Sized to fit the rows: 4 rows of 15 pixels give 4 × 16 + 65 = 129, capped at the merge
    // pane's height but never below 120.
    dialog.resize(width() - 20, std::min(rows * (Merge->RowHeight() + 1) + 65, std::max(120, Merge->height())));
    if (dialog.exec() == QDialog::Accepted) ApplyEdit(memo->toPlainText().toStdString());
}

std::string TTextDiffMainForm::SaveMerged(const std::string& path) {
    // Written whole under a name of its own beside the target, flushed, then renamed over
    // it: the target holds the old text or the new one, never part of it.
    std::string text;
    // Only numbered rows are written, each with a trailing newline; fillers and blanked rows are
    // left out.
    for (int r = 0; r < Merge->Lines.Count(); ++r)
        if (Merge->Lines.Number(r) > 0) {
            text += Merge->Lines.Text(r);
            text += '\n';
        }
    std::string temp = path + ".qnsave-XXXXXX";
    // mkstemp replaces the XXXXXX in place and opens a new file of that name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = true;
    // Loops over partial writes; a write that returns 0 or less stops the loop with a failure.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is saved before close, which could change it.
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // The error shown is the one from the failed write or fsync, or otherwise the one from
        // rename; the temporary file is then removed.
        const int why = ok ? errno : err;
        ::unlink(temp.c_str());
        return "cannot write " + path + ": " + std::strerror(why);
    }
    return {};
}

void TTextDiffMainForm::OpenFileDialog(int side) {
    const QString file = QFileDialog::getOpenFileName(this, side == 1 ? "Open File1" : "Open File2",
                                                      QString::fromStdString(FDialogPath));
    if (!file.isEmpty()) LoadFile(side, file.toStdString());
}

void TTextDiffMainForm::SaveMergedDialog() {
    if (!Merge->isVisible()) return;
    const QString file = QFileDialog::getSaveFileName(this, "Save Merged", QString::fromStdString(FDialogPath));
    if (file.isEmpty()) return;
    if (std::string why = SaveMerged(file.toStdString()); !why.empty()) OnError(why);
}

void TTextDiffMainForm::ChooseColor(int kind) {
    // The dialog starts from Left's colour, and the chosen colour goes to all three viewers so
    // that they match.
    const QColor c = QColorDialog::getColor(Left->KindColor[kind], this);
    if (!c.isValid()) return;
    for (TDiffControl* v : {Left, Right, Merge}) v->KindColor[kind] = c;
    ApplyColors();
}

void TTextDiffMainForm::ApplyColors() {
    for (TDiffControl* v : {Left, Right, Merge}) v->viewport()->update();
    // The map is rebuilt only when it shows a comparison.
    if (FCompared) Map->Rebuild(*Left);
}

void TTextDiffMainForm::ApplyFont(const QFont& font) {
    for (TDiffControl* v : {Left, Right, Merge}) {
        v->setFont(font);
        // A new font changes row height and character width, so the scroll ranges are recomputed.
        v->LinesChanged();
    }
}

void TTextDiffMainForm::SetHorizontal(bool horizontal) {
    if (SplitHorizontally->isChecked() != horizontal) {
        // As in SetShowDiffsOnly, checking the action brings the call back here through its
        // toggled signal.
        SplitHorizontally->setChecked(horizontal);
        return;
    }
    // "Split Horizontally" stacks the panes one above the other, so the splitter itself turns
    // vertical.
    Panes->setOrientation(horizontal ? Qt::Vertical : Qt::Horizontal);
    LayoutPanes();
}

void TTextDiffMainForm::LayoutPanes() {
    // Side by side: the left pane half the width less 1; one above the other: half the
    // height less 1. The merge pane above takes a third of the height (one above the other)
    // or half of it.
    const bool horizontal = SplitHorizontally->isChecked();
    const int extent = horizontal ? Panes->height() : Panes->width();
    // With 801 pixels the panes get 400 - 1 = 399 and 801 - 400 + 1 = 402.
    Panes->setSizes({extent / 2 - 1, extent - extent / 2 + 1});
    if (Merge->isVisible()) {
        auto* outer = qobject_cast<QSplitter*>(Merge->parentWidget());
        const int free = outer ? outer->height() : height();
        const int merge = horizontal ? free / 3 : free / 2;
        if (outer) outer->setSizes({merge, free - merge});
    }
}

void TTextDiffMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    LayoutPanes();
}

void TTextDiffMainForm::LoadSettings() {
    try {
        TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, SettingsKey);
        const std::string s = "Options";
        const int left = reg.ReadInteger(s, "Bounds.Left", 0), topPos = reg.ReadInteger(s, "Bounds.Top", 0);
        const int w = reg.ReadInteger(s, "Bounds.Width", -1), h = reg.ReadInteger(s, "Bounds.Height", -1);
        // Saved bounds are used only when their size is positive and they overlap the available
        // screen area, or when there is no screen.
        if (w > 0 && h > 0) {
            const QRect bounds(left, topPos, w, h);
            const QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen || screen->availableVirtualGeometry().intersects(bounds)) setGeometry(bounds);
        }
        const QColor colors[] = {ColorFrom(reg.ReadString(s, "AddColor", "$00FF6666"), QColor(0x66, 0x66, 0xFF)),
                                 ColorFrom(reg.ReadString(s, "ModColor", "$0000FF00"), QColor(0x00, 0xFF, 0x00)),
                                 ColorFrom(reg.ReadString(s, "DelColor", "$006666FF"), QColor(0xFF, 0x66, 0x66))};
        for (TDiffControl* v : {Left, Right, Merge})
            for (int k = 0; k < 3; ++k) v->KindColor[k + 1] = colors[k];
        QFont font(QString::fromStdString(reg.ReadString(s, "Font.name", "Arial")));
        font.setPointSize(std::max(1, reg.ReadInteger(s, "Font.size", 8)));
        font.setBold(reg.ReadBool(s, "Font.style.bold", true));
        ApplyFont(font);
        const int textColor = reg.ReadInteger(s, "Font.color", 0);
        for (TDiffControl* v : {Left, Right, Merge}) {
            QPalette pal = v->palette();
            // The colour is packed with red in the low byte, as SaveSettings writes it.
            pal.setColor(QPalette::Text, QColor(textColor & 0xFF, (textColor >> 8) & 0xFF, (textColor >> 16) & 0xFF));
            v->setPalette(pal);
        }
        SplitHorizontally->setChecked(reg.ReadBool(s, "Horizontal", false));
        FDialogPath = reg.ReadString(s, "OpenDialog.path", QCoreApplication::applicationDirPath().toStdString());
    } catch (const std::exception&) {
        // Settings that cannot be read leave the defaults.
    }
}

void TTextDiffMainForm::SaveSettings() {
    try {
        TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, SettingsKey);
        const std::string s = "Options";
        // Maximized or minimized bounds are not stored, so the last normal geometry is kept.
        if (!isMaximized() && !isMinimized()) {
            reg.WriteInteger(s, "Bounds.Left", geometry().left());
            reg.WriteInteger(s, "Bounds.Top", geometry().top());
            reg.WriteInteger(s, "Bounds.Width", geometry().width());
            reg.WriteInteger(s, "Bounds.Height", geometry().height());
        }
        reg.WriteString(s, "AddColor", ColorText(Left->KindColor[rkAdded]));
        reg.WriteString(s, "ModColor", ColorText(Left->KindColor[rkModified]));
        reg.WriteString(s, "DelColor", ColorText(Left->KindColor[rkDeleted]));
        reg.WriteString(s, "Font.name", Left->font().family().toStdString());
        reg.WriteInteger(s, "Font.size", Left->font().pointSize());
        const QColor text = Left->palette().color(QPalette::Text);
        // Packed with red in the low byte, matching LoadSettings.
        reg.WriteInteger(s, "Font.color", text.red() | (text.green() << 8) | (text.blue() << 16));
        reg.WriteBool(s, "Font.style.bold", Left->font().bold());
        reg.WriteBool(s, "Horizontal", SplitHorizontally->isChecked());
        reg.WriteString(s, "OpenDialog.path", FDialogPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TextDiff: the settings could not be saved: %s\n", e.what());
    }
}

void TTextDiffMainForm::closeEvent(QCloseEvent* event) {
    if (FComparing) {
        // The comparison is on the stack below: the window goes once it has returned.
        FCloseRequested = true;
        // Compare sees FCloseRequested once CancelCompare makes it return, and queues the close
        // then; this close is ignored for now.
        CancelCompare();
        event->ignore();
        return;
    }
    // Settings are written only when the window really closes.
    SaveSettings();
    QMainWindow::closeEvent(event);
}

TTextDiffMainForm* OpenTextDiff(const std::string& file1, const std::string& file2, QMdiArea* mdiArea,
                                bool compare) {
    auto* form = new TTextDiffMainForm;
    // The form, and in an MDI area its sub-window too, is deleted when closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    if (mdiArea) {
        QMdiSubWindow* sub = mdiArea->addSubWindow(form);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->showMaximized();
    } else {
        form->showMaximized();
    }
    if (!file1.empty()) form->LoadFile(1, file1);
    if (!file2.empty()) form->LoadFile(2, file2);
    // Compare does nothing unless both files loaded with at least one line each.
    if (compare) form->Compare();
    return form;
}
