// The FTP client of the file tools: one control connection, each request a blocking call
// that returns true when it ended without error (ErrorMessage then holds nothing of use) and
// false with the reply or the local reason in ErrorMessage.
//
// Data connections are passive by default (EPSV, then PASV), active (EPRT or PORT) when the
// site is set so. A PASV reply naming another host than the control connection's peer is
// not followed: the peer is connected instead, and a log line says so. Explicit TLS (AUTH
// TLS, PBSZ 0, PROT P) is used when the server offers it (or required, or never, by Tls);
// data connections resume the control connection's TLS session. A certificate that the
// system's store does not vouch for is accepted only when its SHA-256 fingerprint is in
// TrustedFingerprints or OnUntrustedCertificate says yes; otherwise the login fails with the
// reason and the fingerprint.
//
// Listings use MLSD when the server offers it (exact UTC times and sizes), LIST and the
// listing parser otherwise; each listed directory is kept in the listing cache:
//   "DirectoryList"           one line per cached directory key (host + directory + "/")
//   key + ":Raw"              the listing's lines as the server sent them
//   key + ":Names"            the entry names in listing order
//   key + name + ":Data"      (ListedData: a name differing only in case from another has
//                             a section of its own)
//                             Name, Size, Date, SymLink, Attrib, Owner, Group, IsDir (1/0),
//                             and where known Bytes, Modify (seconds since 1970, UTC when
//                             Exact=1) and Precision (Days, Minutes, Exact)
// Names a listing gives that could leave their folder ("..", "a/b", control characters) are
// never cached; a log line names each.
//
// Nothing from the server is trusted: reply lines are bounded (MaxReplyLine), whole replies
// too (MaxReplyBytes), listings too (MaxListingBytes); a name holding CR, LF or NUL is never
// sent; a download is written under a temporary name beside its target and renamed only when
// complete.
#pragma once

#include "ftp/FtpListParser.h"
#include "ftp/FtpSocket.h"

#include "common/QNMemIniFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether the control and data connections are encrypted.
enum class TFtpTlsMode {
    IfOffered,  // TLS when the server takes AUTH TLS, plain otherwise
    Require,    // TLS or no connection
    Plain,      // never TLS
};

enum class TFtpDataMode { Passive, Active };

// A server's certificate that the system's store does not vouch for.
struct TFtpCertificate {
    std::string Host;
    std::string Subject;
    std::string Issuer;
    std::string Fingerprint;  // SHA-256, upper-case hexadecimal pairs joined by ":"
    std::string Reason;       // why it could not be verified
};

// One reply: its code and its lines (the last one holds the code and a space).
struct TFtpReply {
    int Code = 0;
    std::vector<std::string> Lines;
    // The lines joined by line breaks.
    std::string Text() const;
};

class TQNFtpClient {
public:
    TQNFtpClient();
    ~TQNFtpClient();
    TQNFtpClient(const TQNFtpClient&) = delete;
    TQNFtpClient& operator=(const TQNFtpClient&) = delete;

    // --- Settings ---------------------------------------------------------------------------
    std::string HostName;
    std::string Port = "ftp";  // a number or a service name
    std::string UserName, PassWord, Account;
    std::string HostDirName, HostFileName, LocalFileName;  // the last request's arguments
    bool Binary = true;
    int Timeout = 15;  // seconds without progress before a request gives up; below 1: none
    TFtpTlsMode Tls = TFtpTlsMode::IfOffered;
    TFtpDataMode DataMode = TFtpDataMode::Passive;
    uint16_t DataPortRangeStart = 0, DataPortRangeEnd = 0;  // active mode; 0, 0: any
    // Certificates trusted for this site beyond the system's store (SHA-256 fingerprints).
    std::set<std::string> TrustedFingerprints;
    // A file of further certificate authorities to trust (PEM), besides the system's.
    std::string CAFile;
    // Each download is flushed to the disk before it is renamed into place; an owner that
    // flushes its files itself (the sync engine, at the end of a pass) turns this off.
    bool FlushDownloads = true;
    // Listings without MLSD give minutes: such files get their second from MDTM (requests
    // in batches of 32 a listing) where the server offers it.
    bool RefineRecentTimes = true;
    // Bounds of what the server may send.
    size_t MaxReplyLine = 8192;
    size_t MaxReplyBytes = 1 << 20;
    size_t MaxListingBytes = size_t(256) << 20;

    // --- Events -----------------------------------------------------------------------------
    // During transfers: the bytes moved so far; setting Abort ends the transfer.
    std::function<void(int64_t count, bool& abort)> OnProgress;
    // Notes of the client worth a log line (names refused, a PASV host not followed, …).
    std::function<void(const std::string& text)> OnLog;
    // Asked when a certificate cannot be verified; true trusts it (and adds its fingerprint
    // to TrustedFingerprints). Without it such a certificate is refused.
    std::function<bool(const TFtpCertificate& certificate)> OnUntrustedCertificate;

