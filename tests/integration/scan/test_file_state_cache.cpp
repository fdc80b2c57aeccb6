// The file-state cache across runs of the built program: an unchanged tree is not read and its
// findings come back exactly; a changed file is read (also when its times were set back); new
// rules read everything; the hash lists judge the cached content; --full and FullScanEvery
// ignore the cache; removed files leave it; a damaged or foreign cache file is set aside.
// What was read is counted by the run itself (the JSON report), never timed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "scan_program.h"

namespace {
const char* const kRules = R"(
rule teva_cache_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule teva_cache_suspicious { meta: scan = 0 description = "decoded blob" strings: $a = "base64_decode(" condition: $a }
)";
// The same, and a rule only the update has.
const char* const kUpdatedRules = R"(
rule teva_cache_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule teva_cache_suspicious { meta: scan = 0 description = "decoded blob" strings: $a = "base64_decode(" condition: $a }
rule teva_cache_new { meta: scan = 3 description = "new technique" strings: $a = "str_rot13($_COOKIE" condition: $a }
)";

const std::string kConfirmed = "<?php eval($_POST['c']); ?>\n";
const std::string kSuspicious = "<?php echo base64_decode('aGVsbG8='); ?>\n";
const std::string kOnlyNewRule = "<?php $f = str_rot13($_COOKIE['x']); ?>\n";
constexpr int kCleanFiles = 12;

struct Counts {
    int status = -1;
    uint64_t read = 0, deepRead = 0, fromCache = 0;
    std::string err;
};

class FileStateCache : public ::testing::Test {
protected:
    void SetUp() override {
        p.Rules(kRules);
        WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\n");
        for (int i = 0; i < kCleanFiles; ++i)
            clean.push_back(p.Put("app/dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".php",
                                  "<?php echo 'page " + std::to_string(100 + i) + "'; ?>\n"));
        shell = p.Put("app/up/x.php", kConfirmed);
        suspicious = p.Put("app/s.php", kSuspicious);
        // Files written a moment before they are read are read again next time (their stat
        // could still change within the same tick of the clock): the tree is made older first.
        sleep(2);
    }

    Counts Scan(const std::string& extra = "") {
        RunOutput r = p.Run("-b " + p.web() + " -j report.json " + extra);
        Counts c;
        c.status = r.status;
        c.err = r.err;
        nlohmann::json doc = nlohmann::json::parse(ReadFile(p.file("report.json")), nullptr, false);
        if (doc.is_discarded()) return c;
        c.read = doc["counts"]["read"].get<uint64_t>();
        c.deepRead = doc["counts"]["deep_read"].get<uint64_t>();
        c.fromCache = doc["counts"]["from_cache"].get<uint64_t>();
        return c;
    }

    // Every column a finding is recorded with, one line per finding.
    std::string FindingsText() const {
        std::string text;
        for (const Finding& f : p.Findings())
            text += f.path + "|" + f.type + "|" + f.suggest + "|" + f.hash + "|" + f.description + "|" +
                    std::to_string(f.yaraType) + "\n";
        return text;
    }

