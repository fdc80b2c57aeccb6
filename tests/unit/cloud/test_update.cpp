// The feature-library update against a loopback stand-in for the update requests: outcomes,
// err and the failure report, signature refusal, and the package reader's target confinement.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <yara.h>
#include <zip.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "analysis/md5.h"
#include "cloud/cloud_settings.h"
#include "cloud/feature_update.h"
#include "cloud/installed_versions.h"
#include "cloud/unzip_util.h"
#include "cloud/task_access.h"
#include "cloud/update_signature.h"
#include "cloud/update_statement.h"
#include "cloud/zip_util.h"
#include "loopback_server.h"
#include "support/test_tempdir.h"

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string B64(const unsigned char* p, size_t n) {
    // The libsodium encoded length counts the terminating NUL, so the string is cut back to its
    // text length below.
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(strlen(out.c_str()));
    return out;
}

// Each Signer holds a fresh Ed25519 key pair, so two Signers never verify each other's signatures.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    Signer() {
        // The key pair cannot be made before libsodium starts, so a failed start throws.
        if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
        crypto_sign_keypair(pk, sk);
    }
    std::string publicKey() const { return B64(pk, sizeof(pk)); }
    std::string sign(const std::string& data) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        return B64(sig, sizeof(sig));
    }
    // The signed statement the service serves for a file.
    std::string statement(const char* kind, uint64_t version, const std::string& data) const {
        std::string text = UpdateStatementText({kind, version, data.size(), Sha256Hex(data)});
        return text + "signature=" + sign(text) + "\n";
    }
};

// Rule source compiled into the rule engine's file format.
std::string CompiledRules(const TempDir& dir, const char* source) {
    // yr_initialize and yr_finalize are paired inside the call. The compiled rules pass through a
    // file that is removed again, and any failure gives an empty string.
    yr_initialize();
    YR_COMPILER* compiler = nullptr;
    YR_RULES* rules = nullptr;
    std::string path = dir.file("compiled.yarc"), bytes;
    if (yr_compiler_create(&compiler) == ERROR_SUCCESS && yr_compiler_add_string(compiler, source, nullptr) == 0 &&
        yr_compiler_get_rules(compiler, &rules) == ERROR_SUCCESS && yr_rules_save(rules, path.c_str()) == ERROR_SUCCESS)
        bytes = ReadAll(path);
    if (rules) yr_rules_destroy(rules);
    if (compiler) yr_compiler_destroy(compiler);
    yr_finalize();
    unlink(path.c_str());
    return bytes;
}

// Builds the archive in a file and returns its bytes. ZIP_TRUNCATE makes each call start from an
// empty archive.
std::string ZipWith(const TempDir& dir, const std::map<std::string, std::string>& members) {
    std::string path = dir.file("pkg-src.zip");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : members) {
        // With freep 0, libzip does not own the buffer. The map's strings must outlive zip_close,
        // which reads them; they do, because members lives for the whole call.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    std::string bytes = ReadAll(path);
    unlink(path.c_str());
    return bytes;
}

// The update requests of one test: files by id, optional tampering.
struct FakeUpdates {
    std::map<std::string, std::string> files;  // id -> bytes
    std::map<std::string, std::string> versions;
    std::map<std::string, std::string> signatures;
    std::vector<std::string> reports;

    LoopbackServer::Reply operator()(const std::string& request) {
        std::string line = request.substr(0, request.find("\r\n"));
        auto arg = [&](const char* kind) {
            std::string key = std::string("t=") + kind + "&f=";
            size_t pos = line.find(key);
            // Only one character after f= is taken, so file ids are single characters; "-" means
            // the query was absent.
            return pos == std::string::npos ? std::string("-") : line.substr(pos + key.size(), 1);
        };
        if (line.find("/install.html") != std::string::npos) {
            reports.push_back(line);
            return LoopbackServer::Ok("");
        }
        // An id is looked up only when its query was present and has an entry; a missing entry
        // falls through to the 404.
        if (arg("v") != "-" && versions.count(arg("v"))) return LoopbackServer::Ok(versions[arg("v")]);
        if (arg("d") != "-" && files.count(arg("d"))) return LoopbackServer::Ok(files[arg("d")]);
        if (arg("s") != "-" && signatures.count(arg("s"))) return LoopbackServer::Ok(signatures[arg("s")]);
        return LoopbackServer::Ok("", "404 Not Found");
    }
};

