/*
 * Runs an inotify watch of a folder tree on a worker thread and hands its reports to the owner's
 * thread. SetEnabled checks the root, opens the inotify descriptor and a stop eventfd, starts Run,
 * and blocks until Run has set its first watches. Run keeps a map from watch descriptor to folder
 * below the root and turns kernel events into reports through Push, which queues them under FLock
 * and makes the wake eventfd readable. Deliver empties that queue on the owner's thread and calls
 * OnNotify for each report. The property setters restart a running watch so that the worker starts
 * again with the new values.
 */
#include "platform/DirWatch.h"

#include "common/SafeFile.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Forwards to inotify_add_watch; Run calls it for every folder it watches, so a test that swaps
// the pointer sees each of those calls.
int (*TWendleDirWatch::AddWatch)(int fd, const char* path, uint32_t mask) = [](int fd, const char* path,
                                                                             uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
};

namespace {

// Adds one to the eventfd's counter, which makes it readable.
void Signal(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// A read of an eventfd takes its whole counter, so the loop ends on the first read that would
// block (the descriptor is non-blocking), and the descriptor is no longer readable.
void Drain(int fd) {
    uint64_t n;
    while (::read(fd, &n, sizeof n) > 0) {
    }
}

// When the limit cannot be read from /proc, the setting's name appears in the message in place of
// the number.
std::string WatchLimitText() {
    std::ifstream f("/proc/sys/fs/inotify/max_user_watches");
    std::string limit;
    f >> limit;
    return "The system's limit of folder watches (" + (limit.empty() ? std::string("fs.inotify.max_user_watches") : limit) +
           ") is reached, so the tree is not watched.  Raise it with: sysctl fs.inotify.max_user_watches=524288 (and "
           "in /etc/sysctl.d/ to keep it).";
}

}  // namespace

// The wake eventfd lives as long as the object and is not replaced on restart, so the descriptor
// an owner polls stays valid across restarts.
TWendleDirWatch::TWendleDirWatch() { FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// The worker is stopped and joined before the wake descriptor it writes to is closed.
TWendleDirWatch::~TWendleDirWatch() {
    SetEnabled(false);
    if (FWakeFd >= 0) ::close(FWakeFd);
}

void TWendleDirWatch::SetEnabled(bool enabled) {
    if (enabled == Enabled()) return;
    if (!enabled) {
        // Run returns once the stop eventfd is readable, so the join cannot wait on the worker's
        // poll.
        Signal(FStopFd);
        FWorker.join();
        ::close(FStopFd);
        FStopFd = -1;
        // The worker's watches went with the inotify descriptor it closed on return.
        FWatchCount.store(0);
        if (OnChange) OnChange();
        return;
    }
    std::string root = FDirectory;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // When the path exists but is no folder, the second stat succeeds and the code is ENOTDIR;
        // otherwise it is the errno of the failed stat.
        const int err = errno != 0 && ::stat(root.c_str(), &st) != 0 ? errno : ENOTDIR;
        throw EDirWatchError("Could not open directory \"" + root + "\"\r\nError code: " + std::to_string(err));
    }
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) throw EDirWatchError("Could not watch directory \"" + root + "\": " + SysErrorMessage(errno));
    FStopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
        // FReady is cleared before the thread starts, so the wait below cannot pass on the value
        // left by an earlier run.
        std::lock_guard<std::mutex> lock(FLock);
        FError.clear();
        FReady = false;
    }
    FWorker = std::thread(&TWendleDirWatch::Run, this, in, FStopFd, root);
    {
        std::unique_lock<std::mutex> lock(FLock);
        // Run sets FReady even when its first walk fails; the failure then waits in the queue as
        // action 7 or 8, and Enabled stays true until Deliver disables the watch.
        FReadyChanged.wait(lock, [this] { return FReady; });
    }
    if (OnChange) OnChange();
}

void TWendleDirWatch::Restart() {
    if (!Enabled()) return;
    SetEnabled(false);
    SetEnabled(true);
}

void TWendleDirWatch::SetOptions(TDirWatchOptions options) {
    if (options == FOptions) return;
    FOptions = options;
    Restart();
    if (OnChange) OnChange();
}

void TWendleDirWatch::SetWatchSubTree(bool subTree) {
    if (subTree == FSubTree) return;
    FSubTree = subTree;
    Restart();
    if (OnChange) OnChange();
}

void TWendleDirWatch::SetDirectory(const std::string& directory) {
    std::string d = Trim(directory);
    if (d.empty()) d = ".";
    // The comparison ignores case, so "Dir" after "dir" neither restarts the watch nor calls
    // OnChange.
    if (SameText(d, FDirectory)) return;
    FDirectory = d;
    Restart();
    if (OnChange) OnChange();
}

