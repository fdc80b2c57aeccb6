// init, mark, publish-rules, publish-hashlist, set-profile and stats.
#include "commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "access.h"
#include "analysis/vul_writer.h"
#include "cloud/update_statement.h"
#include "data_dir.h"
#include "files.h"
#include "kolt/xsettings.h"
#include "rule_set.h"
#include "signing.h"
#include "storage.h"

namespace tevacloud {

namespace {

constexpr size_t kMaxRuleFile = 256u * 1024 * 1024;
constexpr size_t kMaxProfile = 64u * 1024;

int Fail(const char* what) {
    fprintf(stderr, "tevacloud: %s\n", what);
    return 1;
}

// Opens the database of an initialised data directory.
bool OpenInitialised(const CDataDir& dir, CStorage& storage) {
    return dir.IsInitialised() && storage.Open(dir.Database());
}

// The version of a new publication: later than the one published before (read from its
// statement) and than any earlier publication by this clock, so it survives a lost statement.
uint64_t NextVersion(const CDataDir& dir, const std::string& name) {
    std::string served, signedText, signature;
    UpdateStatement previous;
    uint64_t after = 0;
    if (ReadWholeFile(dir.DistFile(name + ".sig"), served, 4096) &&
        ParseSignedStatement(served, previous, signedText, signature))
        after = previous.version;
    return std::max<uint64_t>(after + 1, static_cast<uint64_t>(time(nullptr)));
}

// Replaces a distributed file and its signed statement (kind, version, size, SHA-256). The
// statement goes first: a scanner that fetches in between sees a mismatch and tries again on
// its next run.
bool PublishSigned(const CDataDir& dir, const std::string& name, const char* kind, const std::string& bytes) {
    UpdateStatement statement{kind, NextVersion(dir, name), bytes.size(), Sha256Hex(bytes)};
    std::string text = UpdateStatementText(statement), signature;
    return SignBytes(dir, text, signature) &&
           WriteFileAtomic(dir.DistFile(name + ".sig"), text + "signature=" + signature + "\n", 0644) &&
           WriteFileAtomic(dir.DistFile(name), bytes, 0644);
}

std::vector<std::string> KeysOf(const std::vector<std::string>& hashes) {
    std::vector<std::string> keys;
    for (const std::string& hash : hashes) keys.push_back(HashKeyOf(hash));
    return keys;
}

}  // namespace

int CommandInit(const std::string& dataDir) {
    CDataDir dir(dataDir);
    if (IsRegularFile(dir.SecretKey()) || IsRegularFile(dir.TokenFile()))
        return Fail("the data directory is initialised already; its key pair and token are kept");
    if (!dir.CreateLayout()) return Fail("cannot create the data directory");
    std::string publicKey;
    std::string token = NewAccessToken();
    CStorage storage;
    if (!CreateUpdateKeys(dir, publicKey) || !WriteNewSecretFile(dir.TokenFile(), token + "\n") ||
        !storage.Open(dir.Database()))
        return Fail("cannot create the key pair, the token or the database");
    printf("UpdateKey=%s\nAccessToken=%s\n", publicKey.c_str(), token.c_str());
    return 0;
}

int CommandMark(const std::string& dataDir, const std::string& hash, const std::string& verdict) {
    if (!IsLowerHex32(hash)) return Fail("a content hash is 32 lower-case hex digits");
    if (verdict != "malicious" && verdict != "clean") return Fail("the verdict is malicious or clean");
    CDataDir dir(dataDir);
    CStorage storage;
    if (!OpenInitialised(dir, storage)) return Fail("not an initialised data directory");
    return storage.PutMark(hash, verdict == "malicious") ? 0 : Fail("cannot store the mark");
}

int CommandPublishRules(const std::string& dataDir, const std::string& ruleFile) {
    CDataDir dir(dataDir);
    if (!dir.IsInitialised()) return Fail("not an initialised data directory");
    CYaraLibrary yara;
    std::string bytes;
    if (!ReadWholeFile(ruleFile, bytes, kMaxRuleFile)) return Fail("cannot read the rule file");
    if (!yara.ok() || !IsLoadableRuleFile(bytes)) return Fail("the file is not a compiled rule file");
    return PublishSigned(dir, "static.dat", kUpdateKindRules, bytes) ? 0 : Fail("cannot publish the rule file");
}

int CommandPublishHashList(const std::string& dataDir) {
    CDataDir dir(dataDir);
    CStorage storage;
    if (!OpenInitialised(dir, storage)) return Fail("not an initialised data directory");
    std::vector<std::string> black = KeysOf(storage.MarkedHashes(true));
    std::vector<std::string> white = KeysOf(storage.MarkedHashes(false));
    std::string error, package;
    std::string zipPath = dir.DistFile("vul.zip.new");
    bool packed = WriteVulList(dir.DistFile("vul.dat"), black, white, error) &&
                  PackVulZip(dir.DistFile("vul.dat"), zipPath, error) && ReadWholeFile(zipPath, package, kMaxRuleFile);
    std::remove(zipPath.c_str());
    if (!packed) return Fail(("cannot write the hash list: " + error).c_str());
    if (!PublishSigned(dir, "vul.zip", kUpdateKindHashList, package)) return Fail("cannot publish the hash list");
    printf("published %zu known-bad and %zu white-listed hash keys\n", black.size(), white.size());
    return 0;
}

int CommandSetProfile(const std::string& dataDir, const std::string& profileFile) {
    CDataDir dir(dataDir);
    if (!dir.IsInitialised()) return Fail("not an initialised data directory");
    std::string bytes;
    CXSettings settings;
    if (!ReadWholeFile(profileFile, bytes, kMaxProfile) || !settings.Load(profileFile.c_str(), 512))
        return Fail("cannot read the profile as a settings file");
    return PublishSigned(dir, "quorvel_online.conf", kUpdateKindProfile, bytes) ? 0 : Fail("cannot store the profile");
}

int CommandStats(const std::string& dataDir) {
    CDataDir dir(dataDir);
    CStorage storage;
    if (!OpenInitialised(dir, storage)) return Fail("not an initialised data directory");
    ServiceStats s = storage.Stats();
    printf("machines=%lld\nscans=%lld\nfindings=%lld\nsamples=%lld\nverdicts=%lld\nmalicious=%lld\npending_tasks=%lld\n",
           static_cast<long long>(s.machines), static_cast<long long>(s.scans), static_cast<long long>(s.findings),
           static_cast<long long>(s.samples), static_cast<long long>(s.verdicts), static_cast<long long>(s.malicious),
           static_cast<long long>(s.pendingTasks));
    return 0;
}

}  // namespace tevacloud
