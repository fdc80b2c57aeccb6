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

namespace {

// Case-insensitive search for a header line's value inside the header block.
bool FindHeader(const std::string& head, const char* pszName, std::string& value) {
    size_t nameLen = strlen(pszName);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        if (end - start > nameLen && strncasecmp(head.c_str() + start, pszName, nameLen) == 0 &&
            head[start + nameLen] == ':') {
            value = head.substr(start + nameLen + 1, end - start - nameLen - 1);
            size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            return true;
        }
        pos = end;
    }
    return false;
}

// Decodes chunked framing; `complete` tells whether the final zero chunk was seen.
std::string Dechunk(const std::string& data, bool& complete) {
    std::string out;
    size_t pos = 0;
    complete = false;
    while (pos < data.size()) {
        size_t lineEnd = data.find("\r\n", pos);
        if (lineEnd == std::string::npos) break;
        char* endp = nullptr;
        unsigned long size = strtoul(data.c_str() + pos, &endp, 16);
        if (endp == data.c_str() + pos) break;
        if (size == 0) {
            complete = true;
            break;
        }
        size_t chunkStart = lineEnd + 2;
        if (chunkStart + size > data.size()) {
            out.append(data, chunkStart, data.size() - chunkStart);
            break;
        }
        out.append(data, chunkStart, size);
        pos = chunkStart + size + 2;
    }
    return out;
}

bool IsChunked(const std::string& head) {
    std::string te;
    if (!FindHeader(head, "Transfer-Encoding", te)) return false;
    return strcasestr(te.c_str(), "chunked") != nullptr;
}

// TRUE when `raw` already holds the whole response its headers announce.
bool ResponseComplete(const std::string& raw) {
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    std::string head = raw.substr(0, headEnd);
    size_t bodyLen = raw.size() - headEnd - 4;
    std::string value;
    if (IsChunked(head)) {
        bool complete = false;
        Dechunk(raw.substr(headEnd + 4), complete);
        return complete;
    }
    if (FindHeader(head, "Content-Length", value)) return bodyLen >= strtoull(value.c_str(), nullptr, 10);
    // A reply to a request that can carry no body (1xx, 204, 304) is done at the blank line.
    return head.compare(0, 5, "HTTP/") == 0 && head.size() > 12 &&
           (head[9] == '1' || head.compare(9, 3, "204") == 0 || head.compare(9, 3, "304") == 0);
}

}  // namespace

std::string HttpResponseBody(const std::string& raw) {
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::string();
    std::string body = raw.substr(headEnd + 4);
    if (IsChunked(raw.substr(0, headEnd))) {
        bool complete = false;
        body = Dechunk(body, complete);
    }
    size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    return body;
}

CNetConn::CNetConn(UINT nConnectTimeoutMs, UINT nTotalTimeoutMs)
    : m_nConnectTimeoutMs(nConnectTimeoutMs),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(nTotalTimeoutMs)) {}

CNetConn::~CNetConn() {
    if (m_fd >= 0) close(m_fd);
}

int CNetConn::RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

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

CNetConn::Result CNetConn::ReadResponse(std::string& raw, size_t nMaxBytes) {
    raw.clear();
    char buf[8192];
    while (raw.size() < nMaxBytes) {
        ssize_t n = recv(m_fd, buf, std::min(sizeof(buf), nMaxBytes - raw.size()), 0);
        if (n > 0) {
            raw.append(buf, static_cast<size_t>(n));
            if (ResponseComplete(raw)) return Net_Ok;
            continue;
        }
        if (n == 0) return raw.empty() ? Net_Closed : Net_Ok;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Result r = WaitFor(POLLIN);
            if (r != Net_Ok) return raw.empty() ? r : Net_Ok;
            continue;
        }
        m_lastErrno = errno;
        return raw.empty() ? Net_Error : Net_Ok;
    }
    return Net_Ok;
}
