#include "search/forms/FindFilesForm.h"

#include "common/DateUtils.h"
#include "common/EngineContract.h"
#include "common/QNStringUtils.h"
#include "common/SysUtils.h"
#include "ftp/FtpSites.h"
#include "ftp/forms/FtpLoginForm.h"
#include "platform/RegistryStore.h"
#include "diff/DiffMgr.h"
#include "diff/forms/TextDiffForm.h"
#include "sync/forms/HistoryDialogs.h"
#include "locations/BackupFileParts.h"
#include "locations/DirectoryParts.h"
#include "ui/HistoryComboBox.h"
#include "ui/QNGauge.h"
#include "ui/LogMemo.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QMimeData>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>

namespace {

TFormFindFiles* CurrentWindow = nullptr;

const char* const SettingsKey = "Software\\Quennick";
const char* const Section = "FindFiles";

std::string Text(const QComboBox* box) { return box->currentText().toStdString(); }

// The keys of the four fields' histories, in the order of Histories().
const std::array<const char*, 4> HistoryKeys = {"FileFilter", "LastDir", "RegExpr", "TextInFile"};

QString VersionText() {
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QString("1.35") : v;
}

}  // namespace

// --- The results -------------------------------------------------------------------------

void TResultsModel::Assign(const TQNStringList& names, const TQNStringList* infos, const TQNStringList* comments) {
    beginResetModel();
    FRows.clear();
    FRows.reserve(size_t(names.Count()));
    for (int i = 0; i < names.Count(); ++i) {
        TRow row;
        row.Name = names[i];
        if (infos && i < infos->Count()) row.Info = TFileInfoRec::FromHex((*infos)[i]).value_or(TFileInfoRec{});
        if (comments && i < comments->Count()) row.Comment = (*comments)[i];
        FRows.push_back(std::move(row));
    }
    endResetModel();
}

int TResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(FRows.size())) return {};
    const TRow& r = FRows[size_t(index.row())];
    switch (index.column()) {
        case 0: return QString::fromStdString(r.Name);
        case 1:
            return QString::fromStdString(
                FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(r.Info.UnixSeconds(), true)));
        case 2: return r.Info.IsFolder() ? QString() : QString::fromStdString(FormatSize(r.Info.Size));
        case 3: {
            const std::string info = FormatInfo(r.Info);
            return QString::fromStdString(Trim(info.substr(std::min(info.size(), size_t(44)))));
        }
        case 4: return QString::fromStdString(r.Comment);
    }
    return {};
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const names[] = {"File", "Date", "Size", "Attr", "Comment"};
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= 5) return {};
    return names[section];
}

void TResultsModel::RemoveRows(const std::function<bool(const std::string& name)>& gone) {
    beginResetModel();
    FRows.erase(std::remove_if(FRows.begin(), FRows.end(), [&](const TRow& r) { return gone(r.Name); }), FRows.end());
    endResetModel();
}

void TResultsModel::sort(int column, Qt::SortOrder order) {
    // Each row's key is taken out once, side by side (names folded into one block), and
    // sorted with the row's index, which decides ties; then the rows are put in that order
    // in place. A million rows sort without a lookup of a row or an allocation a comparison.
    const bool text = column == 0 || column == 4;
    const size_t n = FRows.size();
    std::vector<int> index;
    index.reserve(n);
    auto take = [&](auto& keys) {
        if (order == Qt::AscendingOrder) std::sort(keys.begin(), keys.end());
        else std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
                 return a.first != b.first ? b.first < a.first : a.second < b.second;
             });
        for (const auto& k : keys) index.push_back(k.second);
    };
    if (text) {
        auto textOf = [column](const TRow& r) -> const std::string& { return column == 0 ? r.Name : r.Comment; };
        size_t total = 0;
        for (const TRow& r : FRows) total += textOf(r).size();
        std::string folded;
        folded.reserve(total);
        std::vector<std::pair<std::string_view, int>> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = folded.size();
            for (char c : textOf(FRows[i])) folded += LoCaseChar(c);
            keys.emplace_back(std::string_view(folded).substr(at), int(i));
        }
        take(keys);
    } else {
        std::vector<std::pair<int64_t, int>> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const TFileInfoRec& info = FRows[i].Info;
            const int64_t key = column == 2   ? info.Size
                                : column == 3 ? int64_t(info.Attributes)
                                              : info.UnixSeconds() * 1000000000 + info.Nanoseconds();
            keys.emplace_back(key, int(i));
        }
        take(keys);
    }
    beginResetModel();
    // Row k takes the row index[k]: each cycle of the permutation is followed once.
    std::vector<bool> placed(n);
    for (size_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        TRow held = std::move(FRows[start]);
        size_t k = start;
        while (size_t(index[k]) != start) {
            FRows[k] = std::move(FRows[size_t(index[k])]);
            placed[k] = true;
            k = size_t(index[k]);
        }
        FRows[k] = std::move(held);
        placed[k] = true;
    }
    endResetModel();
}

