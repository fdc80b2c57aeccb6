// Suspicious-file tasks and confirmed-file uploads: access codes, bounds, member names, the
// verdict markers, verdict reuse with operator marks, and state across a restart.
#include <string>

#include "cloud_fixture.h"
#include "support/shell_command.h"

namespace cloudtest {
namespace {

// True when part occurs anywhere in text; an empty part always counts as found, since find of an
// empty string returns position 0.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CloudServiceTest, TaskVerdictNamesOnlyMaliciousMembersAndSaysDoneWhenFinished) {
    // Three contents with different fates: only the evil sample may appear in the verdict, so a
    // merely suspicious match must not be reported as malicious, and plain text matches nothing.
    std::string evil = Sample(kEvilMarker, "a"), suspicious = Sample(kSuspiciousMarker, "b"), plain = "just text";
    std::string tid = NewTaskId();
    // A 200 here only means the archive was accepted for analysis, not judged yet, which is why
    // the verdict is fetched through WaitForVerdict.
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash({evil, suspicious, plain}))), 200);
    std::string verdict = WaitForVerdict(tid);
    EXPECT_TRUE(Contains(verdict, "\"done\"")) << verdict;
    // Members are named in the verdict by the MD5 of their content, so the expected entry is built
    // from Md5Hex of the sample rather than from a file name.
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(evil) + "\"")) << verdict;
    EXPECT_TRUE(Contains(verdict, "\"suggest\":\"")) << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex(suspicious))) << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex(plain))) << verdict;
    // A judged malicious content is known bad to the hash lookup from now on.
    auto res = Client().Post("/backdoor/getblack/", "list=" + HashKey(Md5Hex(evil)) + "|" + HashKey(Md5Hex(plain)),
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    // Both keys were asked, but the body holds only the evil one: the plain content was never
    // judged bad, so the verdict fed the lookup with malicious members alone.
    EXPECT_EQ(res->body, HashKey(Md5Hex(evil)));
}

TEST_F(CloudServiceTest, ScriptEncodedPageIsJudgedOnItsDecodedScript) {
    // The encoded block decodes to MCTF{SCRIPT_ENCODER}, which only the decoded-page rule knows.
    std::string encoded = "#@~^FAAAAA==\\;KoP?;IqhK|31;r92\"8VgYAAA==^#~@";
    std::string page = "<%@ LANGUAGE = VBScript.Encode %>\n<html><%" + encoded + "%></html>\n";
    // The same encoded block without the language directive must not be flagged, so the
    // decoded-page rule applies only when the page declares its encoding.
    std::string withoutDirective = "<html><%" + encoded + "%></html>\n";
    std::string tid = NewTaskId();
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash({page, withoutDirective}))), 200);
    std::string verdict = WaitForVerdict(tid);
    // The suggest value must follow the file entry directly, so a match by any other rule name
    // fails the test.
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(page) + "\",\"suggest\":\"test_decoded_asp__php_decode4\""))
        << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex(withoutDirective))) << verdict;
}

// The sandbox launcher beside the service can confine a run on this machine.
bool SandboxAvailable() {
    // Only the first word of the probe output counts: rfind at position 0 is a starts-with check,
    // and a missing launcher gives empty output, so the test is skipped instead.
    std::string kind = RunShellCommand(std::string(TEVA_DIST_DIR) + "/php --probe 2>/dev/null").out;
    return kind.rfind("bwrap", 0) == 0 || kind.rfind("namespaces", 0) == 0;
}

std::string ChrList(const std::string& text) {
    std::string list;
    // Joins each byte as a decimal number with commas, for example "AB" gives "65,66"; unsigned
    // char keeps bytes above 127 from turning negative.
    for (unsigned char c : text) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

TEST_F(CloudServiceTest, ObfuscatedPhpIsJudgedOnItsDeobfuscatedCode) {
    // base64 of: echo 'TEVA_TEST_EVIL_MARKER_7f3a';
    std::string hidden = "<?php $p = base64_decode('ZWNobyAnVEVWQV9URVNUX0VWSUxfTUFSS0VSXzdmM2EnOw=='); eval($p); ?>";
    // Same shape as hidden but harmless once decoded, so the verdict must tell the two apart by
    // their decoded content, not by the decode-and-eval pattern.
    std::string harmless = "<?php $p = base64_decode('ZWNobyAnaGVsbG8nOw=='); eval($p); ?>";
    // Guards the premise: the marker is absent from the source text, so any match can only come
    // from the decoded code.
    ASSERT_FALSE(Contains(hidden, kEvilMarker));
    std::string tid = NewTaskId();
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash({hidden, harmless}))), 200);
    std::string verdict = WaitForVerdict(tid);
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(hidden) + "\",\"suggest\":\"test_evil_payload__php_decode2\""))
        << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex(harmless))) << verdict;
}

