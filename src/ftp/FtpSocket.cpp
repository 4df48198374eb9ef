/*
 * Implements the FTP client's connections over non-blocking sockets. Each blocking-style call
 * (connect, accept, TLS handshake, read, write) first tries the system or OpenSSL call, and on
 * "would block" waits in WaitFor, which checks Abort and the TimeoutMs deadline between polls.
 * Every failure goes through Fail, which stores the kind and text that Error and ErrorKind report.
 * Paths that return -1 use the comma operator to record the failure and still yield -1. Once
 * StartTls succeeds, the TLS object takes over Read, WriteAll and Close, and Close can hand back a
 * resumable session for the next StartTls.
 */
#include "ftp/FtpSocket.h"

#include "common/SafeFile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// Drains the whole OpenSSL error queue into one text joined by "; ". When the queue is empty,
// SSL_ERROR_SYSCALL is explained by errno, or as a closed connection when errno is 0. Anything
// else falls back to the numeric code.
std::string OpenSslError(int sslError) {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    if (text.empty() && sslError == SSL_ERROR_SYSCALL) text = errno ? SysErrorMessage(errno) : "connection closed";
    if (text.empty()) text = "TLS error " + std::to_string(sslError);
    return text;
}

}  // namespace

// Returns the port in host byte order, or 0 for any family other than IPv4 and IPv6, such as an
// address never filled in.
uint16_t TFtpAddress::Port() const {
    if (Addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Addr).sin_port);
    if (Addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Addr).sin6_port);
    return 0;
}

// Addresses of any other family are left unchanged.
void TFtpAddress::SetPort(uint16_t port) {
    if (Addr.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(Addr).sin_port = htons(port);
    if (Addr.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(Addr).sin6_port = htons(port);
}

// The buffer starts empty, so any other family gives empty text.
std::string TFtpAddress::Host() const {
    char buf[INET6_ADDRSTRLEN] = "";
    if (Addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Addr).sin_addr, buf, sizeof buf);
    else if (Addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(Addr).sin6_addr, buf, sizeof buf);
    return buf;
}

bool TFtpAddress::SameHost(const TFtpAddress& other) const {
    return Family() == other.Family() && Host() == other.Host();
}

TFtpSocket::~TFtpSocket() { Close(); }

bool TFtpSocket::Fail(TFtpIoError kind, std::string text) {
    FErrorKind = kind;
    FError = std::move(text);
    return false;
}

// errno is copied before any other call can overwrite it.
bool TFtpSocket::FailErrno(const std::string& what) {
    const int err = errno;
    return Fail(TFtpIoError::Failed, what.empty() ? SysErrorMessage(err) : what + ": " + SysErrorMessage(err));
}

// The deadline is set once for the whole wait. With TimeoutMs 250, the polls last 100, 100 and 50
// ms, and then the wait times out. Below 0, it polls in 100 ms slices until the socket is ready or
// the transfer is aborted.
bool TFtpSocket::WaitFor(short events) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        if (Abort && Abort->load()) return Fail(TFtpIoError::Aborted, "aborted");
        int slice = 100;
        if (TimeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0) return Fail(TFtpIoError::Timeout, "timed out");
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        pollfd p{FFd, events, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc > 0) return true;  // ready, or an error the next call reports
        // rc == 0 only means the slice ended, so the loop checks the abort flag and the deadline
        // again. EINTR also retries.
        if (rc < 0 && errno != EINTR) return FailErrno("poll");
    }
}

// Tries each resolved address in order. If all of them fail, Error holds the last address's
// reason.
bool TFtpSocket::ConnectHost(const std::string& host, const std::string& port, bool& dnsFailed) {
    dnsFailed = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        dnsFailed = true;
        return Fail(TFtpIoError::Failed, rc == EAI_SYSTEM ? SysErrorMessage(errno) : gai_strerror(rc));
    }
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        TFtpAddress address;
        std::memcpy(&address.Addr, a->ai_addr, a->ai_addrlen);
        address.Len = a->ai_addrlen;
        connected = Connect(address);
        // An abort stops the loop instead of trying the next address.
        if (!connected && FErrorKind == TFtpIoError::Aborted) break;
    }
    ::freeaddrinfo(found);
    return connected;
}

