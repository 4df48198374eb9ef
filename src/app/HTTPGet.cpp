/*
 * Runs HTTPS transfers on a worker thread. Start copies the settings into a TJob and launches the
 * worker. Transfer configures libcurl to use HTTPS only. Write streams the body into a ".part"
 * file or a string while enforcing length rules, and Xfer polls the abort flag. The worker then
 * flushes, syncs and renames the file and posts exactly one Finish to the main thread. TShared is
 * owned jointly by the component and the worker; its Alive flag lets the destructor silence events
 * still queued. FBusy is set by Start and cleared by Finish.
 */
#include "app/HTTPGet.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <utility>

#include <unistd.h>

// Held through shared_ptr by the component, the worker and each posted event, so the flags stay
// valid whichever finishes last.
struct THTTPGet::TShared {
    std::atomic<bool> Abort{false};
    std::atomic<bool> Alive{true};  // the component is still there to take events
};

namespace {

// A copy of the settings taken at Start, so property changes during a transfer do not affect it.
struct TJob {
    std::string URL, AcceptTypes, Agent, FileName, PostQuery, Referer, UserName, Password, CAFile;
    bool BinaryData = false, UseCache = false, ToFile = false;
    int64_t MaxStringBytes = 0;
};

// Per-transfer state, touched only on the worker thread. A Length of -1 means the server gave no
// length.
struct TTransfer {
    explicit TTransfer(const TJob& job) : Job(job) {}
    const TJob& Job;
    CURL* Curl = nullptr;
    std::FILE* Out = nullptr;
    std::string Body;
    int64_t Read = 0, Length = -1, LastReported = 0;
    bool LengthKnown = false, LengthChecked = false;
    std::string Error;
    std::function<void(int64_t, int64_t)> Progress;
    const std::atomic<bool>* Abort = nullptr;
};

// Returning anything but n makes libcurl end the transfer with a write error. The reason set here
// survives, because Transfer fills Error only when it is still empty.
size_t Write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // The length is read once, at the first chunk, after the headers have arrived.
    if (!t.LengthChecked) {
        t.LengthChecked = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.Length = length;
        t.LengthKnown = length >= 0;
        if (t.Job.BinaryData && !t.LengthKnown) {
            t.Error = "the server did not say how long the file is";
            return 0;
        }
    }
    if (t.Out) {
        if (std::fwrite(data, 1, n, t.Out) != n) {
            t.Error = "cannot write " + t.Job.FileName + ".part";
            return 0;
        }
    } else {
        // The limit is checked before appending. With the 1 MiB default, a body of 1048000 bytes
        // plus a chunk of 1000 gives 1049000 > 1048576, so the transfer fails.
        if (int64_t(t.Body.size() + n) > t.Job.MaxStringBytes) {
            t.Error = "the reply is longer than " + std::to_string(t.Job.MaxStringBytes) + " bytes";
            return 0;
        }
        t.Body.append(data, n);
    }
    t.Read += int64_t(n);
    // Progress reports go out every 64 KiB, not every chunk: the main thread keeps up.
    if (t.Progress && t.Read - t.LastReported >= (64 << 10)) {
        // With 16 KiB chunks, reports go out at 64 KiB, 128 KiB and so on. The worker sends the
        // remainder after the transfer.
        t.LastReported = t.Read;
        t.Progress(t.Length, t.Read);
    }
    return n;
}

// libcurl calls this periodically during the transfer; a nonzero return ends it, so Abort is
// honoured even on a stalled connection.
int Xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TTransfer*>(user)->Abort->load() ? 1 : 0;
}

// The prefix must be lower case. A string shorter than the prefix does not match.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// The transfer itself, on the worker thread: true, or false with Error set.
bool Transfer(const TJob& job, const std::atomic<bool>& abort, TTransfer& t) {
    std::string url = job.URL;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    if (!StartsWithNoCase(url, "https://")) {
        t.Error = "only https:// addresses are used (an address like " + job.URL +
                  " could be answered by anybody on the way)";
        return false;
    }
    CURL* c = curl_easy_init();
    if (!c) {
        t.Error = "libcurl could not start";
        return false;
    }
    t.Curl = c;
    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + job.AcceptTypes).c_str());
    if (!job.UseCache) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    if (!job.PostQuery.empty())
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // A libcurl that cannot be held to HTTPS is not used at all.
    if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
        curl_easy_cleanup(c);
        curl_slist_free_all(headers);
        t.Curl = nullptr;
        t.Error = "this libcurl cannot be restricted to HTTPS";
        return false;
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host it was asked for.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!job.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, job.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, job.Agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (!job.Referer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, job.Referer.c_str());
    if (!job.UserName.empty()) curl_easy_setopt(c, CURLOPT_USERNAME, job.UserName.c_str());
    if (!job.Password.empty()) curl_easy_setopt(c, CURLOPT_PASSWORD, job.Password.c_str());
    if (!job.PostQuery.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job.PostQuery.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, job.PostQuery.c_str());
    }
    // An HTTP status of 400 or above ends as a failure instead of a delivered body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer slower than 1 byte/s for 60 seconds is ended.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // The buffer lives on this frame; libcurl writes to it only during perform.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Xfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    t.Curl = nullptr;
    if (rc != CURLE_OK) {
        // A reason from Write comes first, then an abort, then libcurl's own message.
        if (t.Error.empty()) {
            if (abort) t.Error = "the transfer was stopped";
            else t.Error = error[0] ? error : curl_easy_strerror(rc);
        }
        return false;
    }
    // For example, with a Content-Length of 1000 and 900 bytes received, the error is "the server
    // sent 900 of 1000 bytes".
    if (t.LengthKnown && t.Read != t.Length) {
        t.Error = "the server sent " + std::to_string(t.Read) + " of " + std::to_string(t.Length) + " bytes";
        return false;
    }
    if (!job.ToFile && t.Body.empty()) {
        t.Error = "the reply is empty";
        return false;
    }
    return true;
}

}  // namespace

