/*
 * Implements an FTP client that runs one control connection and opens a new data connection for
 * each transfer, with optional TLS on both. Each public call refuses to start while another runs,
 * then holds a busy flag. It goes through Command, which sends one line, reads the reply and
 * records StatusCode and ErrorMessage. Transfer opens the data socket (PORT/EPRT, or EPSV/PASV)
 * before sending the command, copies through a sink or source callback, then reads the final reply
 * or sends ABOR. Listings are parsed into FCache sections keyed by host and the server's current
 * directory. Most calls fail as "not connected" until Login has opened the control connection.
 */
#include "ftp/QNFtpClient.h"

#include "common/SafeFile.h"
#include "common/SysUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size of the buffer Transfer copies through; one data read or one source call fills at most this
// many bytes.
constexpr size_t TransferChunk = 256 * 1024;

// Returns an ASCII-uppercased copy; feature names are stored and looked up in this form, so
// HasFeature ignores case.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March so the leap day falls at its end. For the epoch: m=1 moves y
    // to 1969, era=4, yoe=369, doy=306 (January is month 10 of the shifted year), doe=135080, and
    // 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYYMMDDHHMMSS[.sss]" (UTC) as seconds since 1970.
std::optional<int64_t> ParseFtpTime(std::string_view t) {
    // Reads six fixed-width digit fields. Anything after the 14th character, such as a ".sss"
    // fraction, is ignored, so the result is whole seconds: "19700101000100" gives 60.
    if (t.size() < 14) return std::nullopt;
    int v[6];
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        v[i] = 0;
        for (int k = 0; k < widths[i]; ++k, ++pos) {
            if (t[pos] < '0' || t[pos] > '9') return std::nullopt;
            v[i] = v[i] * 10 + (t[pos] - '0');
        }
    }
    // The fields are checked only against these ranges; a second of 60 is accepted and simply adds
    // to the total.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return std::nullopt;
    return DaysFromCivil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

// Inverse of ParseFtpTime, without a fraction: 0 gives "19700101000000".
std::string FormatFtpTime(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Integer division truncates toward zero, so a negative time leaves a negative remainder; it
    // is moved into 0..86399 with one day less. For -1: days 0 and rest -1 become days -1 and rest
    // 86399, formatted "19691231235959".
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // civil from days
    days += 719468;
    // The same era arithmetic run backwards: doe is the day within a 400-year era, yoe the year
    // within it, doy the day from March 1 and mp the March-based month; m maps back to 1..12, and
    // January and February move into the next year.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u%02lld%02lld%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

// These strings become the cached "Precision" value; RefineListTimes looks for "Minutes".
const char* PrecisionName(TFtpTimePrecision p) {
    switch (p) {
    case TFtpTimePrecision::Days: return "Days";
    case TFtpTimePrecision::Minutes: return "Minutes";
    case TFtpTimePrecision::Exact: return "Exact";
    default: return "";
    }
}

// Returns the SHA-256 digest of the certificate as 32 colon-separated uppercase hex pairs, or an
// empty string for a null certificate or a failed digest. CheckCertificate and the data-connection
// check in Transfer both compare these strings.
std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", md[i]);
        out += buf;
    }
    return out;
}

// One-line form of the name, cut by X509_NAME_oneline to fit the 512-byte buffer; empty for a null
// name.
std::string NameOf(X509_NAME* name) {
    if (!name) return {};
    char buf[512];
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

}  // namespace

// Joins the reply lines with LF and adds no trailing newline; this is the error text when a
// command fails.
std::string TFtpReply::Text() const {
    std::string out;
    for (const auto& l : Lines) {
        if (!out.empty()) out += "\n";
        out += l;
    }
    return out;
}

// Deleters for the unique_ptr members that hold the TLS context and the saved data session.
void TQNFtpClient::TSslCtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
void TQNFtpClient::TSslSessionFree::operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }

TQNFtpClient::TQNFtpClient() = default;
TQNFtpClient::~TQNFtpClient() { CloseControl(); }

bool TQNFtpClient::HasFeature(const std::string& name) const { return FFeatures.count(Upper(name)) > 0; }

void TQNFtpClient::Log(const std::string& text) {
    if (OnLog) OnLog(text);
}

// Records the code and text and always returns false, so callers can write "return Fail(...)".
// Code 0 marks an error found by the client rather than one sent by the server.
bool TQNFtpClient::Fail(int code, std::string text) {
    FStatusCode = code;
    FErrorMessage = std::move(text);
    return false;
}

// Besides the socket, drops the saved data TLS session, any unread reply bytes and the
// data-protection flag, so a later Login starts with none of them.
void TQNFtpClient::CloseControl() {
    FControl.Close();
    FDataSession.reset();
    FReadBuffer.clear();
    FDataProtected = false;
}

// Only sets the flag. The copy loop in Transfer checks it, and the sockets hold a pointer to it.
void TQNFtpClient::AbortTransfer() { FAbort = true; }

// Built once on first use and kept: TLS 1.2 at least, the system CA paths, and a client-side
// session cache.
SSL_CTX* TQNFtpClient::TlsContext() {
    if (!FTlsContext) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return nullptr;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        // The chain is checked after the handshake, so that an unknown certificate can be
        // shown to the user instead of ending the handshake.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // Without the client cache, SSL_get1_session in Transfer would have no control session for
        // the data connections to resume.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
        // Records are taken from the socket in large reads rather than one by one.
        SSL_CTX_set_read_ahead(ctx, 1);
        SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
        FTlsContext.reset(ctx);
    }
    // CAFile is loaded on every call, not only when the context is created, so a CAFile set later
    // still adds its certificates.
    if (!CAFile.empty()) SSL_CTX_load_verify_locations(FTlsContext.get(), CAFile.c_str(), nullptr);
    return FTlsContext.get();
}

// --- Control connection ------------------------------------------------------------------

