// PublishHashList: marks to a signed vul.zip.
#include "hashlist_publish.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "access.h"
#include "analysis/vul_writer.h"
#include "cloud/update_statement.h"
#include "files.h"
#include "signing.h"

namespace tevacloud {

namespace {

constexpr size_t kMaxPackage = 256u * 1024 * 1024;

std::vector<std::string> KeysOf(const std::vector<std::string>& hashes) {
    std::vector<std::string> keys;
    for (const std::string& hash : hashes) keys.push_back(HashKeyOf(hash));
    return keys;
}

}  // namespace

namespace {

// The version of a new publication: later than the one published before (read from its
// statement) and than any earlier publication by this clock, so it survives a lost statement.
uint64_t NextVersion(CPublishedFiles& published, const std::string& name) {
    std::string signedText, signature;
    UpdateStatement previous;
    uint64_t after = 0;
    std::optional<std::string> served = published.Read(name + ".sig");
    if (served && served->size() <= 4096 && ParseSignedStatement(*served, previous, signedText, signature))
        after = previous.version;
    return std::max<uint64_t>(after + 1, static_cast<uint64_t>(time(nullptr)));
}

}  // namespace

bool PublishSignedFile(const CDataDir& dir, CPublishedFiles& published, const std::string& name, const char* kind,
                       const std::string& bytes) {
    UpdateStatement statement{kind, NextVersion(published, name), bytes.size(), Sha256Hex(bytes)};
    std::string text = UpdateStatementText(statement), signature;
    return SignBytes(dir, text, signature) && published.Publish(name, bytes, text + "signature=" + signature + "\n");
}

bool PublishHashList(const CDataDir& dir, CStorage& storage, CPublishedFiles& published, HashListCounts& counts,
                     std::string& error) {
    // The work files in dist/ are shared by every publish of this node.
    static std::mutex publishing;
    std::lock_guard lock(publishing);
    std::vector<std::string> black = KeysOf(storage.MarkedHashes(true));
    std::vector<std::string> white = KeysOf(storage.MarkedHashes(false));
    counts = HashListCounts{black.size(), white.size()};
    std::string package;
    std::string zipPath = dir.DistFile("vul.zip.new");
    bool packed = WriteVulList(dir.DistFile("vul.dat"), black, white, error) &&
                  PackVulZip(dir.DistFile("vul.dat"), zipPath, error) && ReadWholeFile(zipPath, package, kMaxPackage);
    std::remove(zipPath.c_str());
    if (!packed) {
        error = "cannot write the hash list: " + error;
        return false;
    }
    if (!PublishSignedFile(dir, published, "vul.zip", kUpdateKindHashList, package)) {
        error = "cannot publish the hash list";
        return false;
    }
    return true;
}

}  // namespace tevacloud
