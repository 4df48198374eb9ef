// Watching a folder tree for changes (inotify).
//
// TWendleDirWatch reports what changes in Directory (and below it, with WatchSubTree) as
// action codes with names relative to Directory ("sub/a.txt"):
//   1 added, 2 removed, 3 modified, 4 renamed (old name), 5 renamed (new name),
// and, beyond those, events that say the reports are no longer complete:
//   6 overflow   the system dropped reports: whoever listens must look at the whole tree
//   7 root gone  Directory was removed, moved or unmounted: the watch has ended
//   8 failed     the watch could not go on (see LastError, e.g. the watch limit): ended
//
// How the tree is followed:
// - Each folder of the tree gets a watch of its own. A folder created (or moved in) later
//   gets one too, and everything it already holds when its watch is set is reported as
//   added, so nothing that arrived in between is missed.
// - A move inside the tree is the pair 4 then 5 (paired by the system's cookie); a move out
//   of the tree is a removal, a move into it an addition. A folder renamed inside the tree
//   keeps its watches, under the new name.
// - When the system runs out of watches (fs.inotify.max_user_watches), the watch does not
//   go on watching part of the tree: it ends with action 8 and a message that gives the
//   limit and how to raise it.
//
// Threads: one worker thread per enabled watch reads the reports and puts them into the
// watch's queue; nothing else is shared. The owner takes them on its own thread with
// Deliver(), which raises OnNotify for each; OnPending (called on the worker thread) and
// WakeFd() (readable while reports wait) tell it when. Disabling the watch (or destroying
// it) stops the worker and waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

class EDirWatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TDirWatchOption : uint32_t {
    dw_file_name = 1u << 0,
    dw_dir_name = 1u << 1,
    dw_file_attr = 1u << 2,
    dw_file_size = 1u << 3,
    dw_file_write_date = 1u << 4,
    dw_file_access_date = 1u << 5,
    dw_file_creation_date = 1u << 6,
    dw_file_security = 1u << 7,
};
using TDirWatchOptions = uint32_t;
inline constexpr TDirWatchOptions AllDirWatchOptions = 0xFF;

enum TDirWatchAction : int {
    daAdded = 1,
    daRemoved = 2,
    daModified = 3,
    daRenamedOld = 4,
    daRenamedNew = 5,
    daOverflow = 6,
    daRootGone = 7,
    daFailed = 8,
};

class TWendleDirWatch {
public:
    TWendleDirWatch();
    ~TWendleDirWatch();
    TWendleDirWatch(const TWendleDirWatch&) = delete;
    TWendleDirWatch& operator=(const TWendleDirWatch&) = delete;

    bool Enabled() const { return FWorker.joinable(); }
    // Starts or stops the worker. Starting raises EDirWatchError when Directory is not a
    // folder that can be watched; it returns once the tree is watched, so every change
    // made after it is reported.
    void SetEnabled(bool enabled);
    TDirWatchOptions Options() const { return FOptions; }
    void SetOptions(TDirWatchOptions options);
    bool WatchSubTree() const { return FSubTree; }
    void SetWatchSubTree(bool subTree);
    // "." when empty; the text is trimmed; a value equal to the current one (ignoring case)
    // changes nothing.
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(const std::string& directory);
    // Copies the enabled state, options, subtree flag, directory and both handlers.
    void Assign(const TWendleDirWatch& other);

    std::function<void()> OnChange;  // after any property change
    std::function<void(TWendleDirWatch& sender, int action, const std::string& name)> OnNotify;
    // Called on the worker thread when reports start waiting; must be thread-safe.
    std::function<void()> OnPending;

    // Raises OnNotify for every waiting report, in order, on the calling thread; a report of
    // action 7 or 8 disables the watch afterwards. Returns the number delivered.
    int Deliver();
    // Readable while reports wait (for poll loops); -1 when the watch never ran.
    int WakeFd() const { return FWakeFd; }
    // The message of the last failure (action 8), empty when none.
    std::string LastError() const;
    // Folders watched at the moment (for tests and statistics).
    int WatchCount() const { return FWatchCount.load(); }

    // For tests: stands in for inotify_add_watch (to inject failures such as ENOSPC).
    static int (*AddWatch)(int fd, const char* path, uint32_t mask);

private:
    struct TReport {
        int Action;
        std::string Name;
    };
    void Restart();
    void Run(int inotifyFd, int stopFd, std::string root);
    void Push(int action, std::string name);

    TDirWatchOptions FOptions = AllDirWatchOptions;
    bool FSubTree = true;
    std::string FDirectory = ".";
    std::thread FWorker;
    int FStopFd = -1;  // eventfd: the worker ends when it is signalled
    int FWakeFd = -1;  // eventfd: readable while reports wait
    mutable std::mutex FLock;
    std::condition_variable FReadyChanged;
    bool FReady = false;  // the worker has set its watches up (or given up)
    std::deque<TReport> FQueue;
    std::string FError;
    std::atomic<int> FWatchCount{0};
};