bool TQNFtpClient::SendCommand(const std::string& line) {
    // The three-byte string_view includes the NUL; a plain literal would stop at the NUL, and only
    // CR and LF would be refused.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Fail(0, "Refused to send \"" + ShownText(line) +
                           "\": a name holding a line break or a NUL byte would act as a command of its own.");
    if (!FControl.IsOpen()) return Fail(0, "FTP component not connected");
    const std::string wire = line + "\r\n";
    if (!FControl.WriteAll(wire.data(), wire.size())) {
        // The reason and error kind are read before CloseControl. A failed write closes the
        // connection; a timeout is reported as 426, any other error as 500.
        const std::string reason = FControl.Error();
        const bool timeout = FControl.ErrorKind() == TFtpIoError::Timeout;
        CloseControl();
        return timeout ? Fail(426, "426 Timeout") : Fail(500, "500 Control connection closed - " + reason);
    }
    return true;
}

// Reads one complete reply, single-line or multi-line. A first line "ddd-text" opens a multi-line
// reply, which ends at a line of the same three digits followed by a space, or of the digits
// alone: "230-Hi", "x", "230 Ok" give Code 230 with three Lines. Bytes after the reply's last line
// stay in FReadBuffer for the next call. Every error closes the connection.
bool TQNFtpClient::ReadReply(TFtpReply& reply) {
    reply = TFtpReply();
    size_t total = 0;
    std::string code;
    for (;;) {
        // One line, bounded.
        size_t eol;
        while ((eol = FReadBuffer.find('\n')) == std::string::npos) {
            // Without this check, a server that never sends LF would grow the buffer without
            // bound.
            if (FReadBuffer.size() > MaxReplyLine) {
                CloseControl();
                return Fail(500, "500 The server sent a reply line of more than " + std::to_string(MaxReplyLine) +
                                     " bytes; the connection is closed.");
            }
            char buf[16384];
            const ssize_t n = FControl.Read(buf, sizeof buf);
            if (n <= 0) {
                const TFtpIoError kind = n == 0 ? TFtpIoError::Closed : FControl.ErrorKind();
                const std::string reason = n == 0 ? "the server closed it" : FControl.Error();
                CloseControl();
                if (kind == TFtpIoError::Timeout) return Fail(426, "426 Timeout");
                if (kind == TFtpIoError::Aborted) return Fail(426, "426 Operation aborted.");
                return Fail(500, "500 Control connection closed - " + reason);
            }
            FReadBuffer.append(buf, static_cast<size_t>(n));
        }
        // The LF may arrive in the same read as an overlong line, so the line that was found is
        // measured again.
        if (eol > MaxReplyLine) {
            CloseControl();
            return Fail(500, "500 The server sent a reply line of more than " + std::to_string(MaxReplyLine) +
                                 " bytes; the connection is closed.");
        }
        std::string line = FReadBuffer.substr(0, eol);
        FReadBuffer.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The 2 counts the line end, CR LF or bare LF, toward MaxReplyBytes.
        total += line.size() + 2;
        if (total > MaxReplyBytes) {
            CloseControl();
            return Fail(500, "500 The server sent a reply of more than " + std::to_string(MaxReplyBytes) +
                                 " bytes; the connection is closed.");
        }
        const bool hasCode = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                             std::isdigit(static_cast<unsigned char>(line[1])) &&
                             std::isdigit(static_cast<unsigned char>(line[2]));
        // Only the first line must start with three digits; continuation lines of a multi-line
        // reply may hold any text.
        if (code.empty()) {
            if (!hasCode) {
                CloseControl();
                return Fail(500, "500 The server's reply \"" + ShownText(line.substr(0, 80)) +
                                     "\" is no FTP reply; the connection is closed.");
            }
            code = line.substr(0, 3);
            reply.Lines.push_back(line);
            // A line of exactly three digits, or one with anything but '-' after them, is a
            // complete single-line reply.
            if (line.size() < 4 || line[3] != '-') break;
            continue;
        }
        reply.Lines.push_back(line);
        if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') break;
        if (line.size() == 3 && line == code) break;
    }
    // code holds three digits here, so stoi cannot fail.
    reply.Code = std::stoi(code);
    return true;
}

// Used instead of ReadReply wherever the reply belongs to a command that was just sent.
bool TQNFtpClient::ReadReplyTo(const std::string& command, TFtpReply& reply) {
    if (!ReadReply(reply)) return false;
    // A "transfer complete" that answers nothing (some servers send one when a data
    // connection closes after its command failed) would shift every later reply by one.
    while ((reply.Code == 226 || reply.Code == 225) && command != "ABOR") {
        Log("The server " + HostName + " sent \"" + ShownText(reply.Lines.back()) + "\" without a transfer; it is passed over.");
        if (!ReadReply(reply)) return false;
    }
    return true;
}

// Sends one command and reads its final reply. If ok is given, the code must be in it; if ok is
// empty, any code below `below` counts, and 1xx replies are read past first. Success stores the
// code and clears ErrorMessage; failure stores the code and the reply text. When out is given, it
// receives the final reply.
bool TQNFtpClient::Command(const std::string& line, std::initializer_list<int> ok, TFtpReply* out, int below) {
    TFtpReply local;
    TFtpReply& reply = out ? *out : local;
    if (!SendCommand(line) || !ReadReplyTo(line, reply)) return false;
    // A preliminary reply is followed by the final one.
    while (reply.Code >= 100 && reply.Code < 200 && ok.size() == 0)
        if (!ReadReply(reply)) return false;
    const bool good = ok.size() ? std::find(ok.begin(), ok.end(), reply.Code) != ok.end() : reply.Code < below;
    if (good) {
        FStatusCode = reply.Code;
        FErrorMessage.clear();
        return true;
    }
    return Fail(reply.Code, reply.Text());
}

// Returns true, with an error set, while another call holds the busy flag; Fail returns false, so
// its negation yields true.
bool TQNFtpClient::NotReady() {
    if (FBusy) return !Fail(0, "FTP component not ready");
    return false;
}

namespace {
// Sets the flag for the life of the object and clears it on every way out of the scope, early
// returns included.
struct TBusy {
    bool& Flag;
    explicit TBusy(bool& f) : Flag(f) { Flag = true; }
    ~TBusy() { Flag = false; }
};
}  // namespace

