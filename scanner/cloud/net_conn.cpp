// A bounded TCP exchange: non-blocking socket, poll with the time left, whole-response reads.
#include "cloud/net_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The overall deadline is fixed at construction, so name resolution and connecting also use up the
// total limit.
CNetConn::CNetConn(UINT nConnectTimeoutMs, UINT nTotalTimeoutMs)
    : m_nConnectTimeoutMs(nConnectTimeoutMs),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(nTotalTimeoutMs)) {}

CNetConn::~CNetConn() {
    if (m_fd >= 0) close(m_fd);
}

int CNetConn::RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // A deadline that has passed gives 0, never a negative count.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll is retried after EINTR with the time left computed again. rc > 0 means any event, including
// an error or a hang-up, and the next socket call reports which one.
CNetConn::Result CNetConn::WaitFor(short events) {
    for (;;) {
        int left = RemainingMs();
        if (left <= 0) return Net_Timeout;
        struct pollfd pfd = {m_fd, events, 0};
        int rc = poll(&pfd, 1, left);
        if (rc > 0) return Net_Ok;
        if (rc == 0) return Net_Timeout;
        if (errno != EINTR) {
            m_lastErrno = errno;
            return Net_Error;
        }
    }
}

CNetConn::Result CNetConn::Connect(const CXString& host, UINT port) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    // Only the first IPv4 address returned is used.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return Net_Resolve;
    struct sockaddr_in addr;
    memcpy(&addr, res->ai_addr, sizeof(addr));
    freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(port));

    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_lastErrno = errno;
        return Net_Socket;
    }
    // The connect limit is the smaller of its own limit and the time left overall.
    auto connectDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nConnectTimeoutMs);
    // The deadline is narrowed for the wait and restored afterwards. Example: with a 3,000 ms
    // connect limit and 1,000 ms left overall, the wait lasts at most 1,000 ms.
    auto saved = m_deadline;
    if (connectDeadline < m_deadline) m_deadline = connectDeadline;
    Result result = Net_Ok;
    if (connect(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EINPROGRESS) {
            m_lastErrno = errno;
            result = Net_Connect;
        } else if ((result = WaitFor(POLLOUT)) == Net_Ok) {
            int err = 0;
            socklen_t len = sizeof(err);
            // Once the socket is writable, SO_ERROR holds the outcome of the non-blocking connect.
            getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                m_lastErrno = err;
                result = Net_Connect;
            }
        }
    }
    m_deadline = saved;
    return result;
}

CNetConn::Result CNetConn::SendAll(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        ssize_t n = send(m_fd, p, len, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Result r = WaitFor(POLLOUT);
            if (r != Net_Ok) return r;
            continue;
        }
        m_lastErrno = errno;
        return Net_Error;
    }
    return Net_Ok;
}

CNetConn::Result CNetConn::ReadResponse(CHttpResponseParser& response, size_t nMaxBytes) {
    const std::string& raw = response.Raw();
    char buf[8192];
    while (raw.size() < nMaxBytes) {
        // A peer that always has a few more bytes waiting must not outlast the deadline.
        if (RemainingMs() <= 0) return Net_Timeout;
        // The read size is bounded so that Raw() never passes nMaxBytes. Example: with nMaxBytes
        // 10,000 and 9,000 bytes held, at most 1,000 bytes are read.
        ssize_t n = recv(m_fd, buf, std::min(sizeof(buf), nMaxBytes - raw.size()), 0);
        if (n > 0) {
            if (response.Feed(buf, static_cast<size_t>(n))) return Net_Ok;
            continue;
        }
        // An orderly close ends the read; a reply that has started is handed back for the parser
        // to judge.
        if (n == 0) return raw.empty() ? Net_Closed : Net_Ok;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Result r = WaitFor(POLLIN);
            if (r == Net_Timeout) return r;
            // After some bytes arrived, a poll error keeps them as the answer, while a timeout
            // still fails.
            if (r != Net_Ok) return raw.empty() ? r : Net_Ok;
            continue;
        }
        m_lastErrno = errno;
        return raw.empty() ? Net_Error : Net_Ok;
    }
    // Reaching nMaxBytes returns Net_Ok even when the parser is not Complete().
    return Net_Ok;
}