// --- The window ----------------------------------------------------------------------------

TFormFindFiles* TFormFindFiles::Current() { return CurrentWindow; }

TFormFindFiles::TFormFindFiles(QWidget* parent) : QMainWindow(parent) {
    setObjectName("FormFindFiles");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);

    // The search fields.
    auto* fields = new QGridLayout;
    auto combo = [&](const char* name, TQNHistoryComboBox*& history) {
        history = new TQNHistoryComboBox(central);
        history->setObjectName(QString(name) + "History");
        QComboBox* c = history->ComboBox();
        c->setObjectName(name);
        c->setMinimumWidth(320);
        return history;
    };
    auto check = [&](const char* name, const char* caption) {
        auto* c = new QCheckBox(caption, central);
        c->setObjectName(name);
        return c;
    };
    combo("EditFilter", HistoryFilter);
    combo("EditDirectory", HistoryDirectory);
    combo("EditFileNameRegExpr", HistoryFileNameRegExpr);
    combo("EditTextInFile", HistoryTextInFile);
    EditFilter = HistoryFilter->ComboBox();
    EditDirectory = HistoryDirectory->ComboBox();
    EditFileNameRegExpr = HistoryFileNameRegExpr->ComboBox();
    EditTextInFile = HistoryTextInFile->ComboBox();
    CheckFilterInclude = check("CheckFilterInclude", "Include");
    CheckTextInclude = check("CheckTextInclude", "Include");
    ButtonBrowse = new QPushButton("Browse...", central);
    ButtonBrowse->setObjectName("ButtonBrowse");
    int row = 0;
    fields->addWidget(new QLabel("File/Profile", central), row, 0);
    fields->addWidget(HistoryFilter, row++, 1, 1, 3);
    fields->addWidget(new QLabel("Folder", central), row, 0);
    fields->addWidget(HistoryDirectory, row, 1, 1, 3);
    fields->addWidget(ButtonBrowse, row++, 4);
    fields->addWidget(new QLabel("File Name Regular Expression", central), row, 0);
    fields->addWidget(HistoryFileNameRegExpr, row, 1, 1, 3);
    fields->addWidget(CheckFilterInclude, row++, 4);
    fields->addWidget(new QLabel("Text In File Regular Expression", central), row, 0);
    fields->addWidget(HistoryTextInFile, row, 1, 1, 3);
    fields->addWidget(CheckTextInclude, row++, 4);
    DateRange = new QComboBox(central);
    DateRange->setObjectName("DateRange");
    DateRange->addItems({"Disabled", "Enabled", "1 Week", "2 Weeks", "1 Month", "3 Months", "6 Months", "1 Year"});
    DateFrom = new QDateEdit(QDate::currentDate(), central);
    DateTo = new QDateEdit(QDate::currentDate(), central);
    TimeFrom = new QTimeEdit(QTime(0, 0, 0), central);
    TimeTo = new QTimeEdit(QTime(23, 59, 59, 999), central);
    for (QDateEdit* d : {DateFrom, DateTo}) d->setDisplayFormat("yyyy-MM-dd");
    for (QTimeEdit* t : {TimeFrom, TimeTo}) t->setDisplayFormat("HH:mm:ss");
    DateFrom->setObjectName("DateFrom");
    DateTo->setObjectName("DateTo");
    TimeFrom->setObjectName("TimeFrom");
    TimeTo->setObjectName("TimeTo");
    auto* dates = new QHBoxLayout;
    dates->addWidget(DateRange);
    for (QWidget* w : {static_cast<QWidget*>(DateFrom), static_cast<QWidget*>(TimeFrom),
                       static_cast<QWidget*>(new QLabel("to", central)), static_cast<QWidget*>(DateTo),
                       static_cast<QWidget*>(TimeTo)})
        dates->addWidget(w);
    dates->addStretch(1);
    fields->addWidget(new QLabel("Date From", central), row, 0);
    fields->addLayout(dates, row++, 1, 1, 4);
    EditSizeLow = new QLineEdit(central);
    EditSizeHigh = new QLineEdit(central);
    EditComment = new QLineEdit(central);
    EditSizeLow->setObjectName("EditSizeLow");
    EditSizeHigh->setObjectName("EditSizeHigh");
    EditComment->setObjectName("EditComment");
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(EditSizeLow);
    sizes->addWidget(new QLabel("to", central));
    sizes->addWidget(EditSizeHigh);
    sizes->addWidget(new QLabel("Comment", central));
    sizes->addWidget(EditComment, 1);
    fields->addWidget(new QLabel("File Size", central), row, 0);
    fields->addLayout(sizes, row++, 1, 1, 4);
    CheckSubFolders = check("CheckSubFolders", "Include Subfolders");
    CheckAllFolders = check("CheckAllFolders", "All Folders");
    CheckAllFolders->setToolTip("Empty Folders show up here.");
    CheckIncludeFolder = check("CheckIncludeFolder", "Include Folder");
    CheckIncludeFolder->setToolTip("Compare File Mask with entire file name including path.");
    CheckContainingFolders = check("CheckContainingFolders", "Containing Folders");
    CheckContainingFolders->setToolTip("Only list folders with containing files.");
    CheckRefreshResults = check("CheckRefreshResults", "Refresh Results");
    CheckClearDatabase = check("CheckClearDatabase", "Clear database");
    // Kept for the settings' sake only: the search looks into archives through zip://.
    CheckSearchInZips = check("CheckSearchInZips", "Search In Zips");
    CheckSearchInZips->hide();
    auto* checks = new QHBoxLayout;
    for (QCheckBox* c : {CheckSubFolders, CheckAllFolders, CheckIncludeFolder, CheckContainingFolders,
                         CheckRefreshResults, CheckClearDatabase})
        checks->addWidget(c);
    checks->addStretch(1);
    ButtonSearch = new QPushButton("Search Now", central);
    ButtonSearch->setObjectName("ButtonSearch");
    ButtonSearch->setDefault(true);
    ButtonStop = new QPushButton("Stop", central);
    ButtonStop->setObjectName("ButtonStop");
    ButtonStop->setEnabled(false);
    ButtonSearchInZip = new QPushButton("Search In Zip", central);
    ButtonSearchInZip->setObjectName("ButtonSearchInZip");
    for (QPushButton* b : {ButtonSearchInZip, ButtonSearch, ButtonStop}) checks->addWidget(b);
    fields->addLayout(checks, row++, 0, 1, 5);
    top->addLayout(fields);

    // The results, the database tree and the memo.
    auto* split = new QSplitter(Qt::Horizontal, central);
    Pages = new QTabWidget(split);
    Pages->setObjectName("Pages");
    Grid = new QTableView(Pages);
    Grid->setObjectName("Grid");
    Grid->setModel(&FResults);
    Grid->setSortingEnabled(true);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->verticalHeader()->setVisible(false);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 4);
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->setColumnWidth(0, 420);
    TextResults = new QPlainTextEdit(Pages);
    TextResults->setObjectName("TextResults");
    TextResults->setReadOnly(true);
    TextResults->setLineWrapMode(QPlainTextEdit::NoWrap);
    FtpAccounts = new QTableWidget(0, 3, Pages);
    FtpAccounts->setObjectName("FtpAccounts");
    FtpAccounts->setHorizontalHeaderLabels({"Name", "Server", "UserName"});
    FtpAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Pages->addTab(Grid, "Main");
    Pages->addTab(TextResults, "Text");
    Pages->addTab(FtpAccounts, "FTP Accounts");
    auto* side = new QSplitter(Qt::Vertical, split);
    DatabaseTree = new QTreeWidget(side);
    DatabaseTree->setObjectName("DatabaseTree");
    DatabaseTree->setHeaderLabels({"Section"});
    Memo = new TQNLogMemo(side);
    Memo->setObjectName("Memo");
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    top->addWidget(split, 1);
    setCentralWidget(central);
    StatusPanel = new QLabel("Ready.", this);
    StatusPanel->setObjectName("StatusPanel");
    Gauge = new TQNGauge(this);
    Gauge->setObjectName("Gauge");
    Gauge->setMaximumWidth(240);
    statusBar()->addWidget(StatusPanel, 1);
    statusBar()->addPermanentWidget(Gauge);

    // The Text tab is filled when it is shown: a long text is laid out only when looked at.
    connect(Pages, &QTabWidget::currentChanged, this, [this] {
        if (Pages->currentWidget() == TextResults) FlushText();
    });
    connect(ButtonSearch, &QPushButton::clicked, this, [this] { SearchNow(); });
    connect(ButtonStop, &QPushButton::clicked, this, [this] { Stop(); });
    connect(ButtonSearchInZip, &QPushButton::clicked, this, [this] { SearchInZip(); });
    connect(ButtonBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, "Select a folder", EditDirectory->currentText());
        if (!folder.isEmpty()) EditDirectory->setCurrentText(folder.endsWith('/') ? folder : folder + "/");
    });
    connect(DateRange, &QComboBox::textActivated, this, [this](const QString& preset) { ApplyDatePreset(preset); });
    connect(DatabaseTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && !FSearching) ShowSection(item->text(0).toStdString());
    });
    connect(EditDirectory, &QComboBox::currentTextChanged, this, [this] { UpdateCaption(); });

    FEngine = std::make_unique<TFindFiles>(this, Memo, this, nullptr);
    BuildMenus();
    OnAsk = [this](const std::string& question) {
        return QMessageBox::question(this, "Seekmoor", QString::fromStdString(question)) == QMessageBox::Yes;
    };
    OnOpenFile = [](const std::string& file) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
    };
    OnOpenUrl = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    OnMessage = [this](const std::string& text) {
        QMessageBox::information(this, "Seekmoor", QString::fromStdString(text));
    };
    OnInputText = [this](const std::string& title, const std::string& prompt,
                         const std::string& value) -> std::optional<std::string> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QString::fromStdString(title), QString::fromStdString(prompt),
                                                   QLineEdit::Normal, QString::fromStdString(value), &ok);
        if (!ok) return std::nullopt;
        return text.toStdString();
    };

    BuildFtpAccounts();
    ApplyDatePreset("Disabled");
    LoadSettings();
    FillFtpAccounts();
    CurrentWindow = this;
    UpdateCaption();
}