bool TQNFtpClient::ConnectControl() {
    // Timeout is in seconds and becomes milliseconds, or -1 when below 1. The socket gets a
    // pointer to FAbort so that AbortTransfer reaches it too.
    FControl.TimeoutMs = Timeout >= 1 ? Timeout * 1000 : -1;
    FControl.Abort = &FAbort;
    bool dnsFailed = false;
    if (!FControl.ConnectHost(HostName, Port.empty() ? "ftp" : Port, dnsFailed)) {
        const std::string reason = FControl.Error();
        CloseControl();
        if (FControl.ErrorKind() == TFtpIoError::Timeout) return Fail(426, "426 Timeout");
        return Fail(500, (dnsFailed ? "500 DNS lookup error - " : "500 Connect error - ") + reason);
    }
    TFtpReply greeting;
    if (!ReadReply(greeting)) return false;
    // Only a 220 greeting lets the login go on; any other code closes the connection and becomes
    // the error.
    if (greeting.Code != 220) {
        CloseControl();
        return Fail(greeting.Code, greeting.Text());
    }
    return true;
}

// Returns true at once when OpenSSL's verify result is X509_V_OK. Otherwise the certificate is
// accepted only if its fingerprint is already in TrustedFingerprints or OnUntrustedCertificate
// returns true. In the second case it is added to that set for later connections of this client.
// TFree releases the reference taken by SSL_get1_peer_certificate on every return.
bool TQNFtpClient::CheckCertificate(SSL* ssl) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return Fail(0, "The server " + HostName + " showed no certificate.");
    struct TFree {
        X509* C;
        ~TFree() { X509_free(C); }
    } freeCert{cert};
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) return true;
    TFtpCertificate c;
    c.Host = HostName;
    c.Subject = NameOf(X509_get_subject_name(cert));
    c.Issuer = NameOf(X509_get_issuer_name(cert));
    c.Fingerprint = Fingerprint(cert);
    c.Reason = X509_verify_cert_error_string(result);
    if (TrustedFingerprints.count(c.Fingerprint)) return true;
    if (OnUntrustedCertificate && OnUntrustedCertificate(c)) {
        TrustedFingerprints.insert(c.Fingerprint);
        return true;
    }
    return Fail(0, "The certificate of " + HostName + " could not be verified: " + c.Reason +
                       ".  Its SHA-256 fingerprint is " + c.Fingerprint +
                       "; it is used only once it is trusted for this site.");
}

bool TQNFtpClient::NegotiateTls() {
    // With Plain nothing is sent. Otherwise AUTH TLS must get 234 before the handshake. Any other
    // reply fails the login only under Require; under other modes the session stays in plain text.
    if (Tls == TFtpTlsMode::Plain) return true;
    TFtpReply reply;
    if (!SendCommand("AUTH TLS") || !ReadReply(reply)) return false;
    if (reply.Code != 234) {
        if (Tls == TFtpTlsMode::Require) {
            CloseControl();
            return Fail(reply.Code, "The server " + HostName + " offers no TLS (" + reply.Text() +
                                        "), and this site requires it.");
        }
        return true;
    }
    // StartTls is given no session to resume, so the control connection always does a full
    // handshake, whose certificate CheckCertificate then judges.
    SSL_CTX* ctx = TlsContext();
    if (!ctx || !FControl.StartTls(ctx, HostName, nullptr)) {
        const std::string reason = ctx ? FControl.Error() : "no TLS context";
        CloseControl();
        return Fail(0, "TLS with " + HostName + " failed: " + reason);
    }
    if (!FReadBuffer.empty()) {
        // Plain bytes sent after the go-ahead would be read as if they were protected.
        CloseControl();
        return Fail(0, "The server " + HostName + " sent data before TLS began; the connection is closed.");
    }
    if (!CheckCertificate(FControl.Ssl())) {
        CloseControl();
        return false;
    }
    return true;
}

// Resets per-connection state before connecting, so features, the EPSV and SITE UTIME fallbacks
// and the server type are learned again on each login. USER may be answered 230 at once; 331 asks
// for PASS, and a 332 after PASS asks for ACCT. Every failure after connecting closes the control
// connection.
bool TQNFtpClient::Login() {
    if (NotReady()) return false;
    if (FControl.IsOpen()) return Fail(0, "FTP component already connected");
    TBusy busy(FBusy);
    FAbort = false;
    FFeatures.clear();
    FNoEpsv = false;
    FNoSiteUtime = false;
    FServerType = ftpstAutoDetect;
    if (UserName.empty()) return Fail(0, "UserName empty");
    if (!ConnectControl() || !NegotiateTls()) return false;
    TFtpReply reply;
    // The comma operator closes the connection and still returns false, keeping the error that
    // Command set.
    if (!Command("USER " + UserName, {331, 230}, &reply)) return CloseControl(), false;
    if (reply.Code == 331) {
        if (!Command("PASS " + PassWord, {230, 332}, &reply)) return CloseControl(), false;
        if (reply.Code == 332) {
            if (Account.empty()) return CloseControl(), Fail(0, "Account empty!");
            if (!Command("ACCT " + Account, {230, 202}, &reply)) return CloseControl(), false;
        }
    }
    if (!AfterLogin()) {
        const std::string error = FErrorMessage;
        const int code = FStatusCode;
        CloseControl();
        return Fail(code, error);
    }
    return true;
}

bool TQNFtpClient::AfterLogin() {
    TFtpReply reply;
    if (FControl.Ssl()) {
        if (!Command("PBSZ 0", {}, &reply, 400) || !Command("PROT P", {200}, &reply)) return false;
        FDataProtected = true;
    }
    if (SendCommand("FEAT") && ReadReplyTo("FEAT", reply) && reply.Code == 211) {
        // The first and last lines are the 211 header and end line; each line between names one
        // feature. Its first word is stored uppercased: " MLST type*;size*;" adds "MLST". AUTH
        // lines are also stored whole, so " AUTH TLS" adds "AUTH" and "AUTH TLS".
        for (size_t i = 1; i + 1 < reply.Lines.size(); ++i) {
            std::string f = reply.Lines[i];
            const size_t start = f.find_first_not_of(' ');
            if (start == std::string::npos) continue;
            f = f.substr(start);
            FFeatures.insert(Upper(f.substr(0, f.find(' '))));
            if (Upper(f.substr(0, 4)) == "AUTH") FFeatures.insert(Upper(f));
        }
    } else if (!FControl.IsOpen()) {
        return false;
    }
    // The reply is ignored; only a lost connection is checked next.
    if (HasFeature("UTF8")) Command("OPTS UTF8 ON", {}, &reply, 500);
    if (!FControl.IsOpen()) return false;
    if (SendCommand("SYST") && ReadReplyTo("SYST", reply))
        FServerType = DetectServerType(reply.Lines.empty() ? std::string() : reply.Lines.back());
    if (!FControl.IsOpen()) return false;
    if (Binary && !Command("TYPE I", {200})) return false;
    FCurrentDir.clear();
    // Fills FCurrentDir; a failed PWD does not fail the login.
    Pwd();
    return FControl.IsOpen();
}

