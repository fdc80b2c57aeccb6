// Task ids from GUIDs and access codes from the shared token.
#include "cloud/task_access.h"

#include <sodium.h>

#include "analysis/md5.h"
#include "cloud/cloud_settings.h"
#include "kolt/xutils.h"

// Each GUID field is printed at a fixed width with no separators. Every id is therefore 8+4+4+8×2
// = 32 hex digits; for example, a Data1 of 0x1A2B gives "00001A2B" as its first eight.
CXString BuildTaskId() {
    GUID g = CXUtils::BuildGuid();
    CXString id;
    id.Format("%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
              g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return id;
}

CXString TaskAccessCode(const CXString& taskId) {
    // The task id is appended straight after the token, with no separator, and the joined string
    // is hashed.
    return md5(std::string(GetCloudSettings()->strAccessToken) + std::string(taskId));
}

std::string ReportCode(std::string_view token, std::string_view path, std::string_view text) {
    auto bytes = [](std::string_view v) { return reinterpret_cast<const unsigned char*>(v.data()); };
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, bytes(token), token.size());
    crypto_auth_hmacsha256_update(&state, bytes(path), path.size());
    // The line feed separates path from text, so path "/a" with text "bc" and path "/ab" with text
    // "c" are different inputs and get different codes.
    crypto_auth_hmacsha256_update(&state, bytes("\n"), 1);
    crypto_auth_hmacsha256_update(&state, bytes(text), text.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    // The state holds material derived from the key, so it is wiped as soon as the MAC has been
    // taken.
    sodium_memzero(&state, sizeof state);
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    // sodium_bin2hex also writes a terminating NUL into hex; the string keeps only the 64 hex
    // digits, which are the 32 MAC bytes times two.
    return std::string(hex, 2 * sizeof mac);
}

CXString ProvenReport(const char* pszPath, const CXString& text) {
    std::string token = GetCloudSettings()->strAccessToken;
    // A null path is hashed as an empty one, so the hashed input then begins with the line feed.
    CXString code(ReportCode(token, pszPath ? pszPath : "", text));
    // The local copy of the token is wiped before returning, and only the derived code goes into
    // the result.
    sodium_memzero(token.data(), token.size());
    return text + "&vkey=" + code;
}
