// Form POST, GET and multipart file upload over a bounded TCP exchange (CNetConn).
#include "cloud/socket_http.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "cloud/cloud_settings.h"
#include "cloud/form_encode.h"
#include "cloud/net_conn.h"
#include "kolt/cfree.h"
#include "kolt/xlog.h"

namespace {


// Answers of the service are small; anything bigger is cut here.
constexpr size_t kMaxResponseBytes = 8u << 20;
// Upload replies are read only up to 64u << 10 = 65536 bytes.
constexpr size_t kMaxUploadReplyBytes = 64u << 10;
// The file is streamed in pieces of this size: a 10000-byte file goes out as 4096, 4096 and 1808
// bytes.
constexpr size_t kUploadChunk = 4096;

// The host and port split from a "host:port" text; the port keeps the caller's default when the
// text names none.
struct Target {
    CXString host;
    UINT port = 80;
};

// Resolves the host text against offline mode and the memory of failed hosts.
bool UsableTarget(const char* pszServer, UINT nDefaultPort, Target& t) {
    if (!pszServer || !*pszServer) return false;
    if (!SplitHostPort(pszServer, nDefaultPort, t.host, t.port)) return false;
    return !IsCloudHostSuspended(t.host, t.port);
}

// Only resolve, connect and timeout results mark the host as failed; any other failure (socket
// creation, a closed connection) leaves the host in use.
bool IsUnreachable(CNetConn::Result r) {
    return r == CNetConn::Net_Resolve || r == CNetConn::Net_Connect || r == CNetConn::Net_Timeout;
}

// Each step runs only when the previous one returned Net_Ok. An unreachable host is noted and
// yields the empty text; any other outcome returns whatever body the parser holds, which may be
// empty.
CXString Exchange(const char* pszServer, const std::string& request) {
    Target t;
    if (!UsableTarget(pszServer, 80, t)) return CXString();
    auto settings = GetCloudSettings();
    // Form and GET exchanges use the request timeout; the upload uses the separate upload timeout.
    CNetConn conn(settings->nConnectTimeoutMs, settings->nRequestTimeoutMs);
    CNetConn::Result r = conn.Connect(t.host, t.port);
    if (r == CNetConn::Net_Ok) r = conn.SendAll(request.data(), request.size());
    CHttpResponseParser response;
    if (r == CNetConn::Net_Ok) r = conn.ReadResponse(response, kMaxResponseBytes);
    if (IsUnreachable(r)) {
        NoteCloudHostFailure(t.host, t.port);
        return CXString();
    }
    return CXString(response.Body());
}

// The part header opens the body: the boundary delimiter, the field "fileToUpload" with the file
// name from MultipartFileName, the zip content type and the blank line. Its length counts in
// Content-Length.
std::string UploadPartHeader(const char* fileUrl) {
    return std::string("-----------------------------2158824364557\r\n") +
           "Content-Disposition: form-data; name=\"fileToUpload\"; filename=\"" +
           std::string(MultipartFileName(fileUrl)) + "\"\r\n" + "Content-Type: application/zip\r\n\r\n";
}

// The Content-Length line ends with the blank line that closes the headers, so the part header can
// follow directly.
std::string UploadRequestHeader(const char* lpszServer, const char* lpszAddr, unsigned long contentLength) {
    char length[64];
    // 64 bytes hold the fixed text, the at most 20 digits of an unsigned long and the two line
    // ends.
    snprintf(length, sizeof(length), "Content-Length: %lu\r\n\r\n", contentLength);
    return std::string("POST ") + lpszAddr + " HTTP/1.1\r\n" + "Host: " + lpszServer + "\r\n" +
           "User-Agent: Mozilla/5.0 (Windows NT 6.1; rv:31.0) Gecko/20100101 Firefox/31.0\r\n" +
           "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n" +
           "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\n" + "Accept-Encoding: gzip, deflate\r\n" +
           "Connection: keep-alive\r\n" +
           "Content-Type: multipart/form-data; boundary=---------------------------2158824364557\r\n" + length;
}

// The prefix tells the stage apart: "" for the headers, "2 " for a file chunk, "3 " for the
// closing boundary.
void LogSendFailure(const char* pszPrefix, const char* fileUrl, int err) {
    CXString msg;
    msg.Format("%ssend %s failed with err %d", pszPrefix, fileUrl, err);
    Log(msg);
}

// Logs how the service answered an upload, by the markers of its reply.
void LogUploadReply(const char* fileUrl, CNetConn::Result r, const std::string& reply) {
    // A closed connection is reported even when some reply text arrived.
    if (r == CNetConn::Net_Closed) {
        Log(fileUrl, " recv uploadinfo Connection Closed.");
        return;
    }
    if (reply.empty()) return;
    size_t ok = reply.find("200 OK");
    if (ok == std::string::npos || ok == 0) {
        Log(fileUrl, "upload not get 200");
        return;
    }
    // Success is logged only when the reply carries "state":1; otherwise nothing more is logged.
    if (reply.find("\"state\":1") != std::string::npos) Log(fileUrl, " upload OK");
}

}  // namespace

