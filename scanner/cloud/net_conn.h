// One TCP connection to the cloud service with a connect limit and an overall deadline: connect,
// send everything, and read a whole HTTP response (bounded) before the deadline passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cloud/http_response.h"
#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CNetConn {
public:
    enum Result { Net_Ok = 0, Net_Resolve, Net_Socket, Net_Connect, Net_Timeout, Net_Error, Net_Closed };

    CNetConn(UINT nConnectTimeoutMs, UINT nTotalTimeoutMs);
    CNetConn(const CNetConn&) = delete;
    CNetConn& operator=(const CNetConn&) = delete;
    ~CNetConn();

    // Resolves host (IPv4) and connects within the connect limit.
    Result Connect(const CXString& host, UINT port);
    // Sends all bytes before the deadline.
    Result SendAll(const void* data, size_t len);
    // Reads one HTTP response into the parser: up to the end of the body that Content-Length or
    // chunked framing announces, or up to the peer's close, never past nMaxBytes, never past the
    // deadline (checked before every read). Net_Timeout when the deadline passed, even with
    // part of a response read (a cut reply is no answer); Net_Closed when the peer closed before
    // sending anything; a response the peer cut by closing or resetting is Net_Ok.
    Result ReadResponse(CHttpResponseParser& response, size_t nMaxBytes);
    // The system error number of the last failure.
    int LastErrno() const { return m_lastErrno; }

private:
    int RemainingMs() const;
    Result WaitFor(short events);

    int m_fd = -1;
    int m_lastErrno = 0;
    UINT m_nConnectTimeoutMs;
    std::chrono::steady_clock::time_point m_deadline;
};
