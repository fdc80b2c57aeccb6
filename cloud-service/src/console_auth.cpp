// CConsoleAuth: password hashing, sessions and the failed-login limit of the console.
#include "console_auth.h"

#include <sodium.h>

#include <ctime>

#include "access.h"

namespace tevacloud {

namespace {

constexpr const char* kPasswordSetting = "console_password";
constexpr int64_t kSessionSeconds = 8 * 3600;
constexpr int kMaxFailures = 5;
constexpr auto kFailureWindow = std::chrono::minutes(5);
constexpr size_t kMaxTrackedAddresses = 10000;

// The stored name of a session: a hash of its cookie value, so the table alone opens nothing.
std::string SessionKey(const std::string& cookieValue) {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(cookieValue.data()),
                       cookieValue.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool IsHex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string HashConsolePassword(const std::string& password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return hash;
}

bool SetConsolePassword(CStorage& storage, const std::string& password, std::string& error) {
    if (password.size() < kMinPasswordLength) {
        error = "the password needs at least " + std::to_string(kMinPasswordLength) + " characters";
        return false;
    }
    std::string hash = HashConsolePassword(password);
    if (hash.empty() || !storage.PutSetting(kPasswordSetting, hash)) {
        error = "cannot store the password";
        return false;
    }
    return true;
}

std::string RandomToken() { return RandomHex(32); }

bool TokensMatch(const std::string& a, const std::string& b) {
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
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

CConsoleAuth::LoginResult CConsoleAuth::Login(const std::string& peer, const std::string& password,
                                              std::string& cookieValue) {
    if (Limited(peer)) return LoginResult::Limited;
    std::optional<std::string> hash = m_storage.GetSetting(kPasswordSetting);
    if (!hash) return LoginResult::NoPassword;
    bool verified;
    {
        std::lock_guard lock(m_verifyMutex);
        verified = crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
    }
    if (!verified) {
        RecordFailure(peer);
        return LoginResult::Refused;
    }
    cookieValue = RandomToken();
    int64_t expires = static_cast<int64_t>(time(nullptr)) + kSessionSeconds;
    if (!m_storage.CreateSession(SessionKey(cookieValue), RandomToken(), expires)) return LoginResult::Refused;
    return LoginResult::Ok;
}

std::optional<ConsoleSession> CConsoleAuth::Session(const std::string& cookieValue) {
    if (!IsHex64(cookieValue)) return std::nullopt;
    std::optional<std::string> csrf = m_storage.SessionCsrf(SessionKey(cookieValue));
    if (!csrf) return std::nullopt;
    return ConsoleSession{*csrf};
}

void CConsoleAuth::Logout(const std::string& cookieValue) {
    if (IsHex64(cookieValue)) m_storage.DeleteSession(SessionKey(cookieValue));
}

bool CConsoleAuth::Limited(const std::string& peer) {
    std::lock_guard lock(m_failureMutex);
    auto found = m_failures.find(peer);
    if (found == m_failures.end()) return false;
    if (std::chrono::steady_clock::now() - found->second.windowStart > kFailureWindow) {
        m_failures.erase(found);
        return false;
    }
    return found->second.count >= kMaxFailures;
}

void CConsoleAuth::RecordFailure(const std::string& peer) {
    std::lock_guard lock(m_failureMutex);
    auto now = std::chrono::steady_clock::now();
    // Old windows go first; a flood of addresses cannot grow the table without bound.
    if (m_failures.size() >= kMaxTrackedAddresses) {
        for (auto it = m_failures.begin(); it != m_failures.end();)
            it = now - it->second.windowStart > kFailureWindow ? m_failures.erase(it) : std::next(it);
        if (m_failures.size() >= kMaxTrackedAddresses) m_failures.clear();
    }
    Failures& f = m_failures[peer];
    if (f.count == 0 || now - f.windowStart > kFailureWindow) f = Failures{0, now};
    ++f.count;
}

}  // namespace tevacloud