// Sends QUIT only when connected and ignores its reply. The connection is closed either way, and
// the result is true unless another call is running.
bool TQNFtpClient::Logout() {
    if (NotReady()) return false;
    if (FControl.IsOpen()) {
        TBusy busy(FBusy);
        Command("QUIT", {221});
    }
    CloseControl();
    return true;
}

bool TQNFtpClient::SetBinaryMode() {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    Binary = true;
    return Command("TYPE I", {200});
}

bool TQNFtpClient::ChangeDir(const std::string& dir) {
    if (NotReady()) return false;
    if (dir.empty()) return Fail(0, "HostDirName empty");
    TBusy busy(FBusy);
    // HostDirName is set before the command, even if CWD then fails.
    HostDirName = dir;
    return Command("CWD " + dir, {200, 250, 257});
}

bool TQNFtpClient::ChangeToParent() {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    return Command("CDUP", {200, 250, 257});
}

// The public form takes the busy flag; calls that already hold it use Pwd directly.
std::optional<std::string> TQNFtpClient::CurrentDir() {
    if (NotReady()) return std::nullopt;
    TBusy busy(FBusy);
    return Pwd();
}

// Takes the text between the first quote and its closing quote on the first reply line, keeping a
// doubled quote as one: 257 "/a ""b"" c" is current gives /a "b" c. Without a closing quote the
// rest of the line is taken. The result is also stored in FCurrentDir, which keys the listing
// cache.
std::optional<std::string> TQNFtpClient::Pwd() {
    TFtpReply reply;
    if (!Command("PWD", {257, 250}, &reply)) return std::nullopt;
    const std::string& l = reply.Lines.front();
    const size_t a = l.find('"');
    // Fail sets the error, and the comma operator yields nullopt.
    if (a == std::string::npos) return Fail(reply.Code, "The reply to PWD names no directory: " + ShownText(l)), std::nullopt;
    // A quote inside the name is written twice.
    std::string dir;
    for (size_t i = a + 1; i < l.size(); ++i) {
        if (l[i] == '"') {
            if (i + 1 < l.size() && l[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            break;
        }
        dir += l[i];
    }
    FCurrentDir = dir;
    return dir;
}

// Sends PWD every time, so each check is a round trip. It returns false while a call is running,
// since !FBusy is tested before CurrentDir.
bool TQNFtpClient::IsConnected() { return FControl.IsOpen() && !FBusy && CurrentDir().has_value(); }

// Sends any one-line command and reads past preliminary replies; any final reply below 400 counts
// as success.
bool TQNFtpClient::Quote(const std::string& command, TFtpReply* reply) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    return Command(command, {}, reply, 400);
}

bool TQNFtpClient::MakeDir(const std::string& name) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    HostFileName = name;
    return Command("MKD " + name, {200, 250, 257});
}

bool TQNFtpClient::RemoveDir(const std::string& name) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    HostFileName = name;
    return Command("RMD " + name, {200, 250, 257});
}

bool TQNFtpClient::DeleteRemoteFile(const std::string& name) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    HostFileName = name;
    return Command("DELE " + name, {200, 250, 257});
}

// After RNFR (350) and RNTO, a cached listing of the renamed directory moves to the new key.
// Relative names are resolved against the current directory, read with PWD first; if that fails,
// the rename still returns true and the cache is left alone. Example: in "/pub", renaming "old" to
// "new" moves "host/pub/old/:Names" to "host/pub/new/:Names".
bool TQNFtpClient::RenameRemote(const std::string& oldName, const std::string& newName) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    HostFileName = oldName;
    LocalFileName = newName;
    if (!Command("RNFR " + oldName, {350}) || !Command("RNTO " + newName, {200, 250, 257})) return false;
    if ((oldName.empty() || oldName[0] != '/' || newName.empty() || newName[0] != '/') && !Pwd()) return true;
    auto keyOf = [&](const std::string& n) {
        return DirectoryKey(!n.empty() && n[0] == '/' ? n : FCurrentDir + "/" + n);
    };
    FCache.RenameSection(keyOf(oldName) + ":Names", keyOf(newName) + ":Names");
    return true;
}

std::optional<int64_t> TQNFtpClient::RemoteFileSize(const std::string& name) {
    if (NotReady()) return std::nullopt;
    TBusy busy(FBusy);
    HostFileName = name;
    TFtpReply reply;
    if (!Command("SIZE " + name, {213}, &reply)) return std::nullopt;
    // From "213 1048576", dropping four characters and any trailing spaces leaves "1048576" for
    // ParseListSize. A reply that is no size sets the error and returns nullopt, although the
    // command succeeded.
    std::string_view text(reply.Lines.back());
    text.remove_prefix(std::min<size_t>(4, text.size()));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    auto size = ParseListSize(text);
    if (!size) Fail(213, "The reply to SIZE " + ShownText(name) + " is no size: " + ShownText(reply.Lines.back()));
    return size;
}

std::optional<int64_t> TQNFtpClient::RemoteFileTime(const std::string& name) {
    if (NotReady()) return std::nullopt;
    TBusy busy(FBusy);
    TFtpReply reply;
    if (!Command("MDTM " + name, {213}, &reply)) return std::nullopt;
    std::string_view text(reply.Lines.back());
    // The text after "213 " goes to ParseFtpTime, so a fractional part is dropped and a reply that
    // is no time yields nullopt with the error set.
    text.remove_prefix(std::min<size_t>(4, text.size()));
    auto t = ParseFtpTime(text);
    if (!t) Fail(213, "The reply to MDTM " + ShownText(name) + " is no time: " + ShownText(reply.Lines.back()));
    return t;
}