    int64_t CacheRows() const {
        sqlite3* db = nullptr;
        int64_t n = -1;
        if (sqlite3_open_v2(p.file("filestate.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "select count(*) from FileState", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    void SetLastFullRun(int64_t when) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(p.file("filestate.s3").c_str(), &db), SQLITE_OK);
        std::string sql = "update Meta set Value='" + std::to_string(when) + "' where Key='LastFullRun'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    uint64_t Files() const { return clean.size() + 2; }

    ScanProgram p;
    std::vector<std::string> clean;
    std::string shell, suspicious;
};

// The content of path replaced by text of the same size, its times set back by a year.
void BackdatedRewrite(const std::string& path, std::string text) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    text.resize(size_t(before.st_size), ' ');
    WriteFile(path, text);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[0].tv_sec -= 365 * 86400;
    times[1].tv_sec -= 365 * 86400;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST_F(FileStateCache, UnchangedTreeIsNotReadAndAChangedFileIs) {
    Counts first = Scan();
    ASSERT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(first.read, Files());
    EXPECT_EQ(first.fromCache, 0u);
    std::string findings = FindingsText();
    ASSERT_NE(findings.find(shell), std::string::npos);
    ASSERT_NE(findings.find(suspicious), std::string::npos);  // offline: listed for review
    EXPECT_EQ(CacheRows(), int64_t(Files()));

    Counts second = Scan();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.read, 0u);
    EXPECT_EQ(second.deepRead, 0u);
    EXPECT_EQ(second.fromCache, Files());
    EXPECT_EQ(FindingsText(), findings);

    BackdatedRewrite(clean[4], kConfirmed);
    sleep(2);
    Counts third = Scan();
    EXPECT_EQ(third.read, 1u);
    EXPECT_EQ(third.fromCache, Files() - 1);
    std::string after = FindingsText();
    EXPECT_NE(after.find(clean[4] + "|1|"), std::string::npos) << after;
    EXPECT_NE(after.find(shell), std::string::npos);

    // A removed file leaves the cache at the end of the run.
    ASSERT_EQ(unlink(clean[0].c_str()), 0);
    Counts fourth = Scan();
    EXPECT_EQ(fourth.read, 0u);
    EXPECT_EQ(CacheRows(), int64_t(Files() - 1));
}

TEST_F(FileStateCache, RuleUpdateReadsEveryFileAndFindsWhatOnlyTheNewRuleFinds) {
    std::string late = p.Put("app/late.php", kOnlyNewRule);
    sleep(2);
    ASSERT_EQ(Scan().status, 1);
    ASSERT_EQ(FindingsText().find(late), std::string::npos);
    p.Rules(kUpdatedRules);
    Counts updated = Scan();
    EXPECT_EQ(updated.read, Files() + 1);
    EXPECT_EQ(updated.fromCache, 0u);
    EXPECT_NE(FindingsText().find(late + "|1|"), std::string::npos);
    EXPECT_EQ(Scan().fromCache, Files() + 1);
}

TEST_F(FileStateCache, HashListsJudgeTheCachedContentWithoutReadingIt) {
    ASSERT_EQ(Scan().status, 1);
    std::string listed = ReadFile(clean[1]);
    WriteHashList(p.file("vul.dat"), {listed}, {kConfirmed});
    Counts c = Scan();
    EXPECT_EQ(c.read, 0u);
    EXPECT_EQ(c.fromCache, Files());
    std::string findings = FindingsText();
    EXPECT_NE(findings.find(clean[1] + "|2|"), std::string::npos) << findings;
    EXPECT_EQ(findings.find(shell), std::string::npos) << "white-listed";
}

TEST_F(FileStateCache, FullScansIgnoreTheCache) {
    ASSERT_EQ(Scan().status, 1);
    EXPECT_EQ(Scan("--full").read, Files());
    EXPECT_EQ(Scan().read, 0u);
    // FullScanEvery=7 by default: a last full run eight days ago makes this one full.
    SetLastFullRun(int64_t(time(nullptr)) - 8 * 86400);
    EXPECT_EQ(Scan().read, Files());
    SetLastFullRun(int64_t(time(nullptr)) - 8 * 86400);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nFullScanEvery=0\n");
    EXPECT_EQ(Scan().read, 0u);
}

TEST_F(FileStateCache, DamagedOrForeignCacheIsSetAsideAndTheScanReadsEverything) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"garbage", [](const std::string& path) { WriteFile(path, std::string(8192, 'x')); }},
        {"truncated", [](const std::string& path) { fs::resize_file(path, 1000); }},
        {"foreign", [](const std::string& path) {
             fs::remove(path);
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "create table FileState(Path text)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Scan().status, 1);
        std::string cache = p.file("filestate.s3");
        for (const char* journal : {"-wal", "-shm"}) fs::remove(cache + journal);
        c.spoil(cache);
        Counts spoiled = Scan();
        EXPECT_EQ(spoiled.status, 1) << spoiled.err;
        EXPECT_NE(spoiled.err.find("file-state cache"), std::string::npos) << spoiled.err;
        EXPECT_NE(spoiled.err.find("set aside"), std::string::npos) << spoiled.err;
        EXPECT_EQ(spoiled.read, Files());
        int aside = 0;
        for (const auto& entry : fs::directory_iterator(p.dir()))
            if (entry.path().filename().string().rfind("filestate.s3.bad-", 0) == 0) {
                ++aside;
                fs::remove(entry.path());
            }
        EXPECT_EQ(aside, 1);
        EXPECT_EQ((fs::status(cache).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(Scan().read, 0u);
    }
}

// An unchanged tree is walked once, by the counting pass: what it could not look at is still
// named, a shell behind a followed link still carries the path it is served by, and a file
// changed behind the link is read.
TEST_F(FileStateCache, UnchangedRunStillNamesWhatItLeftOutAndWhereLinksServe) {
    // Outside the scanned root, so it is reached through the link only.
    fs::create_directories(p.file("shared/uploads"));
    std::string linked = p.file("shared/uploads/up.php"), linkedClean = p.file("shared/uploads/ok.php");
    WriteFile(linked, kConfirmed);
    WriteFile(linkedClean, "<?php echo 'shared page'; ?>\n");
    fs::create_symlink(p.file("shared/uploads"), p.web("app/uploads"));
    fs::create_symlink("/proc/self", p.web("app/proc"));
    sleep(2);
    const std::string real = fs::canonical(linked).string();
    const std::string served = p.web("app/uploads/up.php");
    auto servedOf = [&](const nlohmann::json& doc) {
        for (const auto& f : doc["findings"])
            if (f["path"] == real) return f.value("served_path", std::string("-"));
        return std::string("not found");
    };
    auto namesProcLink = [&](const nlohmann::json& doc) {
        for (const auto& entry : doc["not_scanned"])
            if (entry["path"] == p.web("app/proc")) return true;
        return false;
    };

    Counts first = Scan();
    ASSERT_EQ(first.status, 1) << first.err;
    nlohmann::json doc = nlohmann::json::parse(ReadFile(p.file("report.json")));
    ASSERT_EQ(servedOf(doc), served);
    ASSERT_TRUE(namesProcLink(doc)) << doc["not_scanned"];

    Counts second = Scan();
    EXPECT_EQ(second.read, 0u);
    EXPECT_EQ(second.fromCache, Files() + 2);
    doc = nlohmann::json::parse(ReadFile(p.file("report.json")));
    EXPECT_EQ(servedOf(doc), served);
    EXPECT_TRUE(namesProcLink(doc)) << doc["not_scanned"];
    EXPECT_EQ(doc["counts"]["not_scanned"], 1);

    BackdatedRewrite(linkedClean, kConfirmed);
    sleep(2);
    Counts third = Scan();
    EXPECT_EQ(third.read, 1u);
    EXPECT_EQ(third.fromCache, Files() + 1);
    EXPECT_NE(FindingsText().find(fs::canonical(linkedClean).string() + "|1|"), std::string::npos) << FindingsText();
}
