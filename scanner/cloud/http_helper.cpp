// libcurl requests: text and file downloads with time limits; no callback lets an exception out.
#include "cloud/http_helper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "cloud/cloud_settings.h"
#include "kolt/cfree.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, CFree<curl_easy_cleanup>>;

// The cap on a text body held in memory: 8 << 20 is 8,388,608 bytes (8 MiB).
constexpr size_t kMaxTextBytes = 8u << 20;
// A 512 MiB cap handed to CURLOPT_MAXFILESIZE_LARGE, so libcurl ends a file download whose size
// goes past it.
constexpr curl_off_t kMaxDownloadBytes = curl_off_t(512) << 20;

// Returning anything other than len makes libcurl stop the transfer with a write error. Both the
// size cap and a failed allocation end the request this way, and no exception reaches libcurl's C
// code. Example: with 8,388,000 bytes already held, a 1,000-byte piece would go past the cap, so
// the callback returns 0.
size_t write2string(char* data, size_t size, size_t nmemb, void* user) noexcept {
    auto* param = static_cast<CHttpHelper::DOWNLOD_PARAM2*>(user);
    size_t len = size * nmemb;
    if (param->content.size() + len > kMaxTextBytes) return 0;
    try {
        param->content.append(data, len);
    } catch (...) {
        return 0;
    }
    param->nTotalSize += len;
    return len;
}

// fwrite counts items of size bytes each. A short count, such as on a full disk, returns 0 so that
// libcurl aborts and DownLoadFile removes the file.
size_t write2file(char* data, size_t size, size_t nmemb, void* user) noexcept {
    auto* param = static_cast<CHttpHelper::DOWNLOD_PARAM1*>(user);
    size_t written = fwrite(data, size, nmemb, param->fp);
    if (written < nmemb) return 0;
    param->nTotalSize += size * nmemb;
    return size * nmemb;
}

// Only failures to reach the host are reported against it; an HTTP status or a write error does
// not mark the host.
bool Unreachable(CURLcode rc) {
    return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT;
}

// The common options: URL without scheme (HTTP by default), HTTP only, the time limits.
CURLcode Perform(CURL* curl, const CHttpHelper::HTTP_HELPER_IN& input, curl_write_callback cb, void* data,
                 UINT nTotalMs) {
    auto settings = GetCloudSettings();
    // The URL has no scheme, for example host "h", port 8080 and uri "/a" give "h:8080/a", which
    // CURLOPT_DEFAULT_PROTOCOL then reads as http.
    std::string url = input.host + ":" + std::to_string(input.nPort) + input.uri;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, data);
    curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from raising signals for its timeouts, which other threads of the process
    // could receive.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings->nConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(nTotalMs));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxDownloadBytes);
    CURLcode rc = curl_easy_perform(curl);
    if (Unreachable(rc)) NoteCloudHostFailure(input.host, input.nPort);
    return rc;
}

}  // namespace

int CHttpHelper::Install() {
    // CURL_GLOBAL_NOTHING sets up no SSL or other subsystems, since only plain http is used; the
    // CURLcode is returned as an int, with 0 meaning success.
    return static_cast<int>(curl_global_init(CURL_GLOBAL_NOTHING));
}

void CHttpHelper::Uninstall() {
    curl_global_cleanup();
}

BOOL CHttpHelper::CloudRequest(const char* pszUri, HTTP_HELPER_IN& input) {
    CXString host;
    UINT port = 80;
    if (!SplitHostPort(GetCloudSettings()->strCloudHost, 80, host, port)) return FALSE;
    // Resetting first keeps a method or postdata from an earlier use of input out of this request.
    input = HTTP_HELPER_IN{};
    input.host = host;
    input.nPort = port;
    input.uri = pszUri ? pszUri : "/";
    return TRUE;
}

BOOL CHttpHelper::GetText(HTTP_HELPER_IN& input, std::string& retText) {
    if (input.method == HTTP_Post) {
        printf("NOT support HTTP post yet\n");
        return FALSE;
    }
    // A suspended host is refused before any curl handle is made.
    if (input.host.empty() || IsCloudHostSuspended(input.host, input.nPort)) return FALSE;
    CurlEasy curl(curl_easy_init());
    if (!curl) return FALSE;
    DOWNLOD_PARAM2 param;
    if (Perform(curl.get(), input, write2string, &param, GetCloudSettings()->nRequestTimeoutMs) != CURLE_OK)
        return FALSE;
    // retText is only assigned on success, so a failed request leaves the caller's text as it was.
    retText = std::move(param.content);
    return TRUE;
}

BOOL CHttpHelper::DownLoadFile(HTTP_HELPER_IN& input, const char* pszFileName, size_t* pnFileSize) {
    if (input.method == HTTP_Post || !pszFileName) return FALSE;
    if (input.host.empty() || IsCloudHostSuspended(input.host, input.nPort)) return FALSE;
    CurlEasy curl(curl_easy_init());
    if (!curl) return FALSE;
    // Downloads land in the program directory: private, and never written through a link.
    int fd = open(pszFileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    FilePtr fp(fd >= 0 ? fdopen(fd, "wb") : nullptr);
    if (!fp) {
        // fdopen failed, so the descriptor is not owned by any FILE and must be closed here.
        if (fd >= 0) close(fd);
        return FALSE;
    }
    DOWNLOD_PARAM1 param;
    param.fp = fp.get();
    CURLcode rc = Perform(curl.get(), input, write2file, &param, GetCloudSettings()->nDownloadTimeoutMs);
    // The FILE is taken from its owner so that the fclose result is seen; a failed final flush
    // counts as a failed download.
    bool closed = fclose(fp.release()) == 0;
    if (rc != CURLE_OK || !closed) {
        unlink(pszFileName);
        return FALSE;
    }
    // The size reported is the byte count the write callback accepted.
    if (pnFileSize) *pnFileSize = param.nTotalSize;
    return TRUE;
}