TFormFindFiles::~TFormFindFiles() {
    if (CurrentWindow == this) CurrentWindow = nullptr;
}

void TFormFindFiles::SetStatusText(const std::string& text) { StatusPanel->setText(QString::fromStdString(text)); }

void TFormFindFiles::PushRange(int64_t maximum, int64_t progress) { Gauge->PushRange(maximum, progress); }

void TFormFindFiles::PopRange() { Gauge->PopRange(); }

void TFormFindFiles::AddProgress(int64_t delta) { Gauge->AddProgress(delta); }

uint8_t TFormFindFiles::Flags() const {
    uint8_t flags = 0;
    if (CheckSubFolders->isChecked()) flags |= fsRecurse;
    if (CheckAllFolders->isChecked()) flags |= fsFolders;
    if (CheckFilterInclude->isChecked()) flags |= fsNameMustMatch;
    if (CheckTextInclude->isChecked()) flags |= fsTextMustMatch;
    if (CheckIncludeFolder->isChecked()) flags |= fsMaskFullLocation;
    if (CheckContainingFolders->isChecked()) flags |= fsFoldersWithFiles;
    return flags;
}

void TFormFindFiles::ApplyDatePreset(const QString& preset) {
    const bool disabled = preset == "Disabled";
    for (QWidget* w : {static_cast<QWidget*>(DateFrom), static_cast<QWidget*>(DateTo), static_cast<QWidget*>(TimeFrom),
                       static_cast<QWidget*>(TimeTo)})
        w->setEnabled(!disabled);
    const QDate to = DateTo->date();
    QDate from;
    if (preset == "1 Week") from = to.addDays(-7);
    else if (preset == "2 Weeks") from = to.addDays(-14);
    else if (preset == "1 Month") from = to.addMonths(-1);
    else if (preset == "3 Months") from = to.addMonths(-3);
    else if (preset == "6 Months") from = to.addMonths(-6);
    else if (preset == "1 Year") from = to.addMonths(-12);
    if (from.isValid()) DateFrom->setDate(from);
    const QSignalBlocker quiet(DateRange);
    DateRange->setCurrentText(disabled ? "Disabled" : "Enabled");
}