// Uses MFMT when FEAT listed it, otherwise SITE UTIME. When SITE UTIME succeeds or the connection
// is lost, the result is whether the connection is still open. Only 500, 502 and 504 mark SITE
// UTIME as unknown; other failures let it be tried again next time.
bool TQNFtpClient::SetRemoteFileTime(const std::string& name, int64_t seconds) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    const std::string t = FormatFtpTime(seconds);
    if (HasFeature("MFMT")) return Command("MFMT " + t + " " + name, {213, 200, 250});
    // A server that does not know SITE UTIME is not asked again on this connection.
    if (!FNoSiteUtime) {
        if (Command("SITE UTIME " + name + " " + t, {200, 250, 213}) || !FControl.IsOpen()) return FControl.IsOpen();
        FNoSiteUtime = FStatusCode == 500 || FStatusCode == 502 || FStatusCode == 504;
    }
    return Fail(FStatusCode, "The server " + HostName + " cannot set a file's time (" + FErrorMessage + ")");
}

// --- Data connections --------------------------------------------------------------------

bool TQNFtpClient::OpenData(TFtpSocket& data) {
    // Prepares the data socket before the transfer command is sent. Active mode listens on the
    // control connection's local address, within the port range if one is set, and announces it
    // with PORT for IPv4 or EPRT otherwise. Passive mode uses EPSV unless it failed before, else
    // PASV; the server's port is always joined to the control connection's peer address.
    data.TimeoutMs = FControl.TimeoutMs;
    data.Abort = &FAbort;
    TFtpReply reply;
    if (DataMode == TFtpDataMode::Active) {
        if (DataPortRangeStart > 0 && DataPortRangeEnd < DataPortRangeStart)
            return Fail(0, "DataPortRangeEnd must be greater than DataPortRangeStart");
        if (!data.Listen(FControl.Local(), DataPortRangeStart, DataPortRangeEnd))
            return Fail(0, data.Error());
        const TFtpAddress& l = data.Local();
        if (l.Family() == AF_INET) {
            std::string host = l.Host();
            std::replace(host.begin(), host.end(), '.', ',');
            // PORT writes the four address bytes, then the port as high and low byte: port 50000
            // gives 195,80, since 195*256+80 is 50000.
            return Command("PORT " + host + "," + std::to_string(l.Port() >> 8) + "," + std::to_string(l.Port() & 0xFF),
                           {200});
        }
        // In EPRT, family 2 denotes IPv6.
        return Command("EPRT |2|" + l.Host() + "|" + std::to_string(l.Port()) + "|", {200});
    }
    TFtpAddress target = FControl.Peer();
    bool haveTarget = false;
    if (!FNoEpsv) {
        if (!SendCommand("EPSV") || !ReadReplyTo("EPSV", reply)) return false;
        if (reply.Code == 229) {
            // "229 Entering Extended Passive Mode (|||port|)"
            const std::string& l = reply.Lines.back();
            // The first character after '(' is the delimiter. The port follows the third delimiter
            // and must be followed by a fourth, so "(|||50000|)" yields 50000.
            const size_t open = l.find('(');
            unsigned port = 0;
            char d = 0;
            if (open != std::string::npos && open + 4 < l.size()) {
                d = l[open + 1];
                size_t p = open + 1;
                int delimiters = 0;
                while (p < l.size() && delimiters < 3)
                    if (l[p++] == d) ++delimiters;
                // The digit loop stops once port passes 65535, so a long run of digits cannot
                // overflow, and the check below rejects it.
                while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p])) && port <= 65535)
                    port = port * 10 + static_cast<unsigned>(l[p++] - '0');
                if (p >= l.size() || l[p] != d) port = 0;
            }
            if (port == 0 || port > 65535) return Fail(229, "The server's EPSV reply names no port: " + ShownText(l));
            target.SetPort(static_cast<uint16_t>(port));
            haveTarget = true;
        } else if (reply.Code >= 500) {
            // Only a 5xx reply switches later transfers on this connection straight to PASV; other
            // non-229 replies fail this one.
            FNoEpsv = true;  // not understood: PASV from now on
        } else {
            return Fail(reply.Code, reply.Text());
        }
    }
    if (!haveTarget) {
        if (!Command("PASV", {227}, &reply)) return false;
        const std::string& l = reply.Lines.back();
        unsigned v[6] = {};
        int n = 0;
        // Scanning starts after "227 " at the first digit and reads six comma-separated numbers of
        // at most four digits, each 0..255. A missing comma before the sixth number ends the loop
        // with n below 6. The last pair gives the port: 195,80 is 50000.
        size_t p = 4;
        while (p < l.size() && !std::isdigit(static_cast<unsigned char>(l[p]))) ++p;
        for (; n < 6 && p < l.size(); ++n) {
            unsigned x = 0;
            size_t digits = 0;
            while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p])) && digits < 4) {
                x = x * 10 + static_cast<unsigned>(l[p++] - '0');
                ++digits;
            }
            if (digits == 0 || x > 255) break;
            v[n] = x;
            if (n < 5) {
                if (p >= l.size() || l[p] != ',') {
                    ++n;
                    break;
                }
                ++p;
            }
        }
        if (n != 6) return Fail(227, "The server's PASV reply names no address: " + ShownText(l));
        const std::string named = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
                                  "." + std::to_string(v[3]);
        // The address named in the PASV reply is never connected; a difference from the control
        // peer is only logged.
        if (target.Family() != AF_INET || named != target.Host())
            Log("The server " + HostName + " named " + named + " for a data connection; " + target.Host() +
                ", the server's own address, is connected instead.");
        target.SetPort(static_cast<uint16_t>(v[4] * 256 + v[5]));
    }
    if (!data.Connect(target)) {
        if (data.ErrorKind() == TFtpIoError::Aborted) return Fail(426, "426 Operation aborted.");
        return Fail(0, "Unable to establish data connection - " + data.Error());
    }
    return true;
}

