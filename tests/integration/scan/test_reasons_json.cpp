// Why each file was flagged (the reason line on screen and in the export) and the JSON report
// of a run, read back and compared with log.s3.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <nlohmann/json.hpp>

#include "scan_program.h"

namespace {
// Two rules with different scan values. The second matches passthru( followed by at most 24
// characters other than ')' and then ')'. In kPassthru that span is "ls, the escape byte, [2J, the
// line end and a closing quote: 9 characters. So the matched text carries both control characters.
const char* const kRules = R"(
rule teva_reason_eval { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule teva_reason_passthru { meta: scan = 2 description = "shell call" strings: $a = /passthru\([^)]{0,24}\)/ condition: $a }
)";

// Contains the literal of teva_reason_eval, so it is a rule finding with excerpt eval($_POST[.
const std::string kEval = "<?php eval($_POST['c']); ?>\n";
// The matched text carries an escape sequence and a line end: neither may reach the screen raw.
const std::string kPassthru = "<?php passthru(\"ls\x1b[2J\n\"); ?>\n";
const std::string kBlackListed = "<?php /* known bad content */ ?>\n";

// One BackdoorLog row. Fields are in the order RowsById fills them from its select.
struct Row {
    std::string path, hash, rule, description;
    int type = 0, yaraType = 0, operation = 0;
};

// Reads every BackdoorLog row, keyed by id. If the open or the prepare fails, the map comes back
// empty and the comparisons that follow fail. sqlite3_finalize and sqlite3_close are called even
// when their handle stayed null, which SQLite treats as no-ops.
std::map<int, Row> RowsById(const std::string& dbPath) {
    std::map<int, Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "select id, FilePath, FileHash, RuleName, Description, BackdoorType, YaraType, Operation from BackdoorLog";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            // A NULL column gives a null pointer, and building a std::string from that is
            // undefined, so it becomes "".
            auto text = [&](int c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                return std::string(t ? reinterpret_cast<const char*>(t) : "");
            };
            // Column indices follow the select: 0 is the id, 1 to 4 are the text fields, and 5 to
            // 7 are the integers.
            while (sqlite3_step(st) == SQLITE_ROW)
                rows[sqlite3_column_int(st, 0)] = {text(1), text(2), text(3), text(4), sqlite3_column_int(st, 5),
                                                   sqlite3_column_int(st, 6), sqlite3_column_int(st, 7)};
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}
}  // namespace