THTTPGet::THTTPGet(TPost post) : FPost(std::move(post)) {
    // curl_global_init runs once per process, whatever the number of components.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Setting Abort before the join makes the worker stop soon. Clearing Alive makes events already
// queued do nothing.
THTTPGet::~THTTPGet() {
    if (FShared) {
        FShared->Alive = false;
        FShared->Abort = true;
    }
    if (FWorker.joinable()) FWorker.join();
}

bool THTTPGet::GetString() { return Start(false); }
bool THTTPGet::GetFile() { return Start(true); }

void THTTPGet::Abort() {
    if (FShared) FShared->Abort = true;
}

bool THTTPGet::Start(bool toFile) {
    if (FBusy) return false;
    // With FBusy clear, Finish has run, so the previous worker has already posted its last event
    // and is only exiting.
    if (FWorker.joinable()) FWorker.join();
    FBusy = true;
    FLastError.clear();
    // A fresh TShared per transfer, so an Abort of the previous transfer does not carry over.
    FShared = std::make_shared<TShared>();
    TJob job{URL, AcceptTypes, Agent, FileName, PostQuery, Referer, UserName, Password, CAFile,
             BinaryData, UseCache, toFile, MaxStringBytes};
    // Progress reports are produced only if OnProgress was set at Start. The handler itself is
    // read again when each report is delivered.
    const bool progress = static_cast<bool>(OnProgress);
    FWorker = std::thread([this, job = std::move(job), shared = FShared, post = FPost, progress] {
        TTransfer t(job);
        t.Abort = &shared->Abort;
        if (progress)
            t.Progress = [this, shared, post](int64_t total, int64_t read) {
                post([this, shared, total, read] {
                    if (shared->Alive && OnProgress) OnProgress(total, read);
                });
            };
        bool ok = false;
        const std::string part = job.FileName + ".part";
        if (job.ToFile) {
            if (job.FileName.empty()) {
                t.Error = "no file to download into";
            } else if (!(t.Out = std::fopen(part.c_str(), "wb"))) {
                t.Error = "cannot create " + part;
            }
        }
        if (t.Error.empty()) ok = Transfer(job, shared->Abort, t);
        if (t.Out) {
            // The file is flushed and synced before the rename, so the renamed file's content is
            // on disk. A failure here or in fclose turns success into failure but keeps an earlier
            // reason.
            const bool written = std::fflush(t.Out) == 0 && ::fsync(fileno(t.Out)) == 0;
            if (std::fclose(t.Out) != 0 || !written) {
                if (ok) t.Error = "cannot write " + part;
                ok = false;
            }
            if (ok && std::rename(part.c_str(), job.FileName.c_str()) != 0) {
                t.Error = "cannot rename " + part + " to " + job.FileName;
                ok = false;
            }
            // On any failure the partial file is removed, so nothing remains under either name.
            if (!ok) std::remove(part.c_str());
        }
        // A final report lets the bar reach the end when the last stretch was under 64 KiB.
        if (ok && t.Progress && t.LastReported != t.Read) t.Progress(t.Length, t.Read);
        std::string error = ok ? std::string() : t.Error;
        std::string body = std::move(t.Body);
        // The size reported is the announced length when known, otherwise the bytes read.
        const int64_t size = t.LengthKnown ? t.Length : t.Read;
        post([this, shared, ok, toFile = job.ToFile, error = std::move(error), body = std::move(body), size]() mutable {
            if (shared->Alive) Finish(ok, toFile, error, std::move(body), size);
        });
    });
    return true;
}

void THTTPGet::Finish(bool ok, bool toFile, const std::string& error, std::string body, int64_t size) {
    // FBusy is cleared before the handlers run, so a handler can start the next transfer.
    FBusy = false;
    FLastError = error;
    if (!ok) {
        if (OnError) OnError();
    } else if (toFile) {
        if (OnDoneFile) OnDoneFile(FileName, size);
    } else if (OnDoneString) {
        OnDoneString(body);
    }
}
