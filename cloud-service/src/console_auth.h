// The operator's console login: the password kept as an Argon2id hash in the database, sessions
// named by a random cookie value (only its hash is stored, so every node of a fleet knows the
// session), a CSRF token per session for every form, and a delay after failed logins that grows
// with each failure of the account, whatever address they come from.
#pragma once

#include <cstdint>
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
// Stores the password's hash and ends every session, so a changed password shuts out whoever
// held the old one; false (and a reason) for a too short password or a failure.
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
    // On Ok, cookieValue is the new session's cookie value. While the account's delay after
    // failed logins runs, every attempt is Limited without its password being checked, and
    // waitSeconds says how long the delay still runs (also after a refusal that started one).
    LoginResult Login(const std::string& password, std::string& cookieValue, int64_t& waitSeconds);
    std::optional<ConsoleSession> Session(const std::string& cookieValue);
    void Logout(const std::string& cookieValue);

private:
    CStorage& m_storage;
    // One password check at a time: each takes tens of megabytes for a moment, and the
    // account's failure count is read and written around it.
    std::mutex m_verifyMutex;
};

// Seconds an account waits after its n-th failed login in a row: none for the first four typing
// slips, then doubling from one second up to a minute.
int64_t LoginDelayAfter(int64_t failures);

}  // namespace tevacloud
