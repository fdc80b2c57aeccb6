// Signed update statements checked over libsodium.
#include "cloud/update_signature.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>

#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "cloud/update_statement.h"
#include "kolt/cfree.h"
#include "kolt/xlog.h"

namespace {

// Downloads are bounded by the transport; the same bound keeps the check's memory in reach.
constexpr size_t kMaxSignedBytes = size_t(512) << 20;

// Strips spaces, tabs, CR and LF from both ends; a text made only of these becomes empty.
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The trimmed text must decode to exactly expected bytes. An empty text, a decoding error or a
// shorter result gives false, so a 32-byte key needs its full 44-character padded Base64.
bool DecodeBase64(const std::string& text, size_t expected, unsigned char* out) {
    std::string t = Trimmed(text);
    size_t len = 0;
    if (t.empty() || sodium_base642bin(out, expected, t.data(), t.size(), nullptr, &len, nullptr,
                                       sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return len == expected;
}

// Reads in 64 KiB chunks and gives up as soon as the total would pass 512 MiB, so a larger file
// fails instead of being checked in part. A stream error also fails.
bool ReadWhole(const char* pszPath, std::string& data) {
    FilePtr fp(fopen(pszPath, "rb"));
    if (!fp) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0) {
        if (data.size() + n > kMaxSignedBytes) return false;
        data.append(buf, n);
    }
    return !ferror(fp.get());
}

}  // namespace

bool VerifyDetachedSignature(const std::string& publicKeyBase64, const std::string& data,
                             const std::string& signatureBase64) {
    // sodium_init runs once per process, whichever thread verifies first.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) return;  // verification below then fails closed
    });
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    // Both inputs must decode to their exact sizes before any verification is attempted.
    if (!DecodeBase64(publicKeyBase64, sizeof(key), key) || !DecodeBase64(signatureBase64, sizeof(sig), sig))
        return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key) ==
           0;
}

bool VerifySignedBytes(const char* pszSignaturePath, const char* pszKind, const std::string& bytes,
                       uint64_t installed, uint64_t& version) {
    // The key is copied from the settings, and a blank key refuses every update before any request
    // is made.
    std::string key = GetCloudSettings()->strUpdateKey;
    if (Trimmed(key).empty() || !pszSignaturePath || !pszKind) return false;
    CHttpHelper::HTTP_HELPER_IN in;
    std::string served, signedText, signature;
    UpdateStatement statement;
    // The statement is fetched from the service on every call. A failed request or an unreadable
    // body refuses the update without logging.
    if (!CHttpHelper::CloudRequest(pszSignaturePath, in) || !CHttpHelper::GetText(in, served)) return false;
    if (!ParseSignedStatement(served, statement, signedText, signature) ||
        !VerifyDetachedSignature(key, signedText, signature)) {
        Log("update refused: no valid signature for ", pszKind);
        return false;
    }
    // The || stops at the first mismatch, so the SHA-256 of all the bytes is computed only after
    // kind and length already agree.
    if (statement.kind != pszKind || statement.size != bytes.size() || statement.sha256 != Sha256Hex(bytes)) {
        Log("update refused: the signature is not for this ", pszKind);
        return false;
    }
    // An equal version passes, so the installed version can be reinstalled; only a lower one is
    // refused.
    if (statement.version < installed) {
        Log("update refused: older than the installed ", pszKind);
        return false;
    }
    // version is written only on success and keeps its old value on any refusal.
    version = statement.version;
    return true;
}

bool VerifySignedFile(const char* pszSignaturePath, const char* pszKind, const char* pszPath, uint64_t installed,
                      uint64_t& version) {
    std::string data;
    // The file is read whole before the statement is requested. A null path, or a file that is
    // unreadable or over the bound, fails without any request.
    return pszPath && ReadWhole(pszPath, data) && VerifySignedBytes(pszSignaturePath, pszKind, data, installed, version);
}