    // --- State ------------------------------------------------------------------------------
    const std::string& ErrorMessage() const { return FErrorMessage; }
    int StatusCode() const { return FStatusCode; }
    bool Connected() const { return FControl.IsOpen(); }
    bool Encrypted() const { return FControl.Ssl() != nullptr; }
    TMFtpServerType ServerType() const { return FServerType; }
    // The directory of the last PWD reply.
    const std::string& CurrentDirectory() const { return FCurrentDir; }
    // Features the server listed in its FEAT reply, upper-cased ("MLST", "EPSV", "UTF8", …).
    bool HasFeature(const std::string& name) const;
    TQNMemIniFile& ListingCache() { return FCache; }

    // --- Requests ---------------------------------------------------------------------------
    bool Login();
    bool Logout();
    // Ends the running transfer (from a progress event or another thread): the request
    // returns false with "426 Operation aborted.".
    void AbortTransfer();
    bool SetBinaryMode();
    bool ChangeDir(const std::string& dir);
    bool ChangeToParent();
    // PWD; the directory, or nullopt.
    std::optional<std::string> CurrentDir();
    // The control connection is open and PWD succeeds.
    bool IsConnected();
    // Lists the current directory (after CWD Dir when Dir is given) into the listing cache.
    bool ListDir(const std::string& dir = {});
    // RETR Remote into Local (complete or not at all).
    bool Download(const std::string& remote, const std::string& local);
    // STOR Local as Remote.
    bool Upload(const std::string& local, const std::string& remote);
    // STOR of what Read gives (bytes into the buffer, 0 at the end, -1 on an error, which
    // Read may also throw as an exception: its text becomes the error).
    bool UploadFrom(const std::function<ssize_t(char*, size_t)>& read, const std::string& remote);
    std::optional<int64_t> RemoteFileSize(const std::string& name);
    // MDTM: the file's modification time, seconds since 1970 UTC.
    std::optional<int64_t> RemoteFileTime(const std::string& name);
    // MFMT (or SITE UTIME where MFMT is not offered); false when the server cannot.
    bool SetRemoteFileTime(const std::string& name, int64_t seconds);
    bool MakeDir(const std::string& name);
    bool RemoveDir(const std::string& name);
    bool DeleteRemoteFile(const std::string& name);
    bool RenameRemote(const std::string& oldName, const std::string& newName);
    // No traffic but PWD: whether Name is listed in the cache of the current directory.
    bool CachedNameExists(const std::string& name);
    // Any other command; true for replies below 400 (after a 1xx, the final one).
    bool Quote(const std::string& command, TFtpReply* reply = nullptr);

    // The cache key of a directory of this host.
    std::string DirectoryKey(const std::string& directory) const;
    // The cached data of Name in the listing of Key (created empty when missing).
    TQNStringList& ListedData(const std::string& key, const std::string& name);

private:
    bool Fail(int code, std::string text);
    bool NotReady();
    bool SendCommand(const std::string& line);
    bool ReadReply(TFtpReply& reply);
    // The reply to Command, passing over a stray "transfer complete" before it.
    bool ReadReplyTo(const std::string& command, TFtpReply& reply);
    // Sends Line and reads its reply; true when the code is one of Ok (or, with Ok empty,
    // below 400 — 500 for commands the table of success replies leaves open).
    bool Command(const std::string& line, std::initializer_list<int> ok, TFtpReply* reply = nullptr,
                 int below = 500);
    bool ConnectControl();
    bool NegotiateTls();
    bool AfterLogin();
    bool CheckCertificate(SSL* ssl);
    // The data connection for the next transfer command: passive (connected) or active
    // (listening; Accept after the command).
    bool OpenData(TFtpSocket& data);
    // Sends Command over a fresh data connection and moves the data: Sink receives what is
    // read, Source gives what is written (returns 0 at its end, -1 on an error).
    bool Transfer(const std::string& command, const std::function<bool(const char*, size_t)>* sink,
                  const std::function<ssize_t(char*, size_t)>* source);
    // The final reply of a transfer; DataOk false: the data connection failed with DataError.
    bool FinishTransfer(bool dataOk, const std::string& dataError);
    std::optional<std::string> Pwd();
    void CacheListing(const std::string& raw, bool mlsd);
    void RefineListTimes();
    static std::string CaseSuffix(const std::string& name);
    void Log(const std::string& text);
    void CloseControl();
    SSL_CTX* TlsContext();

    TFtpSocket FControl;
    std::string FReadBuffer;
    std::string FErrorMessage;
    int FStatusCode = 0;
    std::atomic<bool> FAbort{false};
    bool FBusy = false;
    bool FNoEpsv = false;
    bool FNoSiteUtime = false;
    bool FDataProtected = false;
    TMFtpServerType FServerType = ftpstAutoDetect;
    std::string FCurrentDir;
    std::set<std::string> FFeatures;
    TFMWMemIniFile FCache;  // a sorted index: a listing of thousands of names is looked up by name
    struct TSslCtxFree {
        void operator()(SSL_CTX* c) const;
    };
    std::unique_ptr<SSL_CTX, TSslCtxFree> FTlsContext;
    struct TSslSessionFree {
        void operator()(SSL_SESSION* s) const;
    };
    // The TLS session the next data connection resumes (the last one's, once there was one).
    std::unique_ptr<SSL_SESSION, TSslSessionFree> FDataSession;
};