// Runs one data transfer. Exactly one of sink (receive) and source (send) must be non-null. The
// data socket is opened first, then the command is sent and must get a 1xx reply; an active socket
// is accepted only after that. On TLS, the data connection resumes a saved session or must show
// the control connection's certificate. After the copy, a clean end reads the final reply, a
// timeout closes the control connection, and an abort or local failure sends ABOR.
bool TQNFtpClient::Transfer(const std::string& command, const std::function<bool(const char*, size_t)>* sink,
                            const std::function<ssize_t(char*, size_t)>* source) {
    if (!FControl.IsOpen()) return Fail(0, "FTP component not connected");
    // Timeout is read again for each transfer, and FAbort is cleared, so an AbortTransfer made
    // before this call does not stop it.
    FControl.TimeoutMs = Timeout >= 1 ? Timeout * 1000 : -1;
    FAbort = false;
    TFtpSocket data;
    if (!OpenData(data)) return false;
    TFtpReply reply;
    if (!SendCommand(command) || !ReadReplyTo(command, reply)) return false;
    if (reply.Code < 100 || reply.Code >= 200) return Fail(reply.Code, reply.Text());
    if (DataMode == TFtpDataMode::Active && !data.Accept()) {
        // The server is waiting for a data connection that never came; ABOR ends that wait, and
        // any reply below 500 is accepted.
        Command("ABOR", {}, nullptr, 500);
        return Fail(0, "Unable to establish data connection - " + data.Error());
    }
    if (FDataProtected) {
        // The newest session resumes: servers may take each one only once.
        SSL_SESSION* session = FDataSession ? FDataSession.get() : SSL_get1_session(FControl.Ssl());
        const bool ok = data.StartTls(TlsContext(), HostName, session);
        // A session taken from the control connection with SSL_get1_session holds a reference and
        // is freed here; the one owned by FDataSession is not.
        if (!FDataSession && session) SSL_SESSION_free(session);
        // A resumed session carries the earlier identity; only a full handshake needs the
        // certificate compared.
        if (ok && !SSL_session_reused(data.Ssl())) {
            // A full handshake: the certificate must be the control connection's.
            X509* a = SSL_get1_peer_certificate(FControl.Ssl());
            X509* b = SSL_get1_peer_certificate(data.Ssl());
            const bool same = a && b && Fingerprint(a) == Fingerprint(b);
            X509_free(a);
            X509_free(b);
            if (!same) {
                data.Close();
                FinishTransfer(false, "the data connection showed another certificate");
                return Fail(0, "The data connection of " + HostName +
                                   " showed another certificate than the control connection; nothing is used.");
            }
        }
        if (!ok) {
            const std::string error = data.Error();
            data.Close();
            return FinishTransfer(false, error);
        }
    }
    std::vector<char> buffer(TransferChunk);
    int64_t count = 0;
    bool dataFailed = false, localFailed = false;
    for (;;) {
        ssize_t n;
        if (sink) {
            n = data.Read(buffer.data(), buffer.size());
            if (n < 0) {
                dataFailed = true;
                break;
            }
            if (n == 0) break;
            if (!(*sink)(buffer.data(), static_cast<size_t>(n))) {
                localFailed = true;
                break;
            }
        } else {
            n = (*source)(buffer.data(), buffer.size());
            if (n < 0) {
                localFailed = true;
                break;
            }
            if (n == 0) break;
            if (!data.WriteAll(buffer.data(), static_cast<size_t>(n))) {
                dataFailed = true;
                break;
            }
        }
        // count is the running byte total given to OnProgress, which can set its abort argument to
        // stop the transfer.
        count += n;
        if (OnProgress) {
            bool abort = false;
            OnProgress(count, abort);
            if (abort) FAbort = true;
        }
        if (FAbort) break;
    }
    const TFtpIoError kind = data.ErrorKind();
    const std::string dataError = data.Error();
    // Linger is set only after a clean copy; an aborted or failed copy closes without it.
    if (!dataFailed && !localFailed && !FAbort) data.SetLinger();
    SSL_SESSION* next = nullptr;
    // Close hands back the data connection's session, which replaces the saved one, so the next
    // data connection resumes the newest session.
    data.Close(&next);
    if (next) FDataSession.reset(next);
    if (!dataFailed && !localFailed && !FAbort) return FinishTransfer(true, {});
    if (kind == TFtpIoError::Timeout) {
        // Nothing for Timeout seconds: the control connection's state is unknown.
        CloseControl();
        return Fail(426, "426 Timeout");
    }
    // A data-side failure that was not an abort gets the server's final reply through
    // FinishTransfer.
    if (dataFailed && !FAbort && kind != TFtpIoError::Aborted) return FinishTransfer(false, dataError);
    // Aborted, or stopped here (a file that cannot be written or read): the server is told.
    const std::string localError = FErrorMessage;
    FAbort = false;
    const int saved = FControl.TimeoutMs;
    // ABOR and its replies get at most 5 seconds, even when no timeout is set, so a server that
    // ignores ABOR cannot hold the call; the old value is restored afterwards.
    FControl.TimeoutMs = std::min(saved < 0 ? 5000 : saved, 5000);
    if (SendCommand("ABOR")) {
        // 426 for the transfer and 226 for the ABOR, or 226 alone.
        TFtpReply r;
        if (ReadReply(r) && r.Code != 226 && r.Code != 225) ReadReply(r);
    }
    FControl.TimeoutMs = saved;
    return localFailed ? Fail(0, localError) : Fail(426, "426 Operation aborted.");
}

// Reads a transfer's final reply. After a data failure the result is always failure, using the
// server's code if it is 400 or more and 426 otherwise, with the socket error first. After a clean
// copy only 226 and 250 count as success.
bool TQNFtpClient::FinishTransfer(bool dataOk, const std::string& dataError) {
    TFtpReply reply;
    if (!ReadReply(reply)) return false;
    if (!dataOk)
        return Fail(reply.Code >= 400 ? reply.Code : 426,
                    "Socket Error - " + dataError + (reply.Code >= 400 ? " (" + reply.Text() + ")" : std::string()));
    if (reply.Code == 226 || reply.Code == 250) {
        FStatusCode = reply.Code;
        FErrorMessage.clear();
        return true;
    }
    return Fail(reply.Code, reply.Text());
}

// --- Listings ----------------------------------------------------------------------------