TEST_F(CloudServiceTest, PhpThatOnlyShowsItselfWhenRunIsJudgedOnItsSandboxedOutput) {
    if (!SandboxAvailable()) GTEST_SKIP() << "no PHP sandbox can be set up on this machine";
    // A loop the static deobfuscator does not unwind: only running it reveals the payload.
    std::string built = "<?php $s = ''; foreach (array(" + ChrList(kEvilMarker) +
                        ") as $c) { $s .= chr($c); } echo $s; ?>";
    std::string tid = NewTaskId();
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash({built}))), 200);
    std::string verdict = WaitForVerdict(tid);
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(built) + "\",\"suggest\":\"test_evil_payload__php_decode3\""))
        << verdict;
}

TEST_F(CloudServiceTest, UploadsAndVerdictsWithoutTheRightAccessCodeAreRefused) {
    std::string tid = NewTaskId();
    std::string zip = MakeZip(Scratch(), ByHash({Sample(kEvilMarker, "c")}));
    std::string otherTid = NewTaskId();
    struct Case {
        std::string tid, code;
        int status;
    } cases[] = {
        {tid, AccessCode(m_token, otherTid), 403},                 // code of another task
        {tid, AccessCode("0123456789abcdef0123456789abcdef_", tid), 403},  // another token
        {tid, std::string(32, 'z'), 403},                          // not hex
        {tid, AccessCode(m_token, tid).substr(1), 403},            // short
        {"G" + tid.substr(1), AccessCode(m_token, "G" + tid.substr(1)), 400},  // not a task id
    };
    for (const Case& c : cases) {
        // Each refused case is checked on both the upload and the verdict route, with the same
        // status and an empty body on both.
        EXPECT_EQ(UploadArchive(c.tid, c.code, zip), c.status) << c.tid << " " << c.code;
        auto res = Client().Get(("/backdoor/get-scan-files/tid/" + c.tid + "/vkey/" + c.code).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, "");
    }
    // Nothing was stored for the refused task.
    auto res = Client().Get(("/backdoor/get-scan-files/tid/" + tid + "/vkey/" + AccessCode(m_token, tid)).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(CloudServiceTest, BadArchivesAreRefusedWithoutCreatingTheTask) {
    std::string good = Sample(kEvilMarker, "d");
    Members many;
    // Fifty-one members, one past the member count the service accepts, hence 413 rather than 400.
    for (int i = 0; i < 51; ++i) many.emplace_back(Md5Hex(std::to_string(i)), std::to_string(i));
    // 1048577 bytes is one byte over 1 MiB (1048576), the smallest member that breaks the size
    // bound.
    std::string huge(1048577, 'x');
    struct Case {
        const char* what;
        std::string zip;
        int status;
    } cases[] = {
        {"member not named by its hash", MakeZip(Scratch(), {{Md5Hex("other"), good}}), 400},
        {"member named by a path", MakeZip(Scratch(), {{"../../" + Md5Hex(good), good}}), 400},
        {"upper-case hash name", MakeZip(Scratch(), {{"A" + Md5Hex(good).substr(1), good}}), 400},
        {"51 members", MakeZip(Scratch(), many), 413},
        {"member over 1 MiB", MakeZip(Scratch(), {{Md5Hex(huge), huge}}), 413},
        {"not a zip archive", "PK\x03\x04 this is not really an archive", 400},
        {"empty archive", MakeZip(Scratch(), {}), 400},
    };
    for (const Case& c : cases) {
        // A fresh task id per case, so a refusal can never be masked by a 409 from an earlier
        // case, and the 404 afterwards proves that case alone created nothing.
        std::string tid = NewTaskId();
        std::string code = AccessCode(m_token, tid);
        EXPECT_EQ(UploadArchive(tid, code, c.zip), c.status) << c.what;
        auto res = Client().Get(("/backdoor/get-scan-files/tid/" + tid + "/vkey/" + code).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << c.what;
    }
}

TEST_F(CloudServiceTest, MalformedAndOversizedRequestBodiesGetA4xx) {
    std::string tid = NewTaskId();
    std::string path = "/index/uploadfile/tid/" + tid + "/vkey/" + AccessCode(m_token, tid);
    auto plain = Client().Post(path.c_str(), "not multipart", "application/zip");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);
    // Multipart, but the file sits under a field name the service does not read, so the body is
    // refused as malformed.
    httplib::MultipartFormDataItems wrongField{{"other", "x", "a.zip", "application/zip"}};
    auto wrong = Client().Post(path.c_str(), wrongField);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    // A report body over its bound is refused before it is read.
    auto big = Client().Post("/backdoor/upload", std::string(300 * 1024, 'a'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    // The same task id is taken once.
    std::string zip = MakeZip(Scratch(), ByHash({"first upload"}));
    // The same tid was refused twice above; those refusals did not take the id, so this first
    // valid upload still gets 200.
    EXPECT_EQ(UploadArchive(tid, AccessCode(m_token, tid), zip), 200);
    EXPECT_EQ(UploadArchive(tid, AccessCode(m_token, tid), zip), 409);
}

TEST_F(CloudServiceTest, UnfinishedTaskIsNotDoneAndIsAnalysedAfterARestart) {
    // Without analysis workers the task stays queued: its verdict must not say done.
    StopServer();
    // With zero workers nothing is analysed, so the pending answer below shows what a queued task
    // reports.
    StartServer({"--workers", "0"});
    std::string evil = Sample(kEvilMarker, "restart");
    std::string tid = NewTaskId();
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash({evil, "clean bytes"}))), 200);
    auto pending = Client().Get(("/backdoor/get-scan-files/tid/" + tid + "/vkey/" + AccessCode(m_token, tid)).c_str());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->status, 200);
    EXPECT_FALSE(Contains(pending->body, "done")) << pending->body;
    EXPECT_FALSE(Contains(pending->body, "\"file\"")) << pending->body;
    StopServer();
    // A default start brings workers back; the queued task must be picked up from the data
    // directory and finished.
    StartServer();
    std::string verdict = WaitForVerdict(tid);
    EXPECT_TRUE(Contains(verdict, "\"done\"")) << verdict;
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(evil) + "\"")) << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex("clean bytes"))) << verdict;
}