void TWendleDirWatch::Assign(const TWendleDirWatch& other) {
    // The worker is stopped before any field changes, and started again only if Other runs.
    SetEnabled(false);
    FOptions = other.FOptions;
    FSubTree = other.FSubTree;
    FDirectory = other.FDirectory;
    OnChange = other.OnChange;
    OnNotify = other.OnNotify;
    if (other.Enabled()) SetEnabled(true);
}

std::string TWendleDirWatch::LastError() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FError;
}

// Only a report that lands in an empty queue signals: three reports pushed before a Deliver give
// one signal and one OnPending call.
void TWendleDirWatch::Push(int action, std::string name) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(FLock);
        wasEmpty = FQueue.empty();
        FQueue.push_back({action, std::move(name)});
    }
    if (wasEmpty) {
        Signal(FWakeFd);
        if (OnPending) OnPending();
    }
}

int TWendleDirWatch::Deliver() {
    std::deque<TReport> reports;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The queue is swapped and the eventfd drained under one lock, so a report pushed after
        // this finds the queue empty and signals again.
        reports.swap(FQueue);
        Drain(FWakeFd);
    }
    bool ended = false;
    for (const TReport& r : reports) {
        // Handlers run without FLock held.
        if (OnNotify) OnNotify(*this, r.Action, r.Name);
        ended = ended || r.Action == daRootGone || r.Action == daFailed;
    }
    // The watch is disabled only after every report of this batch is delivered.
    if (ended) SetEnabled(false);
    return static_cast<int>(reports.size());
}