void TFormFindFiles::SearchInZip() {
    const QString field = EditDirectory->currentText();
    const QRegularExpressionMatch m = QRegularExpression("^(.*?)\\|").match(field);
    const std::string first = (m.hasMatch() ? m.captured(1) : field).toStdString();
    if (first.empty() || SameText(first.substr(0, std::min<size_t>(6, first.size())), "zip://")) return;
    std::string folder = first;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    EditDirectory->setCurrentText(field + QString::fromStdString("||zip://" + folder + "/*.zip"));
}

bool TFormFindFiles::SearchNow() {
    if (FSearching) return false;
    const uint8_t flags = Flags();
    PushRange(5000, 0);
    SetStatusText("Searching....");
    SetText({});
    if (CheckClearDatabase->isChecked()) {
        FEngine->ClearResults();
        FDatabase.Clear();
    }
    const auto started = std::chrono::steady_clock::now();
    for (TQNHistoryComboBox* box : Histories()) box->Remember();

    TFindFileAdvancedSearch filter;
    if (DateRange->currentText() != "Disabled") {
        const QDateTime from(DateFrom->date(), TimeFrom->time()), to(DateTo->date(), TimeTo->time());
        filter.MinTime = DosDateTimeFromUnix(from.toSecsSinceEpoch());
        filter.MaxTime = DosDateTimeFromUnix(to.toSecsSinceEpoch());
    }
    filter.CommentContains = EditComment->text().toStdString();
    filter.MinSize = TryStrToInt64(EditSizeLow->text().trimmed().toStdString()).value_or(0);
    filter.MaxSize = TryStrToInt64(EditSizeHigh->text().trimmed().toStdString()).value_or(0);

    ButtonStop->setEnabled(true);
    ButtonSearch->setEnabled(false);
    if (height() <= 132) resize(width(), 375);
    const bool refresh = CheckRefreshResults->isChecked();
    if (refresh) Pages->setCurrentWidget(TextResults);
    bool ok = true;
    {
        // The window keeps answering between the search's steps: each folder and each find
        // lets pending events run, at most every few milliseconds.
        TBusy busy(*this, [this] { Pump(false); });
        FLastPump = {};
        try {
            FEngine->FindFiles(Text(EditFilter), Text(EditDirectory), true, &filter, "Results", Text(EditTextInFile),
                               Text(EditFileNameRegExpr), &FDatabase, flags,
                               [this, refresh](const std::string& location, const TFileInfoRec&) {
                                   if (refresh && !location.empty()) FPendingText << QString::fromStdString(location);
                                   ++FPendingSteps;
                                   Pump(false);
                                   return 0;
                               });
        } catch (const std::exception& e) {
            Memo->AddLine(std::string("The search cannot run: ") + e.what());
            ok = false;
        }
        Pump(true);
    }
    ButtonStop->setEnabled(false);
    ButtonSearch->setEnabled(true);
    PopRange();
    if (!ok) {
        SetStatusText("Ready.");
        return false;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string folders = Text(EditDirectory);
    AddSummary(folders + (folders.empty() || folders.ends_with('/') ? "" : "/") + Text(EditFilter), "Results");
    Memo->AddLine("Time (Sec)=" + QString::number(seconds, 'f', 3).toStdString());
    Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());

    // The results sorted, their records and comments along.
    SetStatusText("Search complete.  Sorting results...");
    SortResultSection(FDatabase, "Results");
    SetStatusText("Search complete.  Displaying results...");
    try {
        TRegistryIniFile(TRegistryRoot::rrCurrentUser, SettingsKey).WriteString(Section, "LastDir", Text(EditDirectory));
    } catch (const std::exception&) {
    }
    ShowDatabase();
    SetStatusText("Ready.");
    return true;
}