TEST(ReasonsAndJson, EachFindingSaysWhyAndTheReportAgreesWithTheDatabase) {
    ScanProgram p;
    p.Rules(kRules);
    // The content goes in the first list passed to WriteHashList. The second list stays empty.
    WriteHashList(p.file("vul.dat"), {kBlackListed}, {});
    std::string eval = p.Put("a.php", kEval);
    std::string passthru = p.Put("sub/p.php", kPassthru);
    std::string black = p.Put("bl.php", kBlackListed);
    // Matches nothing but still counts: counts.files is 4, from a.php, p.php, bl.php and
    // clean.txt.
    p.Put("clean.txt", "nothing\n");
    // -j with a relative name is taken from the directory the program is started in.
    std::string cwd = MakeTempDir("cwd");

    // Both names are relative, yet they land in different places. result.txt is read from beside
    // the executable (p.file), while report.json is read from cwd.
    RunOutput r = p.Run("-b " + p.web() + " -o result.txt -j report.json", cwd);
    ASSERT_EQ(r.status, 1) << r.out;  // found

    // The reason lines are indented with a tab and two spaces.
    const std::string evalReason = "\t  found by rule teva_reason_eval (request eval), matched: eval($_POST[\n";
    // The escape byte is shown as \e and the line end as \n, so neither control character reaches
    // the output raw.
    const std::string passthruReason =
        "\t  found by rule teva_reason_passthru (shell call), matched: passthru(\"ls\\e[2J\\n\")\n";
    const std::string blackReason = "\t  found by hash list\n";
    for (const std::string* reason : {&evalReason, &passthruReason, &blackReason}) {
        EXPECT_TRUE(r.Has(*reason)) << *reason << r.out;
        // In the export, each reason line must directly follow the line of its finding, which ends
        // with "]".
        EXPECT_NE(ReadFile(p.file("result.txt")).find("]\n" + *reason), std::string::npos) << *reason;
    }
    EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos);

    nlohmann::json doc = nlohmann::json::parse(ReadFile(cwd + "/report.json"));
    EXPECT_EQ(doc["format"], 1);
    EXPECT_EQ(doc["program"]["name"], "tevascan");
    // The report identifies the rule file by the content hash of static.dat, computed the same way
    // as file hashes.
    EXPECT_EQ(doc["rules"]["static.dat"], ContentHash(ReadFile(p.file("static.dat"))));
    EXPECT_EQ(doc["mode"], "dirs");
    EXPECT_EQ(doc["roots"], nlohmann::json::array({p.web()}));
    // Start time is UTC to the second, ending in Z.
    EXPECT_TRUE(std::regex_match(doc["start_time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_GE(doc["duration_seconds"].get<int>(), 0);
    EXPECT_EQ(doc["counts"]["files"], 4);
    // Three findings: two by rule (eval, passthru) and one by hash list. clean.txt adds none.
    EXPECT_EQ(doc["counts"]["findings"], 3);
    EXPECT_EQ(doc["counts"]["confirmed"], 3);
    EXPECT_EQ(doc["counts"]["review"], 0);
    EXPECT_EQ(doc["counts"]["by_source"]["rule"], 2);
    EXPECT_EQ(doc["counts"]["by_source"]["hash list"], 1);

    std::map<int, Row> rows = RowsById(p.file("log.s3"));
    // Same number of findings in the report as rows in log.s3. Each id must also exist, because
    // rows.at throws on a missing one and fails the test.
    ASSERT_EQ(doc["findings"].size(), rows.size());
    std::map<std::string, std::string> excerpts;
    for (const auto& f : doc["findings"]) {
        const Row& row = rows.at(f["id"].get<int>());
        EXPECT_EQ(f["path"], row.path);
        EXPECT_EQ(f["content_hash"], row.hash);
        EXPECT_EQ(f["rule"], row.rule);
        EXPECT_EQ(f["description"], row.description);
        EXPECT_EQ(f["finding_type"], row.type);
        EXPECT_EQ(f["yara_type"], row.yaraType);
        // The report's boolean is derived from Operation being non-zero.
        EXPECT_EQ(f["handled"], row.operation != 0);
        EXPECT_EQ(f["verdict"], "confirmed");
        excerpts[f["path"]] = f["excerpt"];
    }
    EXPECT_EQ(excerpts[eval], "eval($_POST[");
    EXPECT_EQ(excerpts[passthru], "passthru(\"ls\\e[2J\\n\")");
    EXPECT_EQ(excerpts[black], "");
    EXPECT_EQ(rows.begin()->second.hash.size(), 32u);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing after the assertions.
    fs::remove_all(cwd, ec);
}

// The directory of the report does not exist. The scan still finds a.php, but the failed write
// turns the status from 1 into 2.
TEST(ReasonsAndJson, AReportThatCannotBeWrittenEndsWithStatusTwo) {
    ScanProgram p;
    p.Rules(kRules);
    p.Put("a.php", kEval);
    RunOutput r = p.Run("-b " + p.web() + " -j " + p.web("no/such/dir/report.json"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("tevascan: cannot write the JSON report " + p.web("no/such/dir/report.json")), std::string::npos)
        << r.err;
}

// A content judged once and found again in other files: every finding says why, with the rule,
// its description and the matched text of the first, on screen and in the JSON report.
TEST(ReasonsAndJson, RepeatedContentsCarryTheirReason) {
    ScanProgram p;
    p.Rules(kRules);
    const std::string shell = "<?php eval($_POST[\"x\"]); ?>\n";
    // Three files with identical content. The test checks that each one gets the same rule,
    // description and excerpt.
    for (const char* name : {"a.php", "b.php", "sub/c.php"}) p.Put(name, shell);
    std::string cwd = MakeTempDir("cwd");
    RunOutput r = p.Run("-b " + p.web() + " -j report.json", cwd);
    ASSERT_EQ(r.status, 1) << r.out;
    const std::string reason = "\t  found by rule teva_reason_eval (request eval), matched: eval($_POST[\n";
    size_t lines = 0;
    // Counts every occurrence of the reason line. The next search starts one byte past the
    // previous hit.
    for (size_t at = r.out.find(reason); at != std::string::npos; at = r.out.find(reason, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << r.out;
    nlohmann::json doc = nlohmann::json::parse(ReadFile(cwd + "/report.json"));
    ASSERT_EQ(doc["findings"].size(), 3u);
    for (const auto& f : doc["findings"]) {
        EXPECT_EQ(f["rule"], "teva_reason_eval") << f["path"];
        EXPECT_EQ(f["description"], "request eval") << f["path"];
        EXPECT_EQ(f["excerpt"], "eval($_POST[") << f["path"];
        EXPECT_EQ(f["found_by"], "rule") << f["path"];
    }
    // Every stored row names the rule too, not only the report and the screen.
    for (const auto& [id, row] : RowsById(p.file("log.s3"))) EXPECT_EQ(row.rule, "teva_reason_eval") << row.path;
    std::error_code ec;
    fs::remove_all(cwd, ec);
}

// Pages no rule settles go through the page check of their language; the finding names that
// check, not the PHP deobfuscation its finding type once stood for.
TEST(ReasonsAndJson, PageCheckFindingsNameTheirCheck) {
    ScanProgram p;
    p.Rules(kRules);
    // JSP, ASP and ASP.NET pages that pass request input to a command. No rule in kRules matches
    // them.
    p.Put("cmd.jsp", "<%@ page import=\"java.io.*\" %>\n<% String c = request.getParameter(\"c\");\n"
                     "Process pr = Runtime.getRuntime().exec(c); %>\n");
    p.Put("cmd.asp", "<%\nDim c\nc = Request.Form(\"c\")\nExecute(c)\n%>\n");
    p.Put("cmd.aspx", "<%@ Page Language=\"C#\" %>\n<script runat=\"server\">\nvoid Page_Load(object s, EventArgs e) {\n"
                      "  string c = Request.QueryString[\"c\"];\n  System.Diagnostics.Process.Start(\"cmd.exe\", c);\n}\n"
                      "</script>\n");
    std::string cwd = MakeTempDir("cwd");
    RunOutput r = p.Run("-b " + p.web() + " -j report.json", cwd);
    ASSERT_EQ(r.status, 1) << r.out;
    nlohmann::json doc = nlohmann::json::parse(ReadFile(cwd + "/report.json"));
    std::map<std::string, std::string> foundBy;
    // Findings keyed by file name only, since the three names differ.
    for (const auto& f : doc["findings"]) foundBy[fs::path(f["path"].get<std::string>()).filename()] = f["found_by"];
    EXPECT_EQ(foundBy["cmd.jsp"], "page check for JSP");
    EXPECT_EQ(foundBy["cmd.asp"], "page check for ASP");
    EXPECT_EQ(foundBy["cmd.aspx"], "page check for ASP.NET");
    // The trailing space in "ASP " keeps it from being satisfied by the ASP.NET line.
    for (const char* line : {"found by page check for JSP", "found by page check for ASP ", "found by page check for ASP.NET"})
        EXPECT_TRUE(r.Has(line)) << line << r.out;
    EXPECT_FALSE(r.Has("deobfuscat")) << r.out;
    std::error_code ec;
    fs::remove_all(cwd, ec);
}
