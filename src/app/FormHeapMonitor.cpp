/*
 * Keeps a log of heap snapshots: each entry pairs a message in the left list with a line of
 * figures in the right list, and the newest or chosen snapshot is shown as nine vertical bars and
 * a row of values. Entries come from LogHeap (from any thread, and only while logging is enabled),
 * from "Log Now" and from the timer. The two lists stay row-aligned, so row n of the messages
 * belongs to row n of the figures. The log can be copied to the clipboard as text and read back.
 * Choosing a figures row redraws the bars from that line's text alone.
 */
#include "app/FormHeapMonitor.h"

#include "common/DateUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Bars count KiB: a QProgressBar holds an int.
int Kib(uint64_t bytes) {
    // Example: 3 GiB gives 3,145,728 KiB; anything above INT_MAX KiB (about 2 TiB) is clamped, so
    // such a bar simply reads full.
    const uint64_t k = bytes / 1024;
    return k > uint64_t(INT_MAX) ? INT_MAX : int(k);
}

std::vector<std::string> Lines(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

}  // namespace

TFormHeapMonitor::TFormHeapMonitor(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName("FormHeapMonitor");
    setWindowTitle("Heap Monitor");
    // The lists' figures and the caption block use a fixed-pitch font, so the padded columns line
    // up under each other.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    auto* top = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    ListBoxMessages = new QListWidget(this);
    ListBoxMessages->setObjectName("ListBoxMessages");
    ListBoxHeapParameters = new QListWidget(this);
    ListBoxHeapParameters->setObjectName("ListBoxHeapParameters");
    ListBoxHeapParameters->setFont(fixed);
    lists->addWidget(ListBoxMessages, 1);
    lists->addWidget(ListBoxHeapParameters, 3);
    top->addLayout(lists, 1);

    auto* bars = new QHBoxLayout;
    auto bar = [&](const char* name, const char* caption) {
        auto* column = new QVBoxLayout;
        auto* b = new QProgressBar(this);
        b->setObjectName(name);
        b->setOrientation(Qt::Vertical);
        b->setTextVisible(false);
        // Range 0..1 keeps an empty bar drawable before the first snapshot; ShowSnapshot sets the
        // real maxima.
        b->setRange(0, 1);
        b->setValue(0);
        column->addWidget(b, 1, Qt::AlignHCenter);
        column->addWidget(new QLabel(caption, this), 0, Qt::AlignHCenter);
        bars->addLayout(column);
        return b;
    };
    ProgressBarTotalAddrSpace = bar("ProgressBarTotalAddrSpace", "Addr Space");
    ProgressBarTotalUncommitted = bar("ProgressBarTotalUncommitted", "Uncommitted");
    ProgressBarTotalCommitted = bar("ProgressBarTotalCommitted", "Committed");
    ProgressBarTotalAllocated = bar("ProgressBarTotalAllocated", "Allocated");
    ProgressBarTotalFree = bar("ProgressBarTotalFree", "Free");
    ProgressBarFreeSmall = bar("ProgressBarFreeSmall", "Free Small");
    ProgressBarFreeBig = bar("ProgressBarFreeBig", "Free Big");
    ProgressBarUnused = bar("ProgressBarUnused", "Unused");
    ProgressBarOverhead = bar("ProgressBarOverhead", "Overhead");
    top->addLayout(bars);

    // The captions are right-aligned with the same widths (9 for the first, then 18) in two rows,
    // for the values label beneath them.
    auto* captions = new QLabel(QString::asprintf("%9s%18s%18s%18s%18s%18s\n%18s%18s%18s%18s%18s", "AddrSpace",
                                                  "Committed", "Free", "FreeBig", "Overhead", "Allocations",
                                                  "Uncommitted", "Allocated", "FreeSmall", "Unused", "HeapError"),
                                this);
    captions->setFont(fixed);
    top->addWidget(captions);
    LabelValues = new QLabel(this);
    LabelValues->setObjectName("LabelValues");
    LabelValues->setFont(fixed);
    top->addWidget(LabelValues);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const char* caption, void (TFormHeapMonitor::*handler)()) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, handler);
        buttons->addWidget(b);
        return b;
    };
    ButtonTimer = button("ButtonTimer", "Timer Is Off", &TFormHeapMonitor::ButtonTimerClick);
    Edit1 = new QLineEdit("5", this);
    Edit1->setObjectName("Edit1");
    Edit1->setMaximumWidth(60);
    buttons->addWidget(Edit1);
    ButtonLogNow = button("ButtonLogNow", "Log Now", &TFormHeapMonitor::ButtonLogNowClick);
    ButtonLogEnabled = button("ButtonLogEnabled", "Log Enabled", &TFormHeapMonitor::ButtonLogEnabledClick);
    ButtonClearLog = button("ButtonClearLog", "Clear Log", &TFormHeapMonitor::ButtonClearLogClick);
    ButtonLogToClipboard = button("ButtonLogToClipboard", "Log To Clipboard", &TFormHeapMonitor::ButtonLogToClipboardClick);
    ButtonClipboardToLog = button("ButtonClipboardToLog", "Clipboard to Log", &TFormHeapMonitor::ButtonClipboardToLogClick);
    top->addLayout(buttons);
    LabelError = new QLabel(this);
    LabelError->setObjectName("LabelError");
    top->addWidget(LabelError);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    connect(Timer1, &QTimer::timeout, this, &TFormHeapMonitor::Timer1Timer);
    // Selecting a figures row redraws the bars from that row; the code that adds or clears rows
    // blocks this signal so the handler does not fire then.
    connect(ListBoxHeapParameters, &QListWidget::currentRowChanged, this,
            &TFormHeapMonitor::ListBoxHeapParametersClick);
    resize(900, 520);
    // The window is handed to SetHeapLog here and withdrawn again with nullptr in the destructor.
    SetHeapLog(this);
}

