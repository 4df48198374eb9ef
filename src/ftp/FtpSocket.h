// One TCP connection of the FTP client, plain or TLS, with blocking calls that wait at most
// a given time for the other side and give up at once when the transfer is aborted.
//
// Every wait is a poll on the socket in slices of at most 100 ms, so that an abort asked for
// from another thread (or from a progress event) ends the call within that time. Sockets are
// non-blocking underneath; TLS runs over them with OpenSSL, and a data connection can take
// over the TLS session of the control connection (servers refuse data connections that do
// not).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

// An address with its length, and its text ("127.0.0.1", "::1").
struct TFtpAddress {
    sockaddr_storage Addr{};
    socklen_t Len = 0;
    int Family() const { return Addr.ss_family; }
    uint16_t Port() const;
    void SetPort(uint16_t port);
    std::string Host() const;
    // Both name the same host (ports aside).
    bool SameHost(const TFtpAddress& other) const;
};

// Why a call ended without its result.
enum class TFtpIoError { None, Timeout, Aborted, Closed, Failed };

class TFtpSocket {
public:
    TFtpSocket() = default;
    ~TFtpSocket();
    TFtpSocket(const TFtpSocket&) = delete;
    TFtpSocket& operator=(const TFtpSocket&) = delete;

    // Waits are bounded by TimeoutMs (below 0: no bound) and end early when *Abort is set.
    int TimeoutMs = 15000;
    const std::atomic<bool>* Abort = nullptr;

    bool IsOpen() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    SSL* Ssl() const { return FSsl; }
    const TFtpAddress& Local() const { return FLocal; }
    const TFtpAddress& Peer() const { return FPeer; }
    // The last error's text (the system's reason) and kind.
    const std::string& Error() const { return FError; }
    TFtpIoError ErrorKind() const { return FErrorKind; }

    // Resolves Host and Port (a number or a service name) and connects to the first address
    // that answers. DnsFailed tells a failed look-up from a failed connection.
    bool ConnectHost(const std::string& host, const std::string& port, bool& dnsFailed);
    bool Connect(const TFtpAddress& address);
    // A listening socket on Local's address (port from the range, or any when both are 0).
    bool Listen(const TFtpAddress& local, uint16_t portStart, uint16_t portEnd);
    // Waits for one connection on a listening socket; this socket becomes it.
    bool Accept();
    // TLS as the client, with Reuse as the session to resume (may be null). Host is checked
    // against the certificate by the caller (see the client).
    bool StartTls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse);

    // Reads what is there (at most Size bytes, waiting for the first). 0 at the end of the
    // stream; -1 on an error (see Error).
    ssize_t Read(char* buffer, size_t size);
    bool WriteAll(const char* data, size_t size);
    // Ends TLS with its closing message and closes; errors are ignored. After data was sent
    // (SetLinger), the other side's end of the stream is waited for first (within the bound).
    // Keep, when given, receives the TLS session to resume next (when it can be resumed).
    void Close(SSL_SESSION** keep = nullptr);
    void SetLinger() { FLinger = true; }

private:
    bool Fail(TFtpIoError kind, std::string text);
    bool FailErrno(const std::string& what);
    // Waits until the socket is readable (Events POLLIN) or writable (POLLOUT).
    bool WaitFor(short events);
    bool FinishConnect();

    int FFd = -1;
    SSL* FSsl = nullptr;
    TFtpAddress FLocal, FPeer;
    std::string FError;
    TFtpIoError FErrorKind = TFtpIoError::None;
    bool FLinger = false;
};