bool TFtpSocket::Connect(const TFtpAddress& address) {
    // Closing first keeps a reused object from leaking its previous descriptor or TLS state.
    Close();
    FFd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FFd < 0) return FailErrno("");
    // A non-blocking connect normally reports EINPROGRESS. Completion then shows as writability,
    // and FinishConnect reads the outcome from SO_ERROR.
    if (::connect(FFd, reinterpret_cast<const sockaddr*>(&address.Addr), address.Len) != 0) {
        if (errno != EINPROGRESS) {
            FailErrno("");
            Close();
            return false;
        }
        if (!WaitFor(POLLOUT) || !FinishConnect()) {
            // The error is copied before Close, because Close can run waits that call Fail and
            // replace it.
            const std::string error = FError;
            const TFtpIoError kind = FErrorKind;
            Close();
            return Fail(kind, error);
        }
    }
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FPeer = address;
    // getsockname needs Len set to the buffer's size on entry.
    FLocal.Len = sizeof FLocal.Addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&FLocal.Addr), &FLocal.Len);
    // Clears a failure left by an earlier address tried in ConnectHost.
    FErrorKind = TFtpIoError::None;
    return true;
}

bool TFtpSocket::FinishConnect() {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno("");
    if (err != 0) return Fail(TFtpIoError::Failed, SysErrorMessage(err));
    return true;
}

bool TFtpSocket::Listen(const TFtpAddress& local, uint16_t portStart, uint16_t portEnd) {
    Close();
    FFd = ::socket(local.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FFd < 0) return FailErrno("");
    TFtpAddress address = local;
    bool bound = false;
    // Port 0 lets the system choose a free port.
    if (portStart == 0 && portEnd == 0) {
        address.SetPort(0);
        bound = ::bind(FFd, reinterpret_cast<const sockaddr*>(&address.Addr), address.Len) == 0;
    } else {
        // The counter is 32-bit so that portEnd 65535 cannot wrap and loop forever. With
        // 50000..50002, each port is tried until one binds. Any error other than EADDRINUSE stops
        // the scan.
        for (uint32_t port = portStart; port <= portEnd && !bound; ++port) {
            address.SetPort(static_cast<uint16_t>(port));
            bound = ::bind(FFd, reinterpret_cast<const sockaddr*>(&address.Addr), address.Len) == 0;
            if (!bound && errno != EADDRINUSE) break;
        }
        if (!bound && errno == EADDRINUSE) {
            Close();
            return Fail(TFtpIoError::Failed, "All ports in DataPortRange are in use");
        }
    }
    // A backlog of 1 is enough, because Accept takes a single connection.
    if (!bound || ::listen(FFd, 1) != 0) {
        FailErrno("Data connection winsock bind failed");
        const std::string error = FError;
        Close();
        return Fail(TFtpIoError::Failed, error);
    }
    // The chosen port is known only after binding, which matters when the system picked it.
    FLocal.Len = sizeof FLocal.Addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&FLocal.Addr), &FLocal.Len);
    return true;
}

// The listening descriptor is closed after the first connection, so the object then stands for
// that connection alone.
bool TFtpSocket::Accept() {
    if (!WaitFor(POLLIN)) return false;
    TFtpAddress peer;
    peer.Len = sizeof peer.Addr;
    const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&peer.Addr), &peer.Len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return FailErrno("");
    ::close(FFd);
    FFd = fd;
    FPeer = peer;
    FLocal.Len = sizeof FLocal.Addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&FLocal.Addr), &FLocal.Len);
    return true;
}

// Clearing the queue makes OpenSslError report only this handshake's errors.
bool TFtpSocket::StartTls(SSL_CTX* context, const std::string& host, SSL_SESSION* reuse) {
    ERR_clear_error();
    FSsl = SSL_new(context);
    if (!FSsl) return Fail(TFtpIoError::Failed, OpenSslError(SSL_ERROR_SSL));
    SSL_set_fd(FSsl, FFd);
    in6_addr ignored;
    // Sends the server name only for host names, not for IP literals. in6_addr is large enough to
    // hold either parse result.
    if (!host.empty() && inet_pton(AF_INET, host.c_str(), &ignored) != 1 &&
        inet_pton(AF_INET6, host.c_str(), &ignored) != 1)
        SSL_set_tlsext_host_name(FSsl, host.c_str());
    // Gives OpenSSL's certificate verification the name to match.
    if (!host.empty()) SSL_set1_host(FSsl, host.c_str());
    // Resuming a given session lets a data connection share the control connection's TLS session.
    if (reuse) SSL_set_session(FSsl, reuse);
    // The handshake may need several rounds on the non-blocking socket, waiting for whichever
    // direction OpenSSL asks for.
    for (;;) {
        const int rc = SSL_connect(FSsl);
        if (rc == 1) return true;
        const int e = SSL_get_error(FSsl, rc);
        if (e == SSL_ERROR_WANT_READ) {
            if (!WaitFor(POLLIN)) return false;
        } else if (e == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(POLLOUT)) return false;
        } else {
            return Fail(TFtpIoError::Failed, "TLS handshake failed: " + OpenSslError(e));
        }
    }
}