class UpdateTest : public ::testing::Test {
protected:
    // The failing-case test calls SetUp again on the same directory, so leftovers from a previous
    // run (archive, version file) are removed first. Rules are served as id 4, the hash-list
    // package as id 6, and old contents are installed.
    void SetUp() override {
        mkdir(dir.file("temp").c_str(), 0700);
        unlink(dir.file("temp/vul.zip").c_str());
        unlink(dir.file("update.ver").c_str());
        rules = CompiledRules(dir, "rule v2 { condition: false }");
        ASSERT_FALSE(rules.empty());
        package = ZipWith(dir, {{"vul.dat", "new-hash-list"}, {"notes.txt", "x"}});
        Serve("4", kUpdateKindRules, rules);
        Serve("6", kUpdateKindHashList, package);
        WriteAll(dir.file("static.dat"), "compiled-rules-v1");
        WriteAll(dir.file("vul.dat"), "old-hash-list");
    }
    // The service offers data as the file id, signed as kind at version.
    void Serve(const std::string& id, const char* kind, const std::string& data, uint64_t version = 10) {
        fake.files[id] = data;
        fake.versions[id] = std::string(md5(data));
        fake.signatures[id] = signer.statement(kind, version, data);
    }
    // The update key is the signer's public key, and remembered host failures are cleared before
    // each run.
    FEATURE_UPDATE_RESULT Run(LoopbackServer& server, const std::string& key) {
        CLOUD_SETTINGS s;
        s.strCloudHost = server.host();
        s.strUpdateKey = key;
        s.nRequestTimeoutMs = s.nDownloadTimeoutMs = 3000;
        SetCloudSettings(s);
        ResetCloudHostFailures();
        return UpdateFeatureLibIn(dir.path(), "linux-0123456789abcdef0123456789abcdef");
    }
    int Requests(LoopbackServer& server, const char* what) {
        int n = 0;
        for (const auto& r : server.requests()) n += r.find(what) != std::string::npos;
        return n;
    }

    TempDir dir;
    Signer signer;
    FakeUpdates fake;
    std::string rules, package;
};

}  // namespace

// The first run installs both files and records version 10 for each. The second run costs only two
// requests and sends no failure report.
TEST_F(UpdateTest, StaleFilesAreReplacedThenAnUpToDatePairCostsTwoQueries) {
    LoopbackServer server([this](const std::string& r) { return fake(r); });
    FEATURE_UPDATE_RESULT r = Run(server, signer.publicKey());
    EXPECT_EQ(r.nErr, 0);
    EXPECT_EQ(ReadAll(dir.file("static.dat")), rules);
    EXPECT_EQ(ReadAll(dir.file("vul.dat")), "new-hash-list");
    // The downloaded package stays in temp, and the file extracted from it is not left there.
    EXPECT_EQ(ReadAll(dir.file("temp/vul.zip")), package);  // kept for the next version check
    EXPECT_FALSE(std::ifstream(dir.file("temp/vul.dat")).good());
    EXPECT_EQ(InstalledVersion(dir.path(), kUpdateKindRules), 10u);
    EXPECT_EQ(InstalledVersion(dir.path(), kUpdateKindHashList), 10u);

    size_t before = server.requests().size();
    r = Run(server, signer.publicKey());
    EXPECT_EQ(r.nErr, 0);
    EXPECT_EQ(server.requests().size() - before, 2u);
    EXPECT_TRUE(fake.reports.empty());
}

