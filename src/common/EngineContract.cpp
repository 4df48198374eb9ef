/*
 * Holds the program-wide flags and the single log options object, and keeps the one heap log
 * behind a mutex so that it can be set, read and called from any thread. It also picks the answer
 * for dialogs closed without a button, and shows an engine's status on its own controls when the
 * engine has no host.
 */
#include "common/EngineContract.h"

#include <algorithm>
#include <mutex>

std::atomic<bool> SyncContinue{true};
std::atomic<bool> SyncProcessMessages{false};
std::atomic<bool> VerboseLog{false};

TLogOptions& LogOptions() {
    // A function-local static is built on the first call, so every caller gets the same object
    // even during static initialisation.
    static TLogOptions options;
    return options;
}

namespace {
// The log is called under the lock: a log that clears itself waits for calls in flight.
std::mutex HeapLogLock;
IHeapLog* ProgramHeapLog = nullptr;
}  // namespace

void SetHeapLog(IHeapLog* log) {
    // This waits for any LogHeap call in progress, so once SetHeapLog(nullptr) returns, the old
    // log is not called again.
    std::lock_guard<std::mutex> lock(HeapLogLock);
    ProgramHeapLog = log;
}
IHeapLog* HeapLog() {
    std::lock_guard<std::mutex> lock(HeapLogLock);
    return ProgramHeapLog;
}
void LogHeap(const std::string& message) {
    std::lock_guard<std::mutex> lock(HeapLogLock);
    if (ProgramHeapLog) ProgramHeapLog->LogHeap(message);
}

// For example, {mbYes, mbNo} gives mbNo, {mbYes, mbRetry} gives mbYes, and an empty set gives
// mbCancel.
TMsgDlgBtn EscapeAnswer(const TMsgDlgButtons& buttons) {
    for (TMsgDlgBtn b : {TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK})
        if (std::find(buttons.begin(), buttons.end(), b) != buttons.end()) return b;
    return buttons.empty() ? TMsgDlgBtn::mbCancel : buttons.front();
}

void ShowEngineStatus(IEngineHost* host, IStatusControl* status, ILogMemo* memo, const std::string& text,
                      int level, bool toMemo) {
    if (host != nullptr) {
        // The host is always asked with toFile false, so this path never writes to the diagnostic
        // log.
        host->ShowStatus(status, memo, text, false, level, toMemo);
        return;
    }
    if (status) status->SetStatusText(text);
    const TLogOptions& opts = LogOptions();
    // Disabled overrides everything; otherwise VerboseLog lets through levels that the option bits
    // leave out.
    if (toMemo && memo && !opts.Disabled && (opts.HasLevel(level) || VerboseLog))
        memo->AddLine(FormatDateTime("yyyy/mm/dd hh:nn:ss", Now()) + ": " + text);
}