CXString PostInternetData(const char* szServer, const char* post_url, const char* postdata) {
    // A null postdata sends an empty body with Content-length 0.
    std::string body = postdata ? postdata : "";
    // A null or empty server still builds the request, but Exchange rejects it before connecting
    // and returns the empty text.
    std::string request = std::string("POST ") + (post_url ? post_url : "/") + " HTTP/1.1\r\n" + "Host: " +
                          (szServer ? szServer : "") + "\r\n" +
                          "Content-type: application/x-www-form-urlencoded\r\n" +
                          "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return Exchange(szServer, request);
}

CXString GetInternetData(const char* szServer, const char* url) {
    std::string request = std::string("GET ") + (url ? url : "/") + " HTTP/1.1\r\n" + "Host: " +
                          (szServer ? szServer : "") + "\r\n" + "\r\n";
    return Exchange(szServer, request);
}

bool InternetUploadFile(const char* lpszServer, const char* lpszAddr, const char* fileUrl, int port) {
    FilePtr fp(fileUrl ? fopen(fileUrl, "rb") : nullptr);
    if (!fp) {
        Log("open file failed");
        return false;
    }
    // The size is measured by seeking to the end. A negative ftello result counts as an empty
    // file, so the computed Content-Length never goes below the header and closing sizes.
    fseeko(fp.get(), 0, SEEK_END);
    off_t fileLen = ftello(fp.get());
    rewind(fp.get());
    if (fileLen < 0) fileLen = 0;

    Target t;
    // port is only the default for a server text without ":port".
    if (!lpszServer || !SplitHostPort(lpszServer, static_cast<UINT>(port), t.host, t.port)) {
        Log("get host failed");
        return false;
    }
    // A suspended host is refused before any socket is made and is logged like a connect failure.
    if (IsCloudHostSuspended(t.host, t.port)) {
        Log("connet server failed");
        return false;
    }
    auto settings = GetCloudSettings();
    CNetConn conn(settings->nConnectTimeoutMs, settings->nUploadTimeoutMs);
    CNetConn::Result r = conn.Connect(t.host, t.port);
    if (r != CNetConn::Net_Ok) {
        if (IsUnreachable(r)) NoteCloudHostFailure(t.host, t.port);
        Log(r == CNetConn::Net_Resolve ? "get host failed" : r == CNetConn::Net_Socket ? "creat socket failed"
                                                                                        : "connet server failed");
        return false;
    }

    const std::string partHeader = UploadPartHeader(fileUrl);
    const std::string closing = "\r\n-----------------------------2158824364557--\r\n";
    // Content-Length covers the part header, the file and the closing boundary, not the request
    // headers. For example, a 1000-byte file with a 200-byte part header gives 1200 plus the
    // closing size.
    std::string head = UploadRequestHeader(lpszServer, lpszAddr ? lpszAddr : "/",
                                           static_cast<unsigned long>(fileLen) + closing.size() + partHeader.size());
    // The request headers and the part header go out in one send.
    head += partHeader;
    if ((r = conn.SendAll(head.data(), head.size())) != CNetConn::Net_Ok) {
        if (IsUnreachable(r)) NoteCloudHostFailure(t.host, t.port);
        LogSendFailure("", fileUrl, conn.LastErrno());
        return false;
    }

    char chunk[kUploadChunk];
    off_t left = fileLen;
    // If the file yields fewer bytes than measured, the first empty read ends the loop.
    while (left > 0) {
        size_t want = left < static_cast<off_t>(sizeof(chunk)) ? static_cast<size_t>(left) : sizeof(chunk);
        size_t got = fread(chunk, 1, want, fp.get());
        if (got == 0) break;
        left -= static_cast<off_t>(got);
        if (conn.SendAll(chunk, got) != CNetConn::Net_Ok) LogSendFailure("2 ", fileUrl, conn.LastErrno());
        // Paces the stream: a 40960-byte file takes 10 chunks and about 10 ms of pauses.
        usleep(1000);
    }

    if ((r = conn.SendAll(closing.data(), closing.size())) != CNetConn::Net_Ok) {
        if (IsUnreachable(r)) NoteCloudHostFailure(t.host, t.port);
        LogSendFailure("3 ", fileUrl, conn.LastErrno());
        return false;
    }
    CHttpResponseParser reply;
    // Only a timeout while reading the reply marks the host as failed; the reply is logged, not
    // judged.
    r = conn.ReadResponse(reply, kMaxUploadReplyBytes);
    if (r == CNetConn::Net_Timeout) NoteCloudHostFailure(t.host, t.port);
    LogUploadReply(fileUrl, r, reply.Raw());
    // True once the closing boundary was sent, whatever the reply said.
    return true;
}
