// -r: the quarantine journal listed, and handled files put back byte for byte with their owner,
// mode and times, never over a different file, with the restore journaled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "integration/remedy/remedy_program.h"

namespace {

// The journal's ids by path, and whether each entry was restored.
std::map<std::string, std::pair<int, bool>> JournalIds(const RemedyProgram& p) {
    std::map<std::string, std::pair<int, bool>> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(p.file("log.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select id, FileName, RestoreTime from Quarantine", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                ids[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] = {
                    sqlite3_column_int(st, 0), sqlite3_column_type(st, 2) != SQLITE_NULL};
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ids;
}

struct stat StatOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st;
}

constexpr uid_t kOwner = 4321;
constexpr gid_t kGroup = 5432;

}  // namespace

TEST(Restore, HandledFilesComeBackAsTheyWereAndNeverOverAnotherFile) {
    RemedyProgram p;
    std::string shell = p.Put("a.php", kConfirmedShell);
    std::string whole = p.Put("sub/w.php", kWholeOneShot);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(shell.c_str(), kOwner, kGroup), 0);
    }
    ASSERT_EQ(chmod(shell.c_str(), 0640), 0);
    const timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, shell.c_str(), times, 0), 0);
    ASSERT_EQ(p.RunWithInput("-b " + p.web()).status, 1);  // found
    // Taken after the scan: reading the file may have moved its access time.
    struct stat before = StatOf(shell);
    p.RunWithInput("-D '" + shell + "'");
    p.RunWithInput("-D '" + whole + "'");
    ASSERT_FALSE(Exists(shell));
    ASSERT_FALSE(Exists(whole));

    RunOutput list = p.Run("-r list");
    EXPECT_EQ(list.status, 0);
    auto ids = JournalIds(p);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(list.out.find("id\ttime\tcontent hash\tpath\treason\n"), std::string::npos) << list.out;
    EXPECT_TRUE(std::regex_search(list.out, std::regex(std::to_string(ids[shell].first) + "\t[0-9-]+ [0-9:]+\t" +
                                                       ContentHash(kConfirmedShell) + "\t" + shell +
                                                       "\tteva_remedy_confirmed \\(request eval\\)\n")))
        << list.out;

    RunOutput one = p.Run("-r " + std::to_string(ids[shell].first));
    EXPECT_EQ(one.status, 0) << one.err;
    struct stat after = StatOf(shell);  // before reading it, which moves the access time
    EXPECT_EQ(ReadFile(shell), kConfirmedShell);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_TRUE(JournalIds(p)[shell].second);
    EXPECT_FALSE(JournalIds(p)[whole].second);

    // A different file at the path stays; the run says so and fails.
    WriteFile(whole, "operator's new page\n");
    RunOutput all = p.Run("-r all");
    EXPECT_EQ(all.status, 2);
    EXPECT_NE(all.err.find("exists and differs"), std::string::npos) << all.err;
    EXPECT_EQ(ReadFile(whole), "operator's new page\n");
    EXPECT_FALSE(JournalIds(p)[whole].second);

    unlink(whole.c_str());
    all = p.Run("-r all");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(ReadFile(whole), kWholeOneShot);
    EXPECT_TRUE(JournalIds(p)[whole].second);
}

TEST(Restore, RefusesADamagedCopyAnUnknownIdAndALinkedDirectory) {
    RemedyProgram p;
    std::string shell = p.Put("d/a.php", kConfirmedShell);
    ASSERT_EQ(p.RunWithInput("-b " + p.web()).status, 1);  // found
    p.RunWithInput("-D '" + shell + "'");
    ASSERT_FALSE(Exists(shell));
    std::string id = std::to_string(JournalIds(p)[shell].first);

    EXPECT_EQ(p.Run("-r 9999").status, 2);
    EXPECT_EQ(p.Run("-r bogus").status, 2);

    // The web-root owner replaces the directory by a link to elsewhere: nothing is written
    // through it.
    std::string elsewhere = MakeTempDir("elsewhere");
    fs::remove_all(p.web("d"));
    fs::create_directory_symlink(elsewhere, p.web("d"));
    ASSERT_EQ(lchown(p.web("d").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(chown(p.web().c_str(), kOwner, kGroup), 0);
    RunOutput linked = p.Run("-r " + id);
    EXPECT_EQ(linked.status, 2);
    EXPECT_FALSE(Exists(elsewhere + "/a.php"));
    fs::remove(p.web("d"));
    fs::create_directory(p.web("d"));

    WriteFile(p.QuarantineCopy(kConfirmedShell), "tampered");
    RunOutput damaged = p.Run("-r " + id);
    EXPECT_EQ(damaged.status, 2);
    EXPECT_NE(damaged.err.find("missing or damaged"), std::string::npos) << damaged.err;
    EXPECT_FALSE(Exists(shell));
    fs::remove_all(elsewhere);
}

// The operator names the root through a link of root's own (a release directory behind a
// "current" link): handling follows that link, so restoring does too.
TEST(Restore, ThroughARootNamedByALinkOfRoots) {
    RemedyProgram p;
    p.Put("d/a.php", kConfirmedShell);
    std::string links = MakeTempDir("links");
    std::string site = links + "/current";
    fs::create_directory_symlink(p.web(), site);
    std::string shell = site + "/d/a.php";
    ASSERT_EQ(p.RunWithInput("-b " + site).status, 1);
    p.RunWithInput("-D '" + shell + "'");
    ASSERT_FALSE(Exists(shell));
    ASSERT_EQ(JournalIds(p).count(shell), 1u);

    RunOutput restored = p.Run("-r " + std::to_string(JournalIds(p)[shell].first));
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(ReadFile(p.web("d/a.php")), kConfirmedShell);
    fs::remove_all(links);
}
