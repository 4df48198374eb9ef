// The heap monitor: labelled snapshots of the process's memory figures (HeapStatus.h), so
// that memory growth can be followed across long searches and sync runs.
//
// Made hidden at program start; the frame's Help menu shows it. It is the program's heap
// log (EngineContract.h) from creation to destruction: engines' LogHeap calls reach it from
// any thread and are taken on its own. While it is shown, the program's memo logging is
// suspended (the host asks HeapMonitorVisible).
#pragma once

#include "app/HeapStatus.h"
#include "common/EngineContract.h"

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

class TFormHeapMonitor : public QWidget, public IHeapLog {
    Q_OBJECT
public:
    explicit TFormHeapMonitor(QWidget* parent = nullptr);
    ~TFormHeapMonitor() override;

    // A snapshot labelled Message, when LogEnabled is set.
    void LogHeap(const std::string& message) override;

    bool LogEnabled = true;

    // Components.
    QListWidget* ListBoxMessages = nullptr;
    QListWidget* ListBoxHeapParameters = nullptr;
    QProgressBar* ProgressBarTotalAddrSpace = nullptr;
    QProgressBar* ProgressBarTotalUncommitted = nullptr;
    QProgressBar* ProgressBarTotalCommitted = nullptr;
    QProgressBar* ProgressBarTotalAllocated = nullptr;
    QProgressBar* ProgressBarTotalFree = nullptr;
    QProgressBar* ProgressBarFreeSmall = nullptr;
    QProgressBar* ProgressBarFreeBig = nullptr;
    QProgressBar* ProgressBarUnused = nullptr;
    QProgressBar* ProgressBarOverhead = nullptr;
    QLabel* LabelValues = nullptr;
    QLabel* LabelError = nullptr;
    QLineEdit* Edit1 = nullptr;
    QTimer* Timer1 = nullptr;
    QPushButton* ButtonTimer = nullptr;
    QPushButton* ButtonLogNow = nullptr;
    QPushButton* ButtonLogEnabled = nullptr;
    QPushButton* ButtonClearLog = nullptr;
    QPushButton* ButtonLogToClipboard = nullptr;
    QPushButton* ButtonClipboardToLog = nullptr;

    // Event handlers.
    void ButtonTimerClick();
    void ButtonLogNowClick();
    void ButtonLogEnabledClick();
    void ButtonClearLogClick();
    void ButtonLogToClipboardClick();
    void ButtonClipboardToLogClick();
    void Timer1Timer();
    // A figures line clicked: its message selected and its snapshot shown again.
    void ListBoxHeapParametersClick(int row);

    // Shows the figures on the bars and in LabelValues.
    void ShowSnapshot(const THeapSnapshot& s);

private:
    void Snapshot(const std::string& message);
};