void TFormFindFiles::Stop() { FEngine->Cancel(); }

void TFormFindFiles::CloseIfAsked() {
    if (!FCloseAsked || FSearching) return;
    FCloseAsked = false;
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void TFormFindFiles::SetText(std::string text) {
    FText = std::move(text);
    FTextPending = true;
    if (Pages->currentWidget() == TextResults) FlushText();
}

void TFormFindFiles::FlushText() {
    if (!FTextPending) return;
    FTextPending = false;
    TextResults->setPlainText(QString::fromStdString(FText));
    FText.clear();
    FText.shrink_to_fit();
}

QString TFormFindFiles::ResultsText() {
    FlushText();
    return TextResults->toPlainText();
}

void TFormFindFiles::Pump(bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - FLastPump < std::chrono::milliseconds(PumpIntervalMs)) return;
    FLastPump = now;
    if (!FPendingText.isEmpty()) {
        FlushText();
        TextResults->appendPlainText(FPendingText.join('\n'));
        FPendingText.clear();
    }
    AddProgress(FPendingSteps);
    FPendingSteps = 0;
    if (!last) QCoreApplication::processEvents();
}

std::vector<std::string> TFormFindFiles::SelectedLocations() const {
    std::vector<std::string> out;
    if (!Grid->selectionModel()) return out;
    for (const QModelIndex& i : Grid->selectionModel()->selectedRows()) out.push_back(FResults.Name(i.row()));
    std::sort(out.begin(), out.end());
    return out;
}