TFormHeapMonitor::~TFormHeapMonitor() { SetHeapLog(nullptr); }

void TFormHeapMonitor::LogHeap(const std::string& message) {
    // A call from another thread is queued with this window as context; Qt drops the queued call
    // if the window is destroyed first.
    if (QThread::currentThread() != thread()) {
        // Taken on the window's thread; a window gone by then takes nothing.
        QMetaObject::invokeMethod(this, [this, message] { LogHeap(message); }, Qt::QueuedConnection);
        return;
    }
    // LogEnabled gates only this entry point; "Log Now" and the timer snapshot regardless.
    if (!LogEnabled) return;
    // One line a message, so that the clipboard form reads back as it was.
    std::string oneLine = message;
    for (char& c : oneLine)
        if (c == '\r' || c == '\n') c = ' ';
    Snapshot(oneLine);
}

void TFormHeapMonitor::Snapshot(const std::string& message) {
    const THeapSnapshot s = TakeHeapSnapshot();
    ListBoxMessages->addItem(QString::fromStdString(message));
    // The blocker lasts to the end of the method, so neither the addItem nor the setCurrentRow
    // below reaches ListBoxHeapParametersClick. The bars are updated once, directly, from the
    // snapshot in hand.
    const QSignalBlocker quiet(ListBoxHeapParameters);
    ListBoxHeapParameters->addItem(QString::fromStdString(FormatHeapLine(s)));
    ListBoxMessages->setCurrentRow(ListBoxMessages->count() - 1);
    ListBoxHeapParameters->setCurrentRow(ListBoxHeapParameters->count() - 1);
    ShowSnapshot(s);
}

void TFormHeapMonitor::ShowSnapshot(const THeapSnapshot& s) {
    // Four bars scale to the current address space and three to the current total free; max(…, 1)
    // keeps a zero total from giving an empty 0..0 range.
    const int space = Kib(s.TotalAddrSpace()), free = Kib(s.TotalFree());
    // The address-space and overhead maxima only ever grow. For example, after a snapshot of
    // 3,000,000 KiB, a later one of 2,000,000 KiB draws its bar at two thirds.
    if (space > ProgressBarTotalAddrSpace->maximum()) ProgressBarTotalAddrSpace->setMaximum(space);
    for (QProgressBar* b : {ProgressBarTotalUncommitted, ProgressBarTotalCommitted, ProgressBarTotalAllocated,
                            ProgressBarTotalFree})
        b->setMaximum(std::max(space, 1));
    for (QProgressBar* b : {ProgressBarFreeSmall, ProgressBarFreeBig, ProgressBarUnused}) b->setMaximum(std::max(free, 1));
    if (Kib(s.Overhead()) > ProgressBarOverhead->maximum()) ProgressBarOverhead->setMaximum(Kib(s.Overhead()));
    const std::pair<QProgressBar*, uint64_t> values[] = {
        {ProgressBarTotalAddrSpace, s.TotalAddrSpace()}, {ProgressBarTotalUncommitted, s.TotalUncommitted()},
        {ProgressBarTotalCommitted, s.TotalCommitted()}, {ProgressBarTotalAllocated, s.TotalAllocated()},
        {ProgressBarTotalFree, s.TotalFree()},           {ProgressBarFreeSmall, s.FreeSmall()},
        {ProgressBarFreeBig, s.FreeBig()},               {ProgressBarUnused, s.Unused()},
        {ProgressBarOverhead, s.Overhead()}};
    // Each value is clamped to its bar's maximum, so a part that exceeds its scale shows as full.
    for (const auto& [b, v] : values) b->setValue(std::min(Kib(v), b->maximum()));
    LabelValues->setText(QString::fromStdString(FormatHeapValues(s)));
}