ssize_t TFtpSocket::Read(char* buffer, size_t size) {
    if (FFd < 0) return Fail(TFtpIoError::Closed, "not connected"), -1;
    for (;;) {
        if (Abort && Abort->load()) return Fail(TFtpIoError::Aborted, "aborted"), -1;
        if (FSsl) {
            ERR_clear_error();
            // SSL_read takes an int, so a request is capped at 1 GiB.
            const int n = SSL_read(FSsl, buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (n > 0) return n;
            const int e = SSL_get_error(FSsl, n);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_WANT_READ) {
                if (!WaitFor(POLLIN)) return -1;
            } else if (e == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(POLLOUT)) return -1;
            } else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) {
                return 0;  // closed without the closing message
            } else {
                return Fail(TFtpIoError::Failed, OpenSslError(e)), -1;
            }
            // After a wait, the read is tried again.
            continue;
        }
        const ssize_t n = ::recv(FFd, buffer, size, 0);
        if (n >= 0) return n;
        // On EINTR the loop retries without waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(POLLIN)) return -1;
        } else if (errno != EINTR) {
            return FailErrno(""), -1;
        }
    }
}

bool TFtpSocket::WriteAll(const char* data, size_t size) {
    if (FFd < 0) return Fail(TFtpIoError::Closed, "not connected");
    size_t done = 0;
    while (done < size) {
        if (Abort && Abort->load()) return Fail(TFtpIoError::Aborted, "aborted");
        // Chunks are capped at 1 GiB because SSL_write takes an int length; partial writes advance
        // done.
        const size_t chunk = std::min<size_t>(size - done, 1 << 30);
        if (FSsl) {
            ERR_clear_error();
            const int n = SSL_write(FSsl, data + done, static_cast<int>(chunk));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int e = SSL_get_error(FSsl, n);
            if (e == SSL_ERROR_WANT_READ) {
                if (!WaitFor(POLLIN)) return false;
            } else if (e == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(POLLOUT)) return false;
            } else {
                return Fail(TFtpIoError::Failed, OpenSslError(e));
            }
            continue;
        }
        // MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(FFd, data + done, chunk, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(POLLOUT)) return false;
        } else if (errno != EINTR) {
            return FailErrno("");
        }
    }
    return true;
}

// Close's waits are capped at 5 s and the old bound is restored at the end. No bound or 15000
// becomes 5000, while 2000 stays 2000.
void TFtpSocket::Close(SSL_SESSION** keep) {
    const int saved = TimeoutMs;
    TimeoutMs = std::min(saved < 0 ? 5000 : saved, 5000);
    if (FSsl) {
        if (FFd >= 0) {
            // Our closing message, so that the other side knows the data is complete.
            for (int i = 0; i < 4; ++i) {
                ERR_clear_error();
                const int rc = SSL_shutdown(FSsl);
                // 0 means ours was sent but the peer's has not arrived, and 1 means both were
                // exchanged. Either way ours is out.
                if (rc >= 0) break;  // ours is sent
                if (SSL_get_error(FSsl, rc) != SSL_ERROR_WANT_WRITE || !WaitFor(POLLOUT)) break;
            }
            if (FLinger) {
                // What the other side still sends (its closing message, new session tickets)
                // is read through TLS until it closes.
                char buf[4096];
                for (;;) {
                    ERR_clear_error();
                    const int n = SSL_read(FSsl, buf, sizeof buf);
                    if (n > 0) continue;
                    const int e = SSL_get_error(FSsl, n);
                    if (e == SSL_ERROR_WANT_READ && WaitFor(POLLIN)) continue;
                    if (e == SSL_ERROR_WANT_WRITE && WaitFor(POLLOUT)) continue;
                    break;
                }
            }
        }
        // The session is fetched after lingering, so tickets read during it are included.
        if (keep) {
            SSL_SESSION* session = SSL_get1_session(FSsl);
            // SSL_get1_session adds a reference. A kept session belongs to the caller, and one
            // that cannot be resumed is released here.
            if (session && SSL_SESSION_is_resumable(session)) {
                *keep = session;
            } else if (session) {
                SSL_SESSION_free(session);
            }
        }
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    if (FFd >= 0) {
        if (FLinger) {
            // The other side is told the data ended and is given a while to take it all: a
            // socket closed with unread bytes resets the connection, and a reset connection
            // loses what the other side had not read yet.
            ::shutdown(FFd, SHUT_WR);
            char buf[4096];
            // Ends at the peer's end of stream, a read error, the timeout or an abort.
            while (WaitFor(POLLIN)) {
                const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            }
        }
        ::close(FFd);
        FFd = -1;
    }
    TimeoutMs = saved;
    // Lingering applies only to the connection it was set for.
    FLinger = false;
}