void TFormFindFiles::DeleteSelected() {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.empty() || FSearching) return;
    if (!OnAsk("Are you sure you want to delete the file(s)?")) return;
    TQNStringList list;
    for (const auto& l : chosen) list.Add(l);
    TCopyResult result;
    FEngine->Resume();
    FEngine->DeleteList(list, true, result, true, true);
    Memo->AddLine(std::to_string(result.Files) + " files deleted.  " + std::to_string(result.CreatedFolders) +
                  " folders deleted.");
    FResults.RemoveRows([&](const std::string& name) {
        return std::binary_search(chosen.begin(), chosen.end(), name) && !FEngine->EntryExists(name);
    });
}

void TFormFindFiles::CompareSelected() {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.size() != 2 || chosen[0].ends_with('/') || chosen[1].ends_with('/')) {
        SetStatusText("Select 2 files");
        return;
    }
    // A child window of the frame, where this window is one.
    QMdiArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QMdiArea*>(w);
    OpenTextDiff(chosen[0], chosen[1], area);
}

void TFormFindFiles::ShowDatabase() {
    SetStatusText("Search complete.  Displaying search database...This could take a minute or two.  Please wait...");
    if (CheckClearDatabase->isChecked() || DatabaseTree->topLevelItemCount() != FDatabase.SectionCount()) {
        const QSignalBlocker quiet(DatabaseTree);
        DatabaseTree->clear();
        for (int i = 0; i < FDatabase.SectionCount(); ++i)
            DatabaseTree->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(FDatabase.SectionName(i))}));
    }
    const QList<QTreeWidgetItem*> found = DatabaseTree->findItems("Results", Qt::MatchExactly);
    if (!found.isEmpty()) {
        const QSignalBlocker quiet(DatabaseTree);
        DatabaseTree->setCurrentItem(found.first());
        DatabaseTree->scrollToItem(found.first());
    }
    ShowSection("Results");
}

void TFormFindFiles::ShowSection(const std::string& section) {
    const TQNStringList* lines = FDatabase.FindSection(section);
    if (!lines) return;
    const TQNStringList* infos = FDatabase.FindSection(section + "\"FileInfo");
    if (lines->Count() < 1000000 && !(section == "Results" && CheckRefreshResults->isChecked()))
        SetText(lines->Text("\n"));
    if (infos) {
        FResults.Assign(*lines, infos, FDatabase.FindSection(section + "\"Comment"));
        Pages->setCurrentWidget(Grid);
    } else {
        Pages->setCurrentWidget(TextResults);
    }
}

void TFormFindFiles::UpdateCaption() {
    const QString folder = EditDirectory->currentText();
    setWindowTitle("Seekmoor (with Codemoor) (tag-teamed with File Mirrowyn) v" + VersionText() + "-" + folder);
    if (isActiveWindow()) QApplication::setApplicationDisplayName(folder + "\r\nSeekmoor v" + VersionText());
}

void TFormFindFiles::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        CurrentWindow = this;
        UpdateCaption();
    }
}

