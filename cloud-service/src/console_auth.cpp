// CConsoleAuth: password hashing, sessions and the failed-login delay of the console.
#include "console_auth.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "access.h"

namespace tevacloud {

namespace {

constexpr const char* kPasswordSetting = "console_password";
// Session lifetime: 28,800 seconds, eight hours from the login.
constexpr int64_t kSessionSeconds = 8 * 3600;
// The account's failures in a row and the time before which no login is tried, as
// "COUNT NOT_BEFORE" in the settings table, so every node of a fleet keeps the same delay.
constexpr const char* kFailureSetting = "console_login_failures";
constexpr int64_t kFreeFailures = 5;  // slips of a colleague who mistyped
// Upper bound on the delay, in seconds.
constexpr int64_t kLongestDelay = 60;

struct LoginFailures {
    int64_t count = 0, notBefore = 0;
};

// A missing or unparsable setting reads as no failures and no delay.
LoginFailures ReadFailures(CStorage& storage) {
    LoginFailures f;
    if (std::optional<std::string> text = storage.GetSetting(kFailureSetting))
        if (sscanf(text->c_str(), "%" SCNd64 " %" SCNd64, &f.count, &f.notBefore) != 2) f = {};
    return f;
}

void WriteFailures(CStorage& storage, const LoginFailures& f) {
    storage.PutSetting(kFailureSetting, std::to_string(f.count) + " " + std::to_string(f.notBefore));
}

// The stored name of a session: a hash of its cookie value, so the table alone opens nothing.
std::string SessionKey(const std::string& cookieValue) {
    // An unkeyed 32-byte BLAKE2b digest written as 64 hex digits; hex needs 65 bytes for the
    // terminating NUL.
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(cookieValue.data()),
                       cookieValue.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool IsHex64(const std::string& text) {
    // Only 64 lower-case hex digits pass, so any other cookie value is turned away before a
    // database lookup.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string HashConsolePassword(const std::string& password) {
    char hash[crypto_pwhash_STRBYTES];
    // A nonzero result gives an empty string, which callers treat as failure.
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return hash;
}

bool SetConsolePassword(CStorage& storage, const std::string& password, std::string& error) {
    // The length is counted in bytes, so a password of multi-byte UTF-8 characters reaches ten
    // sooner than its character count does.
    if (password.size() < kMinPasswordLength) {
        error = "the password needs at least " + std::to_string(kMinPasswordLength) + " characters";
        return false;
    }
    std::string hash = HashConsolePassword(password);
    // An empty hash is never stored, and a stored hash also ends every session.
    if (hash.empty() || !storage.PutSettingEndingSessions(kPasswordSetting, hash)) {
        error = "cannot store the password";
        return false;
    }
    return true;
}

int64_t LoginDelayAfter(int64_t failures) {
    if (failures < kFreeFailures) return 0;
    // Doublings stop at 6 so the shift stays small for any count. Failures 5, 6, 7 … 10 give 1, 2,
    // 4 … 32 seconds, and 11 or more give 64, capped to 60.
    int64_t doublings = std::min<int64_t>(failures - kFreeFailures, 6);
    return std::min(int64_t{1} << doublings, kLongestDelay);
}

std::string RandomToken() { return RandomHex(32); }

bool TokensMatch(const std::string& a, const std::string& b) {
    // An empty a never matches, and differing lengths fail before the constant-time compare, so
    // only the contents are compared in constant time.
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CookieValue(const std::string& header, const std::string& name) {
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        size_t first = pair.find_first_not_of(' ');
        if (first != std::string::npos) pair = pair.substr(first);
        // Matches the name followed by '=' at the start of a pair, so a cookie whose name merely
        // begins with name is skipped. The first match wins: "a=1; tevaconsole=ff" looked up as
        // tevaconsole gives "ff".
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

CConsoleAuth::LoginResult CConsoleAuth::Login(const std::string& password, std::string& cookieValue,
                                              int64_t& waitSeconds) {
    waitSeconds = 0;
    // Held across reading, checking and writing the failure count, so two concurrent failures in
    // this process cannot both read the same count.
    std::lock_guard lock(m_verifyMutex);
    std::optional<std::string> hash = m_storage.GetSetting(kPasswordSetting);
    // With no stored password, no check runs and no failure is counted.
    if (!hash) return LoginResult::NoPassword;
    LoginFailures failures = ReadFailures(m_storage);
    int64_t now = static_cast<int64_t>(time(nullptr));
    // While the delay runs the password is not verified and the failure count does not grow.
    if (now < failures.notBefore) {
        waitSeconds = failures.notBefore - now;
        return LoginResult::Limited;
    }
    if (crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) != 0) {
        // For example, the sixth failure in a row gives count 6 and a wait of 2 seconds.
        ++failures.count;
        waitSeconds = LoginDelayAfter(failures.count);
        // From the end of the check, which may take a while on a busy machine.
        failures.notBefore = static_cast<int64_t>(time(nullptr)) + waitSeconds;
        WriteFailures(m_storage, failures);
        return LoginResult::Refused;
    }
    // A success clears the count, writing only when there was one to clear.
    if (failures.count != 0) WriteFailures(m_storage, {});
    cookieValue = RandomToken();
    // The expiry counts from the time read before the password check.
    int64_t expires = now + kSessionSeconds;
    // The session is stored under the cookie's hash, with a second random token as its CSRF token.
    // A storage failure gives Refused without counting a failure.
    if (!m_storage.CreateSession(SessionKey(cookieValue), RandomToken(), expires)) return LoginResult::Refused;
    return LoginResult::Ok;
}

std::optional<ConsoleSession> CConsoleAuth::Session(const std::string& cookieValue) {
    if (!IsHex64(cookieValue)) return std::nullopt;
    // A cookie with no stored session gives no session.
    std::optional<std::string> csrf = m_storage.SessionCsrf(SessionKey(cookieValue));
    if (!csrf) return std::nullopt;
    return ConsoleSession{*csrf};
}

void CConsoleAuth::Logout(const std::string& cookieValue) {
    // Malformed cookie values are ignored.
    if (IsHex64(cookieValue)) m_storage.DeleteSession(SessionKey(cookieValue));
}

}  // namespace tevacloud
