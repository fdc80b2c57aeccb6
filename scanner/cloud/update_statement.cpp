// The signed update statement: writing its lines and reading them back strictly.
#include "cloud/update_statement.h"

#include <sodium.h>

namespace {

// Written at the start of every statement and required byte for byte at the start of every parsed
// one.
constexpr std::string_view kHeader = "tevacloud-update 1\n";

// Digits as the writer writes them: no sign, no leading zero, at most 19 (always in 64 bits).
bool IsDecimal(std::string_view text) {
    // With at most 19 digits a value stays below 10^19, inside uint64_t's range of about
    // 1.8×10^19. Refusing leading zeros gives each number one spelling: "0" passes, "007" fails.
    return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string_view::npos &&
           (text.size() == 1 || text[0] != '0');
}

// Exactly length characters, all lower-case hex; upper-case digits fail.
bool IsLowerHex(std::string_view text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// One to 32 lower-case ASCII letters, such as "hashlist".
bool IsKind(std::string_view text) {
    return !text.empty() && text.size() <= 32 &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// The value of "key=value\n" at pos; advances pos past the line.
bool TakeLine(std::string_view text, size_t& pos, std::string_view key, std::string_view& value) {
    // The key must sit exactly at pos and be followed directly by '='. Thus "kind=" matches, while
    // "kindx=" and a key at the very end of the text do not.
    if (text.compare(pos, key.size(), key) != 0 || pos + key.size() >= text.size() || text[pos + key.size()] != '=')
        return false;
    size_t start = pos + key.size() + 1;
    size_t end = text.find('\n', start);
    // A line without its closing line feed is rejected.
    if (end == std::string_view::npos) return false;
    value = text.substr(start, end - start);
    pos = end + 1;
    return true;
}

}  // namespace

std::string UpdateStatementText(const UpdateStatement& s) {
    // Fields are written in the same order that ParseSignedStatement reads them, each ending in a
    // line feed.
    return std::string(kHeader) + "kind=" + s.kind + "\nversion=" + std::to_string(s.version) +
           "\nsize=" + std::to_string(s.size) + "\nsha256=" + s.sha256 + "\n";
}

bool ParseSignedStatement(std::string_view served, UpdateStatement& statement, std::string& signedText,
                          std::string& signatureBase64) {
    // A text shorter than the header compares unequal and is rejected.
    if (served.compare(0, kHeader.size(), kHeader) != 0) return false;
    size_t pos = kHeader.size();
    std::string_view kind, version, size, sha, signature;
    if (!TakeLine(served, pos, "kind", kind) || !TakeLine(served, pos, "version", version) ||
        !TakeLine(served, pos, "size", size) || !TakeLine(served, pos, "sha256", sha))
        return false;
    // The signed text ends just after the sha256 line's line feed, which is every byte before
    // "signature=".
    size_t signedEnd = pos;
    // The signature must be the final line; any byte after its line feed fails the parse, so
    // nothing unsigned can follow it.
    if (!TakeLine(served, pos, "signature", signature) || pos != served.size()) return false;
    // The values are checked only after the layout has been accepted; for example, sha256 needs
    // exactly 64 lower-case hex digits.
    if (!IsKind(kind) || !IsDecimal(version) || !IsDecimal(size) || !IsLowerHex(sha, 64) || signature.empty())
        return false;
    statement.kind = std::string(kind);
    // stoull cannot throw or overflow here, because IsDecimal has already limited the text to at
    // most 19 plain digits.
    statement.version = std::stoull(std::string(version));
    statement.size = std::stoull(std::string(size));
    statement.sha256 = std::string(sha);
    signedText = std::string(served.substr(0, signedEnd));
    signatureBase64 = std::string(signature);
    return true;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // Drops the NUL written by sodium_bin2hex, leaving the 64 hex digits of the 32-byte digest.
    return std::string(hex, 2 * sizeof digest);
}