std::string TQNFtpClient::DirectoryKey(const std::string& directory) const {
    // The cache key is host, '/', directory and '/', with each run of slashes folded to one: host
    // "h" with "/pub//x" gives "h/pub/x/", and an empty directory gives "h/".
    std::string key = HostName + "/" + directory + "/";
    std::string out;
    for (char c : key)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

// ChangeDir runs before TBusy because it takes the busy flag itself. MLSD is used when FEAT listed
// MLST, LIST otherwise, and the listing is collected in memory up to MaxListingBytes. The PWD
// afterwards sets the directory that keys the cache.
bool TQNFtpClient::ListDir(const std::string& dir) {
    if (NotReady()) return false;
    if (!dir.empty()) {
        if (!ChangeDir(dir)) return false;
    }
    TBusy busy(FBusy);
    HostDirName = dir;
    const bool mlsd = HasFeature("MLST");
    std::string raw;
    std::function<bool(const char*, size_t)> sink = [&](const char* p, size_t n) {
        if (raw.size() + n > MaxListingBytes)
            return Fail(0, "The listing is larger than " + std::to_string(MaxListingBytes >> 20) + " MiB.");
        raw.append(p, n);
        return true;
    };
    if (!Transfer(mlsd ? "MLSD" : "LIST", &sink, nullptr) || !Pwd()) return false;
    CacheListing(raw, mlsd);
    // Only LIST output is refined, and only when RefineRecentTimes is set and FEAT listed MDTM.
    if (!mlsd && RefineRecentTimes && HasFeature("MDTM")) RefineListTimes();
    return true;
}

// The suffix is "\"Case " followed by the name's bytes in uppercase hex: "A.txt" gives "\"Case
// 412E747874".
std::string TQNFtpClient::CaseSuffix(const std::string& name) {
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return "\"Case " + hex;
}

TQNStringList& TQNFtpClient::ListedData(const std::string& key, const std::string& name) {
    // Section names ignore case: a name that differs from a listed one only in case gets a
    // section of its own.
    const std::string plain = key + name + ":Data";
    // StoredSectionName gives the spelling under which a matching section is stored, or null. When
    // that is this spelling or none, the plain name is used. When another spelling holds it, as
    // "a.txt:Data" does when "A.txt" is asked for, the suffixed name is used.
    const std::string* stored = FCache.StoredSectionName(plain);
    if (stored == nullptr || *stored == plain) return FCache.GetSection(plain);
    return FCache.GetSection(plain + CaseSuffix(name));
}

void TQNFtpClient::RefineListTimes() {
    // A file listed "ls"-style shows its minute only (recent files; older ones show their
    // day), in the server's own time zone: a change within the same minute would go unseen.
    // MDTM gives the second, and the listed minute takes it. The value stays in the
    // listing's terms, so that the same file listed again compares equal.
    const std::string key = DirectoryKey(FCurrentDir);
    const TQNStringList& names = FCache.GetSection(key + ":Names");
    std::vector<std::string> recent;
    for (int i = 0; i < names.Count(); ++i) {
        const TQNStringList& data = ListedData(key, names[i]);
        // Only files whose time has minute precision and a numeric Modify value are asked about.
        if (data.Values("IsDir") == "1" || data.Values("Precision") != "Minutes") continue;
        if (TryStrToInt64(data.Values("Modify"))) recent.push_back(names[i]);
    }
    // The requests go out in windows, their replies read after each window: no round trip
    // each, and never more unread replies than a socket buffer holds.
    constexpr size_t Batch = 32;
    for (size_t from = 0; from < recent.size(); from += Batch) {
        const size_t to = std::min(recent.size(), from + Batch);
        std::string wire;
        for (size_t k = from; k < to; ++k) wire += "MDTM " + recent[k] + "\r\n";
        // Several commands go out in one write, bypassing SendCommand. A failed write closes the
        // connection and leaves the rest unrefined.
        if (!FControl.WriteAll(wire.data(), wire.size())) {
            CloseControl();
            return;
        }
        for (size_t k = from; k < to; ++k) {
            TFtpReply reply;
            // A failed read has already closed the connection; entries not yet handled keep
            // Minutes.
            if (!ReadReplyTo("MDTM", reply)) return;
            // A non-213 reply, or a time that does not parse, leaves that entry as listed.
            if (reply.Code != 213) continue;
            std::string_view text(reply.Lines.back());
            text.remove_prefix(std::min<size_t>(4, text.size()));
            const auto exact = ParseFtpTime(text);
            if (!exact) continue;
            TQNStringList& data = ListedData(key, recent[k]);
            const int64_t minute = TryStrToInt64(data.Values("Modify")).value_or(0);
            // Only the second from MDTM is kept, brought into 0..59 even for times before 1970;
            // the listed value keeps its own minute. A listed 600 with MDTM 12345 gives 600-0+45 =
            // 645.
            const int64_t second = ((*exact % 60) + 60) % 60;
            data.SetValue("Modify", std::to_string(minute - ((minute % 60) + 60) % 60 + second));
            data.SetValue("Precision", "Exact");
        }
    }
    FErrorMessage.clear();
}

// Replaces the cache of the current directory. The key is added to "DirectoryList" once, and the
// raw lines and names are rewritten. Each earlier name's Data section, plain and case-suffixed, is
// erased before the new ones are written.
void TQNFtpClient::CacheListing(const std::string& raw, bool mlsd) {
    const std::string key = DirectoryKey(FCurrentDir);
    TQNStringList& list = FCache.GetSection("DirectoryList");
    if (list.IndexOf(key) < 0) list.Add(key);
    TQNStringList& rawLines = FCache.GetSection(key + ":Raw");
    TQNStringList& names = FCache.GetSection(key + ":Names");
    rawLines.Clear();
    for (int i = 0; i < names.Count(); ++i) {
        FCache.EraseSection(key + names[i] + ":Data");
        FCache.EraseSection(key + names[i] + ":Data" + CaseSuffix(names[i]));
    }
    names.Clear();
    // "a.txt" and "A.txt" are two files on most servers.
    names.SetCaseSensitive(true);
    const TFtpListClock clock = SystemListClock();
    // MLSD lines end in CR LF, so a name holding a bare LF stays one (refused) name instead of
    // becoming two lines; LIST output is split at any LF.
    const std::string_view eol = mlsd && raw.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find(eol, start);
        if (end == std::string::npos) end = raw.size();
        std::string_view line(raw.data() + start, end - start);
        start = end + eol.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        rawLines.Add(std::string(line));
        TMFtpListEntry e;
        const bool entry = mlsd ? ParseMlsdLine(line, e) : ParseListLine(FServerType, line, e, clock);
        // Lines that parse to no entry, and the "." and ".." entries, are kept only in Raw.
        if (!entry || e.Name == ".." || e.Name == ".") continue;
        if (!SafeListName(e.Name)) {
            Log("The server " + HostName + " listed \"" + ShownText(e.Name) + "\" in " + FCurrentDir +
                ": a name that could leave its folder is not used.");
            continue;
        }
        // Of two entries with the same name, only the first listed is kept.
        if (names.IndexOf(e.Name) >= 0) continue;
        names.Add(e.Name);
        TQNStringList& data = ListedData(key, e.Name);
        data.Clear();
        // Each entry's section holds key=value lines. Bytes and Modify appear only when the parser
        // found them, and Precision only together with Modify.
        data.Add("Name=" + e.Name);
        data.Add("Size=" + e.Size);
        data.Add("Date=" + e.Date);
        data.Add("SymLink=" + e.SymLink);
        data.Add("Attrib=" + e.Attrib);
        data.Add("Owner=" + e.Owner);
        data.Add("Group=" + e.Group);
        data.Add(std::string("IsDir=") + (e.IsDir ? "1" : "0"));
        if (e.Bytes) data.Add("Bytes=" + std::to_string(*e.Bytes));
        if (e.Modify) {
            data.Add("Modify=" + std::to_string(*e.Modify));
            data.Add(std::string("Precision=") + PrecisionName(e.ModifyPrecision));
        }
    }
}

