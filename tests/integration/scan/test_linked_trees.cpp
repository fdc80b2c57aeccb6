// What the web server serves through links below a root is scanned at its real path and
// handled there, and whatever a run could not look at is named, on screen and in the JSON
// report, with status 2 when nothing was found.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "scan_program.h"

namespace {
const char* const kRules =
    R"(rule teva_link_eval { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a })";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";
constexpr uid_t kNobody = 65534;

nlohmann::json ReadJson(const std::string& path) { return nlohmann::json::parse(ReadFile(path)); }

// The program and the tree handed to another user, run as that user (no capability of root's
// lets it read past the permissions).
std::string AsNobody(const ScanProgram& p) {
    for (const std::string& dir : {p.dir(), p.web()}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied))
            lchown(entry.path().c_str(), kNobody, kNobody);
        lchown(dir.c_str(), kNobody, kNobody);
    }
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}
}  // namespace

TEST(LinkedTrees, ShellBehindALinkIsRecordedAtItsRealPathBesideItsServedPathAndDeletedThere) {
    ScanProgram p;
    p.Rules(kRules);
    p.Put("site/index.php", "<?php echo 'home'; ?>\n");
    p.Put("site/releases/1/app.php", "<?php echo 'app'; ?>\n");
    std::string shell = p.Put("shared/uploads/2024/up.php", kShell);
    fs::create_symlink(p.web("shared/uploads"), p.web("site/uploads"));
    fs::create_symlink("releases/1", p.web("site/current"));  // inside the root: scanned once
    const std::string real = fs::canonical(shell).string();
    const std::string served = p.web("site/uploads/2024/up.php");

    RunOutput r = p.Run("-b " + p.web("site") + " -j " + p.file("r.json"));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.Has("Found 3 files")) << r.out;
    EXPECT_TRUE(r.Has("[" + real + "]\tserved as [" + served + "]")) << r.out;
    std::vector<Finding> found = p.Findings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, real);
    nlohmann::json doc = ReadJson(p.file("r.json"));
    EXPECT_EQ(doc["findings"][0]["path"], real);
    EXPECT_EQ(doc["findings"][0]["served_path"], served);
    EXPECT_EQ(doc["not_scanned"], nlohmann::json::array());

    // Handling acts on the real path: the file goes after its quarantine copy is made.
    r = p.Run("-D " + real);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(real));
    EXPECT_FALSE(fs::is_empty(p.file("Quarantine")));
}

TEST(NotScanned, WhatCouldNotBeReadIsNamedAndACleanResultEndsWithStatusTwo) {
    ScanProgram p;
    p.Rules(kRules);
    p.Put("index.php", "<?php echo 'home'; ?>\n");
    p.Put("locked/hidden.php", kShell);
    fs::create_directories(p.web("sub"));
    fs::create_symlink(p.web(), p.web("sub/loop"));
    ASSERT_EQ(chmod(p.web("locked").c_str(), 0), 0);
    std::string wrapper = AsNobody(p);
    const std::string args = "-b " + p.web() + " -j " + p.file("r.json");

    RunOutput r = p.Run(args, "", wrapper);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.Has("Not scanned: 2")) << r.out;
    EXPECT_TRUE(r.Has(p.web("locked") + ": cannot be read")) << r.out;
    EXPECT_TRUE(r.Has(p.web("sub/loop") + ": link not followed: it loops")) << r.out;
    nlohmann::json doc = ReadJson(p.file("r.json"));
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& entry : doc["not_scanned"]) named.emplace(entry["path"], entry["reason"]);
    EXPECT_EQ(named, (std::set<std::pair<std::string, std::string>>{{p.web("sub/loop"), "link_loop"},
                                                                     {p.web("locked"), "unreadable"}}));
    EXPECT_EQ(doc["counts"]["not_scanned"], 2);

    // A finding still says 1: there is something to act on.
    p.Put("up.php", kShell);
    AsNobody(p);
    EXPECT_EQ(p.Run(args, "", wrapper).status, 1);
}