TEST_F(UpdateTest, RefusedDownloadsKeepTheInstalledFiles) {
    struct Case {
        const char* name;
        // change edits the served files or the key before the run; err is the expected combined
        // code.
        std::function<void(FakeUpdates&, std::string& key)> change;
        int err;
    } cases[] = {
        {"tampered rules", [](FakeUpdates& f, std::string&) { f.files["4"] += "!"; }, 3},
        // A signed hash-list package served as the rule file: its statement names another kind.
        {"hash list as the rules",
         [](FakeUpdates& f, std::string&) {
             f.files["4"] = f.files["6"];
             f.versions["4"] = f.versions["6"];
             f.signatures["4"] = f.signatures["6"];
         },
         3},
        // An older signed file replayed over a newer installed one.
        {"older rules replayed",
         [this](FakeUpdates&, std::string&) { RecordInstalledVersion(dir.path(), kUpdateKindRules, 11); }, 3},
        {"older hash list replayed",
         [this](FakeUpdates&, std::string&) { RecordInstalledVersion(dir.path(), kUpdateKindHashList, 11); }, 3 * 256},
        {"statement of other bytes",
         [this](FakeUpdates& f, std::string&) { f.signatures["4"] = signer.statement("rules", 10, "other"); }, 3},
        {"signed rules that do not load",
         [this](FakeUpdates&, std::string&) { Serve("4", kUpdateKindRules, "not compiled rules"); }, 4},
        {"forged signature", [this](FakeUpdates& f, std::string&) { f.signatures["6"] = f.signatures["4"]; }, 3 * 256},
        {"no update key", [](FakeUpdates&, std::string& key) { key.clear(); }, 3 + 3 * 256},
        {"version with a line end", [](FakeUpdates& f, std::string&) { f.versions["4"] += "\n"; }, 3},
        {"no version for the rules", [](FakeUpdates& f, std::string&) { f.versions.erase("4"); }, 1},
        {"both downloads fail", [](FakeUpdates& f, std::string&) { f.files.clear(); }, 2 + 2 * 256},
        {"package without vul.dat",
         [this](FakeUpdates&, std::string&) {
             Serve("6", kUpdateKindHashList, ZipWith(dir, {{"other", "x"}}));
         },
         4 * 256},
    };
    for (auto& c : cases) {
        // SetUp rewrites the installed files and serves ids 4 and 6 again, undoing the previous
        // case's change. Reports are not touched by SetUp, so they are cleared here.
        SetUp();
        fake.reports.clear();
        std::string key = signer.publicKey();
        c.change(fake, key);
        LoopbackServer server([this](const std::string& r) { return fake(r); });
        FEATURE_UPDATE_RESULT r = Run(server, key);
        EXPECT_EQ(r.nErr, c.err) << c.name;
        // A file whose outcome is not 0 must keep its installed contents.
        if (r.nRuleOutcome != 0) {
            EXPECT_EQ(ReadAll(dir.file("static.dat")), "compiled-rules-v1") << c.name;
        }
        if (r.nListOutcome != 0) {
            EXPECT_EQ(ReadAll(dir.file("vul.dat")), "old-hash-list") << c.name;
        }
        // Each failing run sends exactly one report. Its query carries the machine id, err and
        // errno, and vkey is ReportCode over the access token, the path and the query.
        ASSERT_EQ(fake.reports.size(), 1u) << c.name;
        std::string query = "&mid=linux-0123456789abcdef0123456789abcdef&entver=Linux%20Version"
                            "&type=fileupdfailed&err=" + std::to_string(c.err) + "&errno=0";
        EXPECT_EQ(fake.reports[0], "GET /install.html?" + query + "&vkey=" +
                                       ReportCode(GetCloudSettings()->strAccessToken, "/install.html", query) +
                                       " HTTP/1.1")
            << c.name;
    }
}

TEST_F(UpdateTest, OfflineDoesNothing) {
    CLOUD_SETTINGS s;
    SetCloudSettings(s);
    // Default settings have no cloud host: nothing is done, nothing is reported, and the installed
    // files stay as they are.
    FEATURE_UPDATE_RESULT r = UpdateFeatureLibIn(dir.path(), "linux-x");
    EXPECT_EQ(r.nErr, 0);
    EXPECT_FALSE(r.bReported);
    EXPECT_EQ(ReadAll(dir.file("static.dat")), "compiled-rules-v1");
}