// Sends PWD so that the names looked up are those of the server's current directory; CacheListing
// made the names list case-sensitive, so the name must match exactly.
bool TQNFtpClient::CachedNameExists(const std::string& name) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    if (!Pwd()) return false;
    return FCache.GetSection(DirectoryKey(FCurrentDir) + ":Names").IndexOf(name) >= 0;
}

// --- Files -------------------------------------------------------------------------------

bool TQNFtpClient::Download(const std::string& remote, const std::string& local) {
    // Receives into a temporary file and renames it over the target only after the transfer, the
    // optional sync and the close have all succeeded.
    if (NotReady()) return false;
    if (local.empty()) return Fail(0, "LocalFileName empty");
    TBusy busy(FBusy);
    HostFileName = remote;
    LocalFileName = local;
    // Written beside the target under a temporary name, renamed when complete.
    const size_t slash = local.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : local.substr(0, slash == 0 ? 1 : slash);
    const std::string leaf = slash == std::string::npos ? local : local.substr(slash + 1);
    // The temporary name is "." plus at most 200 characters of the leaf plus ".part-XXXXXX", in
    // the target's folder, so the final rename stays within one file system. For "/x" it is
    // "/.x.part-XXXXXX"; for "x" it is "./.x.part-XXXXXX".
    std::string temp = folder + (folder.back() == '/' ? "" : "/") + "." + leaf.substr(0, 200) + ".part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(0, "Cannot write file \"" + local + "\": " + SysErrorMessage(errno) + ".");
    // umask can only be read by setting it, so it is set and put back. The file then gets 0666
    // less the mask, as a file made by open would, instead of mkostemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::function<bool(const char*, size_t)> sink = [&](const char* p, size_t n) {
        // Loops over partial writes and retries on EINTR. A write error sets the message and
        // returns false, which Transfer handles as a local failure.
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return Fail(0, "Cannot write file \"" + local + "\": " + SysErrorMessage(errno) + ".");
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    bool ok = Transfer("RETR " + remote, &sink, nullptr);
    // fdatasync runs only when FlushDownloads is set, and a close error counts only if nothing
    // failed before. Any failure removes the temporary file, so the target is either the whole new
    // file or left as it was.
    if (ok && FlushDownloads && ::fdatasync(fd) != 0) ok = Fail(0, "Cannot write file \"" + local + "\": " + SysErrorMessage(errno) + ".");
    if (::close(fd) != 0 && ok) ok = Fail(0, "Cannot write file \"" + local + "\": " + SysErrorMessage(errno) + ".");
    if (ok && ::rename(temp.c_str(), local.c_str()) != 0)
        ok = Fail(0, "Cannot write file \"" + local + "\": " + SysErrorMessage(errno) + ".");
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool TQNFtpClient::Upload(const std::string& local, const std::string& remote) {
    if (NotReady()) return false;
    if (local.empty()) return Fail(0, "LocalFileName empty");
    TBusy busy(FBusy);
    HostFileName = remote;
    LocalFileName = local;
    // The file is opened before any transfer starts, and TClose closes it on every return.
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(0, "Cannot open file \"" + local + "\": " + SysErrorMessage(errno) + ".");
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
    // Returns read's count: 0 at end of file ends the copy loop, and -1 with the message set after
    // an error other than EINTR.
    std::function<ssize_t(char*, size_t)> source = [&](char* p, size_t n) -> ssize_t {
        for (;;) {
            const ssize_t r = ::read(fd, p, n);
            if (r >= 0) return r;
            if (errno != EINTR) {
                Fail(0, "Cannot read file \"" + local + "\": " + SysErrorMessage(errno) + ".");
                return -1;
            }
        }
    };
    return Transfer("STOR " + remote, nullptr, &source);
}

// The caller's read returns a byte count, 0 at the end or a negative value on failure. An
// exception from it becomes a local failure with its what() text, so Transfer still sends ABOR.
bool TQNFtpClient::UploadFrom(const std::function<ssize_t(char*, size_t)>& read, const std::string& remote) {
    if (NotReady()) return false;
    TBusy busy(FBusy);
    HostFileName = remote;
    LocalFileName.clear();
    std::function<ssize_t(char*, size_t)> source = [&](char* p, size_t n) -> ssize_t {
        try {
            return read(p, n);
        } catch (const std::exception& e) {
            Fail(0, e.what());
            return -1;
        }
    };
    return Transfer("STOR " + remote, nullptr, &source);
}
