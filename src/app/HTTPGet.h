// A small HTTPS component: one transfer at a time, each on a worker thread of its own
// (libcurl), its events delivered on the main thread through Post.
//
// Only HTTPS: an address that names another scheme ("http://" among them) fails at once
// with the reason, redirects may only lead to HTTPS, and the server's certificate is
// verified against the system's store (or CAFile, when set), host name included. A URL
// without a scheme is taken as HTTPS.
//
// Exactly one completion event a transfer, on the main thread: OnDoneString (GetString: a
// body of at least one byte), OnDoneFile (GetFile: the body in FileName, whole; with
// BinaryData the server must give its length and the body must have it), or OnError (the
// reason in LastError). The component is free again when the event runs. A file download
// is written under FileName + ".part" and renamed when complete: a failed one leaves no
// file under FileName. Abort stops the transfer, which then ends with OnError.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class THTTPGet {
public:
    // Runs work on the main thread, later, in order.
    using TPost = std::function<void(std::function<void()>)>;
    explicit THTTPGet(TPost post);
    ~THTTPGet();  // aborts a running transfer and waits for its worker; no event follows
    THTTPGet(const THTTPGet&) = delete;
    THTTPGet& operator=(const THTTPGet&) = delete;

    std::string URL;
    std::string AcceptTypes = "*/*";
    std::string Agent = "Quennick HTTPGet";
    bool BinaryData = false;  // a download that needs its length given by the server
    bool UseCache = false;    // false: every request asks the server (and caches) for a fresh copy
    std::string FileName;     // target of GetFile
    std::string PostQuery;    // a POST with this form body when not empty
    std::string Referer, UserName, Password;
    std::string CAFile;       // certificate authorities trusted instead of the system's (PEM)
    int64_t MaxStringBytes = 1 << 20;  // a text reply longer than this fails

    std::function<void(const std::string& result)> OnDoneString;
    std::function<void(const std::string& fileName, int64_t fileSize)> OnDoneFile;
    std::function<void()> OnError;
    std::function<void(int64_t totalSize, int64_t readSoFar)> OnProgress;

    // Start a transfer unless one runs (then false, nothing happens).
    bool GetString();
    bool GetFile();
    void Abort();
    bool Busy() const { return FBusy; }
    // Why the last transfer failed.
    const std::string& LastError() const { return FLastError; }

private:
    struct TShared;
    bool Start(bool toFile);
    void Finish(bool ok, bool toFile, const std::string& error, std::string body, int64_t size);

    TPost FPost;
    std::shared_ptr<TShared> FShared;  // what the worker and the posted events share
    std::thread FWorker;
    bool FBusy = false;
    std::string FLastError;
};