TEST(UnZipUtil, MembersNeverLeaveTheTarget) {
    TempDir dir;
    mkdir(dir.file("target").c_str(), 0700);
    struct Case {
        std::string member;
        bool ok;
    } cases[] = {{"vul.dat", true}, {"../escaped", false}, {"/abs", false}, {"sub/x", false}, {"..", false}};
    for (const auto& c : cases) {
        WriteAll(dir.file("p.zip"), ZipWith(dir, {{c.member, "data"}}));
        CUnZipUtil unzip;
        ASSERT_TRUE(unzip.Open(dir.file("p.zip").c_str()));
        EXPECT_EQ(unzip.ExtraToDir(dir.file("target").c_str()) != 0, c.ok) << c.member;
    }
    // The one accepted member was written into the target; the "../" member did not appear beside
    // it.
    EXPECT_EQ(ReadAll(dir.file("target/vul.dat")), "data");
    EXPECT_FALSE(std::ifstream(dir.file("escaped")).good());

    // A link planted in the target is not followed.
    symlink(dir.file("outside").c_str(), dir.file("target/link").c_str());
    // A link inside the target pointing outside: extracting a member of the same name fails, and
    // nothing is created through the link.
    WriteAll(dir.file("p.zip"), ZipWith(dir, {{"link", "data"}}));
    CUnZipUtil unzip;
    ASSERT_TRUE(unzip.Open(dir.file("p.zip").c_str()));
    EXPECT_FALSE(unzip.ExtraToDir(dir.file("target").c_str()));
    EXPECT_FALSE(std::ifstream(dir.file("outside")).good());

    WriteAll(dir.file("bad.zip"), "not a zip");
    CUnZipUtil bad;
    EXPECT_FALSE(bad.Open(dir.file("bad.zip").c_str()));
}

TEST(ZipUtil, ArchiveIsWrittenOnlyByClose) {
    TempDir dir;
    WriteAll(dir.file("member"), "content");
    {
        CZipUtil zip;
        ASSERT_TRUE(zip.Open(dir.file("a.zip").c_str()));
        // The entry keeps the given name; a null name is refused.
        EXPECT_TRUE(zip.AddFile("0123456789abcdef0123456789abcdef", dir.file("member").c_str()));
        EXPECT_FALSE(zip.AddFile(nullptr, dir.file("member").c_str()));
        EXPECT_TRUE(zip.Close());
    }
    int err = 0;
    zip_t* z = zip_open(dir.file("a.zip").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zip_get_num_entries(z, 0), 1);
    EXPECT_STREQ(zip_get_name(z, 0, 0), "0123456789abcdef0123456789abcdef");
    zip_close(z);
    {
        CZipUtil zip;
        ASSERT_TRUE(zip.Open(dir.file("b.zip").c_str()));
        EXPECT_TRUE(zip.AddFile("m", dir.file("member").c_str()));
    }  // destroyed without Close: nothing written
    EXPECT_FALSE(std::ifstream(dir.file("b.zip")).good());
    CZipUtil missing;
    ASSERT_TRUE(missing.Open(dir.file("c.zip").c_str()));
    // A missing source file may be refused by AddFile or only at Close; either is accepted.
    EXPECT_TRUE(missing.AddFile("m", dir.file("no-such-file").c_str()) == FALSE || missing.Close() == FALSE);
}

TEST(UpdateSignature, DetachedSignatures) {
    Signer a, b;
    std::string sig = a.sign("payload");
    EXPECT_TRUE(VerifyDetachedSignature(a.publicKey(), "payload", sig));
    // A trailing line end on the key or on the signature does not stop verification.
    EXPECT_TRUE(VerifyDetachedSignature(a.publicKey() + "\n", "payload", sig + "\r\n"));
    EXPECT_FALSE(VerifyDetachedSignature(a.publicKey(), "payload!", sig));
    EXPECT_FALSE(VerifyDetachedSignature(b.publicKey(), "payload", sig));
    EXPECT_FALSE(VerifyDetachedSignature("", "payload", sig));
    // A changed payload, another signer's key, an empty key and a signature that is not base64 all
    // fail.
    EXPECT_FALSE(VerifyDetachedSignature(a.publicKey(), "payload", "not base64"));
}