void TWendleDirWatch::Run(int in, int stopFd, std::string root) {
    // Closes the inotify descriptor on every return from Run, which removes all of its watches.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeIn{in};
    // IN_ONLYDIR makes a watch on anything but a folder fail, and IN_DONT_FOLLOW keeps a link to a
    // folder from being watched.
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                    IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    if (FOptions & (dw_file_size | dw_file_write_date)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (FOptions & (dw_file_attr | dw_file_security | dw_file_creation_date)) mask |= IN_ATTRIB;
    if (FOptions & dw_file_access_date) mask |= IN_ACCESS;
    const bool files = (FOptions & dw_file_name) != 0, folders = (FOptions & dw_dir_name) != 0;
    std::unordered_map<int, std::string> paths;  // watch -> folder below the root ("" for it)
    int rootWatch = -1;
    auto join = [](const std::string& folder, const char* name) {
        return folder.empty() ? std::string(name) : folder + "/" + name;
    };
    // The message is stored before action 8 is queued, so LastError holds it by the time Deliver
    // hands that report on.
    auto fail = [&](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FError = why;
        }
        Push(daFailed, "");
    };
    // Watches Rel and, with the subtree, every folder below it; with Report, what they hold
    // is reported as added (it arrived before the watches were set). False when the watch
    // cannot go on.
    auto addTree = [&](const std::string& rel, bool report) {
        // Folders still to visit are kept on a stack, so a deep tree takes no recursion.
        std::vector<std::string> pending{rel};
        while (!pending.empty()) {
            const std::string folder = pending.back();
            pending.pop_back();
            const std::string path = folder.empty() ? root : root + "/" + folder;
            const int wd = AddWatch(in, path.c_str(), mask);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    fail(WatchLimitText());
                    return false;
                }
                if (folder.empty()) {
                    Push(daRootGone, "");  // gone before it could be watched
                    return false;
                }
                continue;  // gone again, or not a folder (any more)
            }
            // Watching a folder that is already watched gives back its old descriptor, which is
            // not counted twice.
            if (!paths.count(wd)) FWatchCount.fetch_add(1);
            paths[wd] = folder;
            if (folder.empty()) rootWatch = wd;
            // Without the subtree only the root is listed.
            if (!FSubTree && !folder.empty()) continue;
            DIR* dir = ::opendir(path.c_str());
            if (dir == nullptr) continue;
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                bool isDir = e->d_type == DT_DIR;
                // When readdir gives no type, lstat-style fstatat decides, so a link to a folder
                // counts as a file.
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                const std::string name = join(folder, e->d_name);
                // The listing comes after the watch is set, so an entry made in between may be
                // reported both here and by its own event, but not missed.
                if (report && (isDir ? folders : files)) Push(daAdded, name);
                if (isDir && FSubTree) pending.push_back(name);
            }
            ::closedir(dir);
        }
        return true;
    };
    // Forgets the watches of Rel and below (a folder moved out of the tree).
    auto dropTree = [&](const std::string& rel) {
        for (auto it = paths.begin(); it != paths.end();) {
            // Matching Rel plus "/" keeps "ab" when "a" is dropped while "a/b" goes.
            if (it->second == rel || it->second.compare(0, rel.size() + 1, rel + "/") == 0) {
                ::inotify_rm_watch(in, it->first);
                FWatchCount.fetch_sub(1);
                it = paths.erase(it);
            } else {
                ++it;
            }
        }
    };
    // Renames Old to New in the folders watched (a folder moved inside the tree).
    auto renameTree = [&](const std::string& from, const std::string& to) {
        // For "a" renamed to "c", "a/b" becomes "c/b" and "ab" stays.
        for (auto& [wd, p] : paths)
            if (p == from)
                p = to;
            else if (p.compare(0, from.size() + 1, from + "/") == 0)
                p = to + p.substr(from.size());
    };
    // The root's contents are not reported: they were there before the watch.
    const bool started = addTree("", false);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReady = true;
    }
    FReadyChanged.notify_all();
    if (!started) return;

    struct TMoveOut {
        uint32_t Cookie = 0;
        std::string Name;
        bool Folder = false;
        bool Set = false;
    } moved;
    auto flushMove = [&] {
        if (!moved.Set) return;
        if (moved.Folder ? folders : files) Push(daRemoved, moved.Name);
        if (moved.Folder) dropTree(moved.Name);
        moved = TMoveOut();
    };
    // The buffer is aligned so the events inside it can be read in place.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // A move out of a folder waits a moment for its other half.
        const int rc = ::poll(fds, 2, moved.Set ? 10 : -1);
        if (rc < 0 && errno == EINTR) continue;
        // A stop signal wins over events read in the same round, which are left unreported.
        if (fds[1].revents & POLLIN) return;
        // A move-out still unpaired after 10 ms is taken as a move out of the tree.
        if (rc == 0) {
            flushMove();
            continue;
        }
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (char* p = buffer; p < buffer + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Len covers the name with its padding, so this reaches the next event.
            p += sizeof(inotify_event) + ev->len;
            // An overflow carries no watch descriptor, so it is handled before the lookup.
            if (ev->mask & IN_Q_OVERFLOW) {
                flushMove();
                Push(daOverflow, "");
                continue;
            }
            auto at = paths.find(ev->wd);
            // Events still queued for watches dropped by dropTree are ignored.
            if (at == paths.end()) continue;
            // The kernel removed this watch, as when its folder was deleted.
            if (ev->mask & IN_IGNORED) {
                paths.erase(at);
                FWatchCount.fetch_sub(1);
                if (ev->wd == rootWatch) {
                    Push(daRootGone, "");
                    return;
                }
                continue;
            }
            if (ev->wd == rootWatch && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
                Push(daRootGone, "");
                return;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) continue;  // told by the parent
            const std::string folder = at->second;
            // An event with no name concerns the watched folder itself, whose relative name is
            // used.
            const std::string name = join(folder, ev->len > 0 ? ev->name : "");
            const bool isDir = (ev->mask & IN_ISDIR) != 0;
            const bool wanted = isDir ? folders : files;
            if (ev->mask & IN_MOVED_TO) {
                // The same cookie marks a move between two watched folders, reported as a rename.
                if (moved.Set && moved.Cookie == ev->cookie) {
                    if (wanted) {
                        Push(daRenamedOld, moved.Name);
                        Push(daRenamedNew, name);
                    }
                    if (isDir) renameTree(moved.Name, name);
                    moved = TMoveOut();
                    continue;
                }
                // A move-in without its move-out came from outside the tree and is an addition.
                flushMove();
                if (wanted) Push(daAdded, name);
                if (isDir && FSubTree && !addTree(name, true)) return;
                continue;
            }
            if (ev->mask & IN_MOVED_FROM) {
                // Only one move-out waits at a time; an earlier one becomes a removal.
                flushMove();
                moved = {ev->cookie, name, isDir, true};
                continue;
            }
            // Any other event settles a waiting move-out first, so reports keep the order of the
            // events.
            flushMove();
            if (ev->mask & IN_CREATE) {
                if (wanted) Push(daAdded, name);
                if (isDir && FSubTree && !addTree(name, true)) return;
            } else if (ev->mask & IN_DELETE) {
                if (wanted) Push(daRemoved, name);
            } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_ACCESS)) {
                // Content changes of folders are not reported.
                if (!isDir) Push(daModified, name);
            }
        }
    }
}