void TFormHeapMonitor::ButtonTimerClick() {
    bool ok = false;
    const int seconds = Edit1->text().trimmed().toInt(&ok);
    // A bad or non-positive entry shows an error and leaves the timer as it was.
    if (!ok || seconds <= 0) {
        LabelError->setText("'" + Edit1->text() + "' is not a valid number of seconds");
        return;
    }
    LabelError->clear();
    // The interval is set even when the click stops the timer, so the next start uses the entry as
    // it stands then.
    Timer1->setInterval(seconds * 1000);
    if (Timer1->isActive()) {
        Timer1->stop();
        ButtonTimer->setText("Timer Is Off");
    } else {
        Timer1->start();
        ButtonTimer->setText("Timer Is On");
    }
}

void TFormHeapMonitor::ButtonLogNowClick() { Snapshot(DateTimeToStr(Now())); }

void TFormHeapMonitor::ButtonLogEnabledClick() {
    LogEnabled = !LogEnabled;
    ButtonLogEnabled->setText(LogEnabled ? "Log Enabled" : "Log Disabled");
}

void TFormHeapMonitor::ButtonClearLogClick() {
    ListBoxMessages->clear();
    const QSignalBlocker quiet(ListBoxHeapParameters);
    // Clearing with signals blocked keeps the row change from reaching ListBoxHeapParametersClick;
    // it would return at once for row -1 anyway.
    ListBoxHeapParameters->clear();
}

void TFormHeapMonitor::ButtonLogToClipboardClick() {
    QApplication::clipboard()->setText(
        QString::fromStdString(HeapLogToText(Lines(ListBoxMessages), Lines(ListBoxHeapParameters))));
}

void TFormHeapMonitor::ButtonClipboardToLogClick() {
    const auto [messages, lines] = HeapLogFromText(QApplication::clipboard()->text().toStdString());
    // Only a log as "Log To Clipboard" writes it replaces the one shown.
    bool whole = messages.size() == lines.size() && !lines.empty();
    for (const auto& l : lines) whole = whole && ParseHeapLine(l).has_value();
    if (!whole) {
        LabelError->setText("The clipboard holds no heap log: messages, then as many lines of figures.");
        return;
    }
    LabelError->clear();
    // The old log is cleared only after the whole clipboard text has passed the check. No row is
    // selected afterwards, so the bars keep showing the previous snapshot until a row is chosen.
    ButtonClearLogClick();
    for (const auto& m : messages) ListBoxMessages->addItem(QString::fromStdString(m));
    const QSignalBlocker quiet(ListBoxHeapParameters);
    for (const auto& l : lines) ListBoxHeapParameters->addItem(QString::fromStdString(l));
}

void TFormHeapMonitor::Timer1Timer() { Snapshot(DateTimeToStr(Now())); }

void TFormHeapMonitor::ListBoxHeapParametersClick(int row) {
    if (row < 0 || row >= ListBoxHeapParameters->count()) return;
    // The message row is selected only if it exists, so a figures list longer than the messages
    // cannot move the selection out of range.
    if (row < ListBoxMessages->count()) ListBoxMessages->setCurrentRow(row);
    // The bars come from the line's text, so a snapshot read back from the clipboard displays like
    // a live one; a line that does not parse changes nothing.
    if (auto s = ParseHeapLine(ListBoxHeapParameters->item(row)->text().toStdString())) ShowSnapshot(*s);
}
