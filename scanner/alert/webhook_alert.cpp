// One POST per alert, bounded in time; the receiver's answer is read and dropped.
#include "alert/webhook_alert.h"

#include <curl/curl.h>

#include <memory>

#include "kolt/cfree.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, CFree<curl_easy_cleanup>>;
using CurlHeaders = std::unique_ptr<curl_slist, CFree<curl_slist_free_all>>;

// Claiming every byte tells libcurl the answer was consumed; returning fewer would make it abort
// the transfer with an error.
size_t Discard(char*, size_t size, size_t nmemb, void*) noexcept { return size * nmemb; }

// libcurl's global state is counted, so each alert holds it only while it posts.
struct CurlGlobal {
    // The init runs when the object is built, and the cleanup runs on every return path of
    // PostJson, but only when the init succeeded.
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~CurlGlobal() {
        if (rc == CURLE_OK) curl_global_cleanup();
    }
};

}  // namespace

bool PostJson(const std::string& url, const std::string& json, std::string& why, long timeoutMs) {
    CurlGlobal global;
    CurlEasy curl(global.rc == CURLE_OK ? curl_easy_init() : nullptr);
    if (!curl) {
        why = "libcurl could not be started";
        return false;
    }
    CurlHeaders headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // Zeroed so that the test of error[0] after the request shows whether libcurl wrote a message
    // of its own.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https may be used, and with redirects off a 3xx answer ends up as a failed
    // status below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops libcurl from using signals for its timeouts, which libcurl requires when it runs in a
    // threaded program.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(json.size()));
    // The connection phase is capped at 10 s inside the whole limit: the default 30000 gives 10000
    // to connect and 30000 in all.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs < 10000 ? timeoutMs : 10000L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        why = error[0] ? error : curl_easy_strerror(rc);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A status of 0, where no answer code was received, also counts as failure.
    if (status < 200 || status > 299) {
        why = "the receiver answered HTTP " + std::to_string(status);
        return false;
    }
    return true;
}
