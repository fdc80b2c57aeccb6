// The operator's console login: the password kept as an Argon2id hash in the database, sessions
// named by a random cookie value (only its hash is stored, so every node of a fleet knows the
// session), a CSRF token per session for every form, and a per-address limit on failed logins.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "storage.h"

namespace tevacloud {

inline constexpr const char* kSessionCookie = "tevaconsole";
inline constexpr const char* kLoginCookie = "tevalogin";  // the login form's own CSRF token
inline constexpr size_t kMinPasswordLength = 10;

// The Argon2id hash string of a password (libsodium's interactive limits); empty on failure.
std::string HashConsolePassword(const std::string& password);
// Stores the password's hash; false (and a reason) for a too short password or a failure.
bool SetConsolePassword(CStorage& storage, const std::string& password, std::string& error);

// 32 random bytes as 64 hex digits.
std::string RandomToken();
// Constant-time comparison of two tokens.
bool TokensMatch(const std::string& a, const std::string& b);

// The value of a cookie in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name);

struct ConsoleSession {
    std::string csrf;
};

class CConsoleAuth {
public:
    explicit CConsoleAuth(CStorage& storage) : m_storage(storage) {}

    enum class LoginResult { Ok, Refused, Limited, NoPassword };
    // On Ok, cookieValue is the new session's cookie value.
    LoginResult Login(const std::string& peer, const std::string& password, std::string& cookieValue);
    std::optional<ConsoleSession> Session(const std::string& cookieValue);
    void Logout(const std::string& cookieValue);

private:
    bool Limited(const std::string& peer);
    void RecordFailure(const std::string& peer);

    CStorage& m_storage;
    // One password check at a time: each takes tens of megabytes for a moment.
    std::mutex m_verifyMutex;
    std::mutex m_failureMutex;
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point windowStart;
    };
    std::map<std::string, Failures> m_failures;
};

}  // namespace tevacloud