TEST_F(CloudServiceTest, OperatorMarksOverrideStoredVerdictsForTheSameContent) {
    std::string evil = Sample(kEvilMarker, "mark"), innocent = "looks innocent";
    std::string first = NewTaskId();
    ASSERT_EQ(UploadArchive(first, AccessCode(m_token, first), MakeZip(Scratch(), ByHash({evil, innocent}))), 200);
    ASSERT_TRUE(Contains(WaitForVerdict(first), Md5Hex(evil)));
    // The marks invert the earlier verdict: the evil content is declared clean, the innocent one
    // malicious.
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), Md5Hex(evil), "clean"}).status, 0);
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), Md5Hex(innocent), "malicious"}).status, 0);
    std::string again = NewTaskId();
    // The same two contents in a new task: the verdict must follow the operator marks, not the
    // stored verdict or a fresh rule match.
    ASSERT_EQ(UploadArchive(again, AccessCode(m_token, again), MakeZip(Scratch(), ByHash({evil, innocent}))), 200);
    std::string verdict = WaitForVerdict(again);
    EXPECT_TRUE(Contains(verdict, "\"done\"")) << verdict;
    EXPECT_FALSE(Contains(verdict, Md5Hex(evil))) << verdict;
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(innocent) + "\"")) << verdict;
    // The mark command refuses a key that is no MD5 and a verdict word other than clean or
    // malicious.
    EXPECT_NE(RunTevacloud({"mark", "--data", Data(), "NOTAHASH", "clean"}).status, 0);
    EXPECT_NE(RunTevacloud({"mark", "--data", Data(), Md5Hex(evil), "maybe"}).status, 0);
}

TEST_F(CloudServiceTest, ConfirmedFileUploadIsCheckedAgainstItsHashKey) {
    std::string content = Sample(kEvilMarker, "confirmed");
    std::string key = HashKey(Md5Hex(content));
    // A confirmed upload names its member by path, which task archives refuse; the upload id is
    // the hash key of the content's MD5.
    std::string zip = MakeZip(Scratch(), {{"/shell.php", content}});
    EXPECT_EQ(UploadArchive(key, AccessCode(m_token, key), zip), 200);
    // Same content again from another machine: accepted, one task.
    EXPECT_EQ(UploadArchive(key, AccessCode(m_token, key), zip), 200);
    std::string wrongKey = HashKey(Md5Hex("something else"));
    // The content's MD5 does not match this key, so the archive is refused as 400 even with a
    // valid code.
    EXPECT_EQ(UploadArchive(wrongKey, AccessCode(m_token, wrongKey), zip), 400);
    EXPECT_EQ(UploadArchive(key, AccessCode(m_token, wrongKey), zip), 403);
    // A second member puts the archive over what a confirmed upload takes, giving 413 as for
    // oversized task archives.
    EXPECT_EQ(UploadArchive(key, AccessCode(m_token, key), MakeZip(Scratch(), {{"/a", content}, {"/b", "x"}})), 413);
    std::string verdict = WaitForVerdict(key);
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(content) + "\"")) << verdict;
}

}  // namespace
}  // namespace cloudtest
