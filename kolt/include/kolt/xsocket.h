// Waiting for a descriptor to become readable, with a time limit.
#pragma once

#include "kolt/types.h"

class CXSocket {
public:
    enum : UINT {
        WAIT_READABLE = 0,
        WAIT_TIMEOUT = 0x1111,
        WAIT_FAILED = 0xFFFFFFFFu,
        WAIT_FOREVER = 0xFFFFFFFFu,  // as timeOutMs: no limit
    };

    // Nothing to set up on this platform; kept so the entry point has one place to call.
    static void Init() {}
    // 0 when sockFd is readable (end of stream and errors included), 0x1111 when the time ran
    // out, all ones otherwise. An interrupted wait starts again with the full time.
    static UINT WaitForSingleSocket(const int& sockFd, UINT timeOutMs);
    static int GetLastSocketError();
};
