// init, the signed update files (rules and hash-list package), and the online profile.
#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <string>

#include "cloud/update_statement.h"
#include "cloud_fixture.h"

namespace cloudtest {
namespace {

// Decodes standard base64 with padding into a buffer as long as the text, which is always enough
// because every 4 characters give at most 3 bytes, then trims the buffer to the decoded length.
// Any decoding failure returns an empty string, so callers must check the size rather than trust
// the result.
std::string Base64Decoded(const std::string& text) {
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

// Both inputs are decoded first, and the exact-length check rejects a failed decode before
// libsodium is reached, since a failed decode is empty. libsodium needs a 32-byte key and a
// 64-byte detached signature. The function gives true only when the detached Ed25519 check returns
// 0 over the exact signed text.
bool SignatureVerifies(const std::string& publicKeyBase64, const std::string& data, const std::string& sigBase64) {
    std::string key = Base64Decoded(publicKeyBase64), sig = Base64Decoded(sigBase64);
    if (key.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// The version a served statement gives the bytes when it is signed by the key and names the
// kind and exactly these bytes; 0 otherwise.
uint64_t StatementVersion(const std::string& publicKeyBase64, const std::string& served, const char* kind,
                          const std::string& bytes) {
    UpdateStatement statement;
    std::string signedText, signature;
    if (!ParseSignedStatement(served, statement, signedText, signature) ||
        !SignatureVerifies(publicKeyBase64, signedText, signature))
        return 0;
    // All three must agree: the kind, the byte count and the lowercase SHA-256 hex. Appending "x"
    // to the rules changes both size and hash, so the tampered check in the rules test yields 0.
    bool matches = statement.kind == kind && statement.size == bytes.size() && statement.sha256 == Sha256Hex(bytes);
    return matches ? statement.version : 0;
}

// The client is taken by value, so each call works on its own copy. A missing response records a
// failure and returns an empty body. A wrong status is reported but the body is still returned, so
// error cases can also assert that the body is empty.
std::string Get(httplib::Client client, const std::string& path, int expectStatus) {
    auto res = client.Get(path.c_str());
    EXPECT_TRUE(res) << path;
    if (!res) return {};
    EXPECT_EQ(res->status, expectStatus) << path;
    return res->body;
}

// Returns the named member's bytes, or an empty string when the archive cannot be opened or has no
// such member. The archive is opened read-only and discarded, so nothing is ever written back.
std::string ZipMember(const std::string& zipPath, const char* name) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (!archive) return {};
    std::string content;
    if (zip_file_t* file = zip_fopen(archive, name, 0)) {
        char block[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, block, sizeof block)) > 0) content.append(block, static_cast<size_t>(n));
        zip_fclose(file);
    }
    zip_discard(archive);
    return content;
}

// Reads four bytes as a little-endian signed integer, highest byte first. For example, the bytes
// 01 00 00 00 give 1. The caller must supply at least four bytes from offset, because nothing
// checks the bounds.
int32_t Int32At(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return static_cast<int32_t>(v);
}

TEST_F(CloudServiceTest, InitWritesPrivateSecretsAndPrintsTheTwoSettings) {
    EXPECT_EQ(m_token.size(), 33u);
    EXPECT_EQ(m_token.back(), '_');
    // Finds the first character that is not lowercase hex. That character is expected at index 32,
    // which is the trailing underscore, so the first 32 characters are all hex.
    EXPECT_EQ(m_token.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(Base64Decoded(m_updateKey).size(), static_cast<size_t>(crypto_sign_PUBLICKEYBYTES));
    for (const char* secret : {"/token", "/keys/update.key"}) {
        struct stat st {};
        ASSERT_EQ(stat((Data() + secret).c_str(), &st), 0) << secret;
        // Only the permission bits are compared: 0600 means the owner can read and write and
        // nobody else has access.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
    }
    // A second init keeps the existing secrets and prints nothing.
    CommandResult again = RunTevacloud({"init", "--data", Data()});
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(again.out, "");
}

TEST_F(CloudServiceTest, RuleFileIsServedWithItsVersionAndAVerifyingSignature) {
    httplib::Client client = Client();
    // In the query, t picks d (the file), v (the MD5 hex of the file) or s (the signed statement).
    // f picks the file: 4 for rules and 6 for the hash-list package.
    std::string rules = Get(Client(), "/protectclient/info/?t=d&f=4", 200);
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(Get(Client(), "/protectclient/info/?t=v&f=4", 200), Md5Hex(rules));
    std::string statement = Get(Client(), "/protectclient/info/?t=s&f=4", 200);
    uint64_t version = StatementVersion(m_updateKey, statement, "rules", rules);
    EXPECT_GT(version, 0u) << statement;
    EXPECT_EQ(StatementVersion(m_updateKey, statement, "rules", rules + "x"), 0u);
    EXPECT_EQ(StatementVersion(m_updateKey, statement, "hashlist", rules), 0u);
    // Publishing again gives a later version, even within the same second.
    WriteFile(Scratch() + "/rules.dat", rules);
    ASSERT_EQ(RunTevacloud({"publish-rules", "--data", Data(), Scratch() + "/rules.dat"}).status, 0);
    // The version must strictly increase, even though the published bytes are identical.
    EXPECT_GT(StatementVersion(m_updateKey, Get(Client(), "/protectclient/info/?t=s&f=4", 200), "rules", rules),
              version);
    // Nothing published yet for the hash list; unknown kinds and ids are refused, all bodiless.
    for (const char* path : {"/protectclient/info/?t=v&f=6", "/protectclient/info/?t=d&f=6"})
        EXPECT_EQ(Get(Client(), path, 404), "");
    // An unknown id, an unknown or missing type and a path-like id all get 400. An id that is
    // valid but has nothing published yet gets 404.
    for (const char* path : {"/protectclient/info/?t=v&f=5", "/protectclient/info/?t=x&f=4",
                             "/protectclient/info/?f=4", "/protectclient/info/?t=d&f=../token"})
        EXPECT_EQ(Get(Client(), path, 400), "");
    // A file that is not compiled rules is never published.
    WriteFile(Scratch() + "/junk.dat", "rule x { condition: true }");
    EXPECT_NE(RunTevacloud({"publish-rules", "--data", Data(), Scratch() + "/junk.dat"}).status, 0);
    // A refused publish leaves the previously served rules untouched.
    EXPECT_EQ(Get(Client(), "/protectclient/info/?t=d&f=4", 200), rules);
}

TEST_F(CloudServiceTest, PublishedHashListHoldsTheMarkedKeysAndIsSigned) {
    std::string bad = Md5Hex("bad content"), good = Md5Hex("good content");
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), bad, "malicious"}).status, 0);
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), good, "clean"}).status, 0);
    ASSERT_EQ(RunTevacloud({"publish-hashlist", "--data", Data()}).status, 0);
    std::string package = Get(Client(), "/protectclient/info/?t=d&f=6", 200);
    EXPECT_EQ(Get(Client(), "/protectclient/info/?t=v&f=6", 200), Md5Hex(package));
    EXPECT_GT(StatementVersion(m_updateKey, Get(Client(), "/protectclient/info/?t=s&f=6", 200), "hashlist", package),
              0u);
    WriteFile(Scratch() + "/vul.zip", package);
    std::string list = ZipMember(Scratch() + "/vul.zip", "vul.dat");
    // The list holds a 12-byte header followed by one 32-character key per marked hash. The keys
    // are stored in mark order, so the malicious key sits at 12 and the clean key at 44. With one
    // key of each verdict, both header words at offsets 4 and 8 read 1.
    ASSERT_EQ(list.size(), 12u + 64u);
    EXPECT_EQ(Int32At(list, 4), 1);
    EXPECT_EQ(Int32At(list, 8), 1);
    EXPECT_EQ(list.substr(12, 32), HashKey(bad));
    EXPECT_EQ(list.substr(44, 32), HashKey(good));
}

TEST_F(CloudServiceTest, OnlineProfileIsEmptyUntilSetThenServedAsGivenAndSigned) {
    EXPECT_EQ(Get(Client(), "/quorvel_online.conf", 404), "");
    EXPECT_EQ(Get(Client(), "/quorvel_online.conf.sig", 404), "");
    std::string profile = "[oneshort]\nscanner_oneshort_threshold=70\n[phpdecode]\nphpexe=0\n";
    WriteFile(Scratch() + "/online.conf", profile);
    ASSERT_EQ(RunTevacloud({"set-profile", "--data", Data(), Scratch() + "/online.conf"}).status, 0);
    EXPECT_EQ(Get(Client(), "/quorvel_online.conf", 200), profile);
    EXPECT_GT(StatementVersion(m_updateKey, Get(Client(), "/quorvel_online.conf.sig", 200), "profile", profile), 0u);
    // A profile file that does not exist is refused with a nonzero status.
    EXPECT_NE(RunTevacloud({"set-profile", "--data", Data(), Scratch() + "/missing.conf"}).status, 0);
}

}  // namespace
}  // namespace cloudtest