std::array<TQNHistoryComboBox*, 4> TFormFindFiles::Histories() const {
    return {HistoryFilter, HistoryDirectory, HistoryFileNameRegExpr, HistoryTextInFile};
}

void TFormFindFiles::LoadSettings() {
    try {
        TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, SettingsKey);
        for (size_t i = 0; i < HistoryKeys.size(); ++i) Histories()[i]->LoadHistory(reg, Section, HistoryKeys[i]);
        EditDirectory->setCurrentText(QString::fromStdString(reg.ReadString(Section, "LastDir", "/")));
        EditFilter->setCurrentText(QString::fromStdString(reg.ReadString(Section, "FileFilter", "*.*")));
        EditFileNameRegExpr->setCurrentText(QString::fromStdString(reg.ReadString(Section, "RegExpr", "")));
        EditTextInFile->setCurrentText(QString::fromStdString(reg.ReadString(Section, "TextInFile", "")));
        CheckSubFolders->setChecked(reg.ReadBool(Section, "SubFolder", true));
        CheckAllFolders->setChecked(reg.ReadBool(Section, "AllFolders", false));
        CheckIncludeFolder->setChecked(reg.ReadBool(Section, "IncludeFolders", false));
        CheckContainingFolders->setChecked(reg.ReadBool(Section, "ContainingFolders", false));
        CheckRefreshResults->setChecked(reg.ReadBool(Section, "RepaintListbox", false));
        CheckFilterInclude->setChecked(reg.ReadBool(Section, "FilterInclude", true));
        CheckTextInclude->setChecked(reg.ReadBool(Section, "TextInFileInclude", true));
        CheckClearDatabase->setChecked(reg.ReadBool(Section, "ClearFileHistory", true));
        EditComment->setText(QString::fromStdString(reg.ReadString(Section, "Comment", "")));
        EditSizeLow->setText(QString::fromStdString(reg.ReadString(Section, "FileSizeLow", "")));
        EditSizeHigh->setText(QString::fromStdString(reg.ReadString(Section, "FileSizeHigh", "")));
    } catch (const std::exception& e) {
        Memo->AddLine(std::string("The settings cannot be read: ") + e.what());
    }
}

void TFormFindFiles::SaveSettings() {
    try {
        TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, SettingsKey);
        for (size_t i = 0; i < HistoryKeys.size(); ++i) Histories()[i]->SaveHistory(reg, Section, HistoryKeys[i]);
        reg.WriteString(Section, "LastDir", Text(EditDirectory));
        reg.WriteString(Section, "FileFilter", Text(EditFilter));
        reg.WriteString(Section, "RegExpr", Text(EditFileNameRegExpr));
        reg.WriteString(Section, "TextInFile", Text(EditTextInFile));
        reg.WriteBool(Section, "SubFolder", CheckSubFolders->isChecked());
        reg.WriteBool(Section, "AllFolders", CheckAllFolders->isChecked());
        reg.WriteBool(Section, "IncludeFolders", CheckIncludeFolder->isChecked());
        reg.WriteBool(Section, "ContainingFolders", CheckContainingFolders->isChecked());
        reg.WriteBool(Section, "RepaintListbox", CheckRefreshResults->isChecked());
        reg.WriteBool(Section, "FilterInclude", CheckFilterInclude->isChecked());
        reg.WriteBool(Section, "TextInFileInclude", CheckTextInclude->isChecked());
        reg.WriteBool(Section, "ClearFileHistory", CheckClearDatabase->isChecked());
        reg.WriteBool(Section, "IncludeZipFiles", CheckSearchInZips->isChecked());
        reg.WriteString(Section, "Comment", EditComment->text().toStdString());
        reg.WriteString(Section, "FileSizeLow", EditSizeLow->text().toStdString());
        reg.WriteString(Section, "FileSizeHigh", EditSizeHigh->text().toStdString());
    } catch (const std::exception& e) {
        Memo->AddLine(std::string("The settings cannot be saved: ") + e.what());
    }
}

void TFormFindFiles::closeEvent(QCloseEvent* event) {
    if (FSearching) {
        // A search or a long command is on the stack below: it stops, and the window closes
        // once it has ended (CloseIfAsked).
        Stop();
        FCloseAsked = true;
        event->ignore();
        return;
    }
    SaveSettings();
    QMainWindow::closeEvent(event);
}
