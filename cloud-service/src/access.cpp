// Access token, access codes and hash keys.
#include "access.h"

#include <sodium.h>

#include <vector>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "cloud/task_access.h"
#include "files.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

// A token is 33 characters: 32 lower-case hex digits and then "_". This is the same shape that
// NewAccessToken produces.
bool IsWellFormedToken(std::string_view token) {
    return token.size() == 33 && token.back() == '_' && IsLowerHex32(token.substr(0, 32));
}

}  // namespace

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    // sodium_bin2hex writes a closing NUL, so the buffer needs 2n+1 characters. For 16 bytes that
    // is 33; pop_back then removes the NUL and leaves 32 digits.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    sodium_memzero(random.data(), random.size());
    hex.pop_back();
    return hex;
}

std::string NewAccessToken() { return RandomHex(16) + "_"; }

bool ReadAccessToken(const CDataDir& dir, std::string& token) {
    if (!ReadWholeFile(dir.TokenFile(), token, 64)) return false;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    // Trailing CR and LF were stripped just above, so a token file saved with a line end still
    // passes this check.
    return IsWellFormedToken(token);
}

std::string AccessCode(std::string_view token, std::string_view tid) {
    std::string text;
    text.reserve(token.size() + tid.size());
    text.append(token).append(tid);
    std::string code = md5(text);
    // The joined token and task text is secret, so it is wiped as soon as it has been hashed.
    sodium_memzero(text.data(), text.size());
    return code;
}

bool AccessCodeMatches(std::string_view token, std::string_view tid, std::string_view code) {
    std::string expected = AccessCode(token, tid);
    // The length check comes first because sodium_memcmp compares equal lengths only. The length
    // is not secret, so it may end the comparison early.
    return code.size() == expected.size() && sodium_memcmp(expected.data(), code.data(), code.size()) == 0;
}

bool ProvenReportText(std::string_view token, std::string_view path, std::string_view text,
                      std::string_view& signedText) {
    // The last "&vkey=" marks where the code starts. For "mid=a&x=1&vkey=ab12" the signed text is
    // "mid=a&x=1" and the code is "ab12".
    size_t mark = text.rfind(kReportCodeField);
    if (mark == std::string_view::npos) return false;
    std::string_view code = text.substr(mark + kReportCodeField.size());
    signedText = text.substr(0, mark);
    // The global ReportCode is used here, so the expected code is computed exactly as the scanner
    // computes it.
    std::string expected = ::ReportCode(token, path, signedText);
    return code.size() == expected.size() && sodium_memcmp(expected.data(), code.data(), code.size()) == 0;
}

std::string HashKeyOf(std::string_view contentHash) { return MakeHashKey(std::string(contentHash)); }

}  // namespace tevacloud
