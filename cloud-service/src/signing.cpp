// Ed25519 key pair, detached signatures and Base64 (libsodium).
#include "signing.h"

#include <sodium.h>

#include "files.h"

namespace tevacloud {

namespace {

// Secret key bytes that are wiped when they go out of scope.
struct CSecretKey {
    // Sized by libsodium for an Ed25519 secret key, which in libsodium's layout carries the public
    // half after the seed.
    unsigned char bytes[crypto_sign_SECRETKEYBYTES];
    // Wiping in the destructor covers every return path of the callers, including the early ones
    // after a failed read or signature.
    ~CSecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Fills key from the secret key file; false unless the read succeeds and yields exactly
// crypto_sign_SECRETKEYBYTES bytes.
bool ReadSecretKey(const CDataDir& dir, CSecretKey& key) {
    std::string raw;
    if (!ReadWholeFile(dir.SecretKey(), raw, crypto_sign_SECRETKEYBYTES) || raw.size() != crypto_sign_SECRETKEYBYTES) {
        // The temporary string is wiped on both paths because it held key bytes that std::string
        // would otherwise release without erasing.
        sodium_memzero(raw.data(), raw.size());
        return false;
    }
    std::copy(raw.begin(), raw.end(), key.bytes);
    sodium_memzero(raw.data(), raw.size());
    return true;
}

}  // namespace

// sodium_base64_encoded_len counts the terminating zero that sodium_bin2base64 writes, so the
// string is sized one larger and trimmed afterwards; 32 key bytes give 44 characters plus the
// zero, a 64-byte signature gives 88.
std::string Base64Encode(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    // Every 4 characters decode to at most 3 bytes, so this buffer, with 3 to spare, fits any
    // decoding; length then gives the real size.
    bytes.assign(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Requiring end to reach the end of the text makes any trailing character that the decoder
    // stops at a failure rather than a silently shorter result.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    bytes.resize(length);
    return true;
}

// Makes a fresh pair on each call; the public key file is written only after the secret key file
// was written successfully.
bool CreateUpdateKeys(const CDataDir& dir, std::string& publicKeyBase64) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    CSecretKey secret;
    crypto_sign_keypair(publicKey, secret.bytes);
    publicKeyBase64 = Base64Encode(std::string_view(reinterpret_cast<char*>(publicKey), sizeof publicKey));
    return WriteNewSecretFile(dir.SecretKey(),
                              std::string_view(reinterpret_cast<char*>(secret.bytes), sizeof secret.bytes)) &&
           WriteFileAtomic(dir.PublicKey(), publicKeyBase64, 0644);
}

bool ReadPublicKeyBase64(const CDataDir& dir, std::string& publicKeyBase64) {
    return ReadWholeFile(dir.PublicKey(), publicKeyBase64, 128) && !publicKeyBase64.empty();
}

// The secret key is read from disk for each signature and wiped when secret leaves scope, so it is
// not kept in memory between calls.
bool SignBytes(const CDataDir& dir, std::string_view data, std::string& signatureBase64) {
    CSecretKey secret;
    if (!ReadSecretKey(dir, secret)) return false;
    unsigned char signature[crypto_sign_BYTES];
    if (crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             secret.bytes) != 0)
        return false;
    signatureBase64 = Base64Encode(std::string_view(reinterpret_cast<char*>(signature), sizeof signature));
    return true;
}

// Both inputs must decode to their exact libsodium sizes before verification, so a key or
// signature of any other length gives false.
bool VerifyBytes(std::string_view publicKeyBase64, std::string_view data, std::string_view signatureBase64) {
    std::string key, signature;
    if (!Base64Decode(publicKeyBase64, key) || key.size() != crypto_sign_PUBLICKEYBYTES ||
        !Base64Decode(signatureBase64, signature) || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace tevacloud
