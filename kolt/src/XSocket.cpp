// CXSocket::WaitForSingleSocket over poll(2), which, unlike select, has no descriptor ceiling.
#include "kolt/xsocket.h"

#include <poll.h>

#include <cerrno>

UINT CXSocket::WaitForSingleSocket(const int& sockFd, UINT timeOutMs) {
    pollfd pfd{sockFd, POLLIN, 0};
    // poll takes an int, so longer waits are clamped to 0x7fffffff ms, and WAIT_FOREVER becomes
    // -1, which blocks.
    int timeout = timeOutMs == WAIT_FOREVER ? -1 : static_cast<int>(timeOutMs > 0x7fffffffu ? 0x7fffffffu : timeOutMs);
    for (;;) {
        pfd.revents = 0;
        int rc = poll(&pfd, 1, timeout);
        // An interrupted poll restarts with the full timeout.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return WAIT_FAILED;
        if (rc == 0) return WAIT_TIMEOUT;
        // Hang-up and error count as readable so the caller's read sees the end or the error.
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) return WAIT_READABLE;
        return WAIT_FAILED;
    }
}

int CXSocket::GetLastSocketError() { return errno; }
