// The lookup and upload threads against a loopback stand-in for the service, where a test
// decides every answer: batches and their bodies, keys inside any text, settlement flags, the
// batching of queued records into tasks of at most 50, and polls of a verdict that never ends.
#include <gtest/gtest.h>
#include <yara.h>
#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "app/scan_config.h"
#include "cloud/cloud_settings.h"
#include "cloud/susp_file_upload.h"
#include "cloud/susp_hash_lookup.h"
#include "cloud_test_util.h"
#include "engine/registries.h"
#include "kolt/xthread.h"
#include "loopback_server.h"
#include "support/test_tempdir.h"

namespace {

// The content of record i's files, and its content hash.
std::string Content(int i) { return "<?php /* " + std::to_string(i) + " */"; }
std::string Hash(int i) { return std::string(md5(Content(i))); }

// The members of the archive inside a multipart upload request.
std::vector<std::string> ArchiveMembers(const std::string& request, const std::string& scratch) {
    const std::string marker = "Content-Type: application/zip\r\n\r\n";
    size_t start = request.find(marker);
    const size_t closing = 48;
    // An empty list is returned when there is no zip part, or when the request is too short to
    // hold both the marker and the 48 closing bytes, so the length taken below can never
    // underflow.
    if (start == std::string::npos || request.size() < start + marker.size() + closing) return {};
    start += marker.size();
    // zip_open reads from a path, so the archive bytes are first written to a scratch file.
    // Concurrent callers need distinct scratch names, which is why the batching test numbers them.
    // The last 48 bytes of the request are cut off as the multipart closing text.
    std::ofstream(scratch, std::ios::binary) << request.substr(start, request.size() - closing - start);
    std::vector<std::string> names;
    int err = 0;
    zip_t* z = zip_open(scratch.c_str(), ZIP_RDONLY, &err);
    // A body that is not a readable archive yields no names at all.
    if (!z) return names;
    // Names are collected in archive index order, so callers can take the first two as the ones
    // the service names.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.push_back(zip_get_name(z, i, 0));
    zip_close(z);
    return names;
}

// Each test gets a compiled one-rule set, a temporary program directory with a temp subdirectory,
// and zeroed shared counters. Upload archives land in temp/<task id>.zip, and the tests check
// those paths.
class CloudThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // yr_initialize here is paired with yr_finalize in TearDown, and the rules compiled below
        // are destroyed there too.
        yr_initialize();
        YR_COMPILER* compiler = nullptr;
        yr_compiler_create(&compiler);
        // One rule that only the deobfuscated code of a test file can match.
        yr_compiler_add_string(compiler,
                               "rule decoded_marker { meta: scan = 3 description = \"marker\" "
                               "strings: $a = \"decoded_marker_xyz\" condition: $a }",
                               nullptr);
        yr_compiler_get_rules(compiler, &rules);
        yr_compiler_destroy(compiler);
        SetCloudProgramDir(dir.path().c_str());
        // The upload thread writes its archives into this directory, and the tests later look for
        // temp/<tid>.zip in it.
        mkdir(dir.file("temp").c_str(), 0700);
        UseTestDatabase();
        cfg.bUpLoadFile = 1;
        cfg.nScanMode = 2;
        g_PhpDecodeOn = 0;
        // These counters are process-wide. Without this reset, one test's findings and failures
        // would leak into the next test's expectations.
        g_md5confirmed = g_cloudconfirmed = g_uploadfailcount = g_responsefailedcount = 0;
        CXCriticalSection lock(sg_semSuspFile);
        // g_responsefailedtasks is guarded by sg_semSuspFile, the same lock the polling test takes
        // to read it.
        g_responsefailedtasks.clear();
    }
    void TearDown() override {
        all_result_clear();
        // g_sLastSuspFile marks hashes already sent. Leaving it filled would make a later test's
        // records count as sent before.
        g_sLastSuspFile.clear();
        SetCloudProgramDir("");
        yr_rules_destroy(rules);
        yr_finalize();
    }

    void UseService(LoopbackServer& server) {
        // The service is configured through a real config file. The token text tok_ is what the
        // polling test later checks never reaches the log.
        std::ofstream(dir.file("pmx.conf")) << "[CloudScanner]\nCloudHost=" << server.host() << "\nAccessToken=tok_\n";
        CLOUD_SETTINGS s;
        LoadCloudSettings(dir.file("pmx.conf").c_str(), s);
        // A 5 ms poll interval keeps the test that polls 21 times short, while the 3 s timeouts
        // leave room for the loopback replies.
        s.nPollIntervalMs = 5;
        s.nRequestTimeoutMs = s.nUploadTimeoutMs = 3000;
        SetCloudSettings(s);
        ResetCloudHostFailures();
    }

    // A suspicious record with `files` files of the same content.
    susp_hash_info* AddRecord(int i, int files = 1) {
        CXCriticalSection lock(sg_semSuspHash);
        susp_hash_info* rec = nullptr;
        // The first file creates the record and later files only append their path, so
        // AddRecord(0, 3) yields one record with three paths. That is why the first test counts
        // five findings for 3 + 1 + 1 files.
        for (int f = 0; f < files; ++f) {
            // The test that swaps files relies on this naming, f<i>_<f>.php, to find record i's
            // first file.
            std::string path = dir.file("f" + std::to_string(i) + "_" + std::to_string(f) + ".php");
            std::ofstream(path) << Content(i);
            if (!rec)
                rec = susp_hash_add(Hash(i), MakeHashKey(Hash(i)), path, "eval(", "susp_rule", "desc");
            else
                rec->files.AddTail(path);
        }
        return rec;
    }

    void RunLookups(int threads) {
        // g_hashuploading is raised before the threads start, and the first test checks that the
        // lookup run lowers it again.
        g_scanrunning = false;
        g_hashuploading = true;
        // Every thread shares this one parameter block on the stack. That stays valid only because
        // all threads are joined before returning.
        SUSP_THREAD_PARAMS p{rules, &cfg};
        std::vector<THREAD> t(threads);
        for (auto& th : t) ASSERT_EQ(create_thread(&th, susp_hash_upload_thread, &p), 0);
        for (auto& th : t) thread_join(&th);
    }

    void RunUploads(int threads) {
        // The upload threads start with the lookup phase marked finished.
        g_hashuploading = false;
        std::vector<THREAD> t(threads);
        for (auto& th : t) ASSERT_EQ(create_thread(&th, susp_file_upload_thread, nullptr), 0);
        for (auto& th : t) thread_join(&th);
    }

    // The flag is read under sg_semSuspHash, the lock the threads hold while they change records.
    int Flag(susp_hash_info* rec) {
        CXCriticalSection lock(sg_semSuspHash);
        return rec->flag;
    }
    // The upload queue is counted under sg_semSuspFile, the lock that guards
    // g_toUploadSuspHashInfo.
    size_t Queued() {
        CXCriticalSection lock(sg_semSuspFile);
        return g_toUploadSuspHashInfo.GetSize();
    }

    TempDir dir;
    YR_RULES* rules = nullptr;
    BDSCAN_CFG cfg{};
};

}  // namespace

TEST(LookupBody, KeysJoinedBySeparators) {
    // Keys are joined with %7C, the percent-encoded '|', after a single "list=" prefix, with no
    // separator after the last key.
    EXPECT_EQ(BuildLookupBody({"k1"}), "list=k1");
    EXPECT_EQ(BuildLookupBody({"k1", "k2", "k3"}), "list=k1%7Ck2%7Ck3");
}

TEST_F(CloudThreads, KnownKeysAreConfirmedWhereverTheyOccurInTheAnswer) {
    // The answer mentions keys in JSON, in a list and inside an error text; one key is absent.
    std::string k0 = MakeHashKey(Hash(0)), k1 = MakeHashKey(Hash(1)), k2 = MakeHashKey(Hash(2));
    LoopbackServer server([&](const std::string&) {
        return LoopbackServer::Ok("{\"black\":[\"" + k0 + "\"]} " + k1 + "|zz error near " + k2 + ":");
    });
    UseService(server);
    susp_hash_info* r0 = AddRecord(0, 3);
    susp_hash_info* r1 = AddRecord(1);
    susp_hash_info* r2 = AddRecord(2);
    susp_hash_info* r3 = AddRecord(3);
    // With uploads disabled, the record the answer leaves out is settled instead of queued.
    cfg.bUpLoadFile = 0;
    RunLookups(1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);  // one request serves the whole batch
    EXPECT_EQ(RequestLine(requests[0]), "POST /backdoor/getblack/ HTTP/1.1");
    // The body lists every record's key in the order the records were added, the absent fourth key
    // included.
    EXPECT_EQ(RequestBody(requests[0]), "list=" + k0 + "%7C" + k1 + "%7C" + k2 + "%7C" + MakeHashKey(Hash(3)));
    EXPECT_EQ(Flag(r0), 1);
    EXPECT_EQ(Flag(r1), 1);
    EXPECT_EQ(Flag(r2), 1);
    EXPECT_EQ(Flag(r3), 3);  // uploads off
    // Five is the three files of r0 plus one each for r1 and r2. The absent r3 adds nothing.
    EXPECT_EQ(g_md5confirmed.load(), 5);  // one finding per file: three for the first content
    EXPECT_FALSE(g_hashuploading.load());
}

TEST_F(CloudThreads, ManyRecordsAreAskedAboutInBoundedBatches) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok(""); });
    UseService(server);
    // 2 × kMaxLookupBatchKeys + 5 records should need exactly three requests: two full batches and
    // one of five keys.
    const int records = 2 * kMaxLookupBatchKeys + 5;
    {
        CXCriticalSection lock(sg_semSuspHash);
        for (int i = 0; i < records; ++i) susp_hash_add(Hash(i), MakeHashKey(Hash(i)), "/nowhere.php", "", "r", "d");
    }
    cfg.bUpLoadFile = 0;
    RunLookups(1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    size_t asked = 0;
    for (const auto& r : requests) {
        std::string body = RequestBody(r);
        // No single lookup body may exceed 256 KiB.
        EXPECT_LE(body.size(), 256u * 1024);
        // This assumes 32-character keys. A body with n keys is 5 + 32n + 3(n − 1) = 35n + 2
        // bytes, so adding 3 after dropping the 5-byte prefix gives 35n. For two keys that is 72
        // bytes, and (72 − 5 + 3) / 35 = 2.
        asked += (body.size() - 5 + 3) / 35;
    }
    EXPECT_EQ(asked, static_cast<size_t>(records));
}

TEST_F(CloudThreads, DecodedPhpConfirmedByTheDeepRulesIsNotQueued) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("[]"); });
    UseService(server);
    // Two files of a content whose rules match only once the code is decoded.
    const std::string content = "<?php $a = base64_decode('ZGVjb2RlZF9tYXJrZXJfeHl6'); echo $a; ?>";
    const std::string hash = md5(content);
    susp_hash_info* hidden = nullptr;
    {
        CXCriticalSection lock(sg_semSuspHash);
        for (const char* name : {"h1.php", "h2.php"}) {
            std::ofstream(dir.file(name)) << content;
            if (!hidden)
                hidden = susp_hash_add(hash, MakeHashKey(hash), dir.file(name), "s", "susp_rule", "desc");
            else
                hidden->files.AddTail(dir.file(name));
        }
    }
    susp_hash_info* plain = AddRecord(1);
    // SetUp turns decoding off, so only this test takes the deep path.
    g_PhpDecodeOn = 1;
    // SetUp does not reset this counter, so it is zeroed here before the run.
    g_yaraconfirmed = 0;
    RunLookups(1);
    EXPECT_EQ(Flag(hidden), 4);
    // The deep handler counts its match; the lookup thread counts one finding per file.
    EXPECT_EQ(g_yaraconfirmed.load(), 3);
    {
        CXCriticalSection lock(sg_semSuspHash);
        // 3 is the scan value in the compiled rule's meta, and rfind(…, 0) == 0 checks that the
        // rule name begins with decoded_marker.
        EXPECT_EQ(hidden->yaratype, 3);
        EXPECT_EQ(hidden->rulename.rfind("decoded_marker", 0), 0u) << hidden->rulename;
    }
    EXPECT_EQ(Flag(plain), 0);
    // Only the plain record is queued. The record confirmed by decoding stays out of the upload
    // queue.
    ASSERT_EQ(Queued(), 1u);
}

TEST_F(CloudThreads, UnansweredEntriesAreQueuedUnlessSentBefore) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("[]"); });
    UseService(server);
    susp_hash_info* sent = AddRecord(0);
    susp_hash_info* fresh = AddRecord(1);
    // Hash 0 now counts as sent before, so its record is settled with flag 3 rather than queued.
    g_sLastSuspFile.insert(Hash(0));
    // Three lookup threads still queue the fresh record exactly once.
    RunLookups(3);
    EXPECT_EQ(Flag(sent), 3);
    EXPECT_EQ(Flag(fresh), 0);
    ASSERT_EQ(Queued(), 1u);
    CXCriticalSection lock(sg_semSuspFile);
    EXPECT_EQ(g_toUploadSuspHashInfo.GetAt(0), fresh);
}

TEST_F(CloudThreads, QueuedRecordsGoOutInTasksOfAtMostFifty) {
    // Several upload threads may send at once, so the task map and the scratch counter are guarded
    // here.
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> tasks;  // task id -> members
    int scratch = 0;
    LoopbackServer server([&](const std::string& r) {
        std::string line = RequestLine(r);
        std::lock_guard<std::mutex> g(lock);
        if (line.rfind("POST /index/uploadfile/tid/", 0) == 0) {
            // "POST /index/uploadfile/tid/" is 27 characters long, and the 32 characters after it
            // are the task id.
            std::string tid = line.substr(27, 32);
            tasks[tid] = ArchiveMembers(r, dir.file("scratch" + std::to_string(scratch++)));
            return LoopbackServer::Ok("{\"state\":1}");
        }
        if (line.rfind("GET /backdoor/get-scan-files/tid/", 0) == 0) {
            // "GET /backdoor/get-scan-files/tid/" is 33 characters long, so the same 32-character
            // id follows it.
            std::string tid = line.substr(33, 32);
            // The service names the first two members of every task.
            const auto& m = tasks[tid];
            // at() throws for a task with fewer than two members. Every task here holds at least
            // 20.
            return LoopbackServer::Ok("{\"files\":[{\"file\":\"" + m.at(0) + "\",\"suggest\":\"x\"},{\"file\":\"" +
                                      m.at(1) + "\",\"suggest\":\"y\"}],\"state\":\"done\"}");
        }
        // Any other request gets a 404, so unexpected paths show up as failures rather than as
        // answers.
        return LoopbackServer::Ok("", "404 Not Found");
    });
    UseService(server);
    std::vector<susp_hash_info*> recs;
    // The 120 records go straight onto the upload queue, with no lookup run first.
    for (int i = 0; i < 120; ++i) {
        recs.push_back(AddRecord(i));
        CXCriticalSection l(sg_semSuspFile);
        g_toUploadSuspHashInfo.Add(recs.back());
    }
    RunUploads(3);
    std::multiset<size_t> sizes;
    std::set<std::string> confirmed;
    for (const auto& [tid, members] : tasks) {
        // Task ids must be uppercase hexadecimal.
        EXPECT_EQ(tid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << tid;
        sizes.insert(members.size());
        confirmed.insert(members.at(0));
        confirmed.insert(members.at(1));
        // Archive members are named by their 32-character content hash, which lets the flags below
        // be matched through Hash(i).
        for (const auto& m : members) EXPECT_EQ(m.size(), 32u);
    }
    // 120 records split as 50 + 50 + 20, in whatever order the threads finish.
    EXPECT_EQ(sizes, (std::multiset<size_t>{20, 50, 50}));
    for (int i = 0; i < 120; ++i) EXPECT_EQ(Flag(recs[i]), confirmed.count(Hash(i)) ? 2 : 3) << i;
    // Two named members in each of three tasks make six cloud confirmations.
    EXPECT_EQ(g_cloudconfirmed.load(), 6);
    EXPECT_EQ(g_uploadfailcount.load(), 0);
    EXPECT_EQ(g_responsefailedcount.load(), 0);
    // Settled tasks leave no archive behind.
    for (const auto& [tid, members] : tasks) EXPECT_FALSE(std::ifstream(dir.file("temp/" + tid + ".zip")).good());
}

// Between the scan and the upload a file may be swapped: for other content, for a link to a file
// the attacker cannot read, or for a FIFO. Only the content that was scanned is ever packed.
TEST_F(CloudThreads, UploadsPackOnlyTheContentThatWasScanned) {
    std::vector<std::string> members;
    LoopbackServer server([&](const std::string& r) {
        if (RequestLine(r).rfind("POST /index/uploadfile/tid/", 0) == 0) {
            members = ArchiveMembers(r, dir.file("scratch"));
            return LoopbackServer::Ok("{\"state\":1}");
        }
        return LoopbackServer::Ok("{\"state\":\"done\"}");
    });
    UseService(server);
    // The link target holds exactly record 2's scanned content, so matching content alone must not
    // be enough to get it packed.
    std::ofstream(dir.file("secret")) << Content(2);  // the scanned content, behind a link
    std::vector<susp_hash_info*> recs;
    for (int i = 0; i < 4; ++i) recs.push_back(AddRecord(i));
    // Of the four records, only f0_0.php is left as scanned. f1 gets new content, f2 becomes a
    // symlink and f3 becomes a FIFO.
    std::string swapped = dir.file("f1_0.php"), linked = dir.file("f2_0.php"), fifo = dir.file("f3_0.php");
    std::ofstream(swapped) << "<?php /* other content */";
    unlink(linked.c_str());
    ASSERT_EQ(symlink(dir.file("secret").c_str(), linked.c_str()), 0);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (susp_hash_info* rec : recs) {
        CXCriticalSection l(sg_semSuspFile);
        g_toUploadSuspHashInfo.Add(rec);
    }
    RunUploads(1);
    EXPECT_EQ(members, std::vector<std::string>{Hash(0)});
}

TEST_F(CloudThreads, AVerdictWithoutDoneIsPolledTwentyOneTimes) {
    // The server thread counts while the test thread reads, hence the atomic counter.
    std::atomic<int> polls{0};
    LoopbackServer server([&](const std::string& r) {
        if (RequestLine(r).rfind("GET /backdoor/get-scan-files/", 0) == 0) {
            ++polls;
            // The state is never "done", so the upload thread keeps polling until it gives up.
            return LoopbackServer::Ok("{\"file\":\"" + Hash(0) + "\",\"state\":\"running\"}");
        }
        return LoopbackServer::Ok("{\"state\":1}");
    });
    UseService(server);
    susp_hash_info* rec = AddRecord(0);
    {
        CXCriticalSection l(sg_semSuspFile);
        g_toUploadSuspHashInfo.Add(rec);
    }
    LogCapture log;
    RunUploads(1);
    EXPECT_EQ(polls.load(), 21);
    // A task that never settles leaves its record's flag at 0.
    EXPECT_EQ(Flag(rec), 0);
    EXPECT_EQ(g_responsefailedcount.load(), 1);
    CXString tasks;
    {
        CXCriticalSection l(sg_semSuspFile);
        tasks = g_responsefailedtasks;
    }
    // The failed-task list holds the one 32-character task id.
    ASSERT_EQ(tasks.size(), 32u);
    EXPECT_TRUE(std::ifstream(dir.file("temp/" + tasks + ".zip")).good());  // kept for a later look
    std::string text = log.text();
    EXPECT_NE(text.find("get upload file result failed"), std::string::npos);
    // The logged verdict URL carries the access code, never the token.
    EXPECT_NE(text.find("request url:/backdoor/get-scan-files/tid/" + std::string(tasks) + "/vkey/"), std::string::npos);
    // tok_ is the token written into pmx.conf by UseService.
    EXPECT_EQ(text.find("tok_"), std::string::npos);
}

TEST_F(CloudThreads, VerdictMarkers) {
    struct Case {
        std::string body;
        std::set<CXString> names;
        bool done;
    } cases[] = {
        {"{\"file\":\"a\",\"suggest\":\"s1\"},{\"file\":\"b\",\"suggest\":\"s2\"},\"done\"", {"a", "b"}, true},
        {"\"file\":\"a\" no end marker", {}, false},  // a marker at the first byte does not count
        {"{\"file\":\"a\",\"suggest\":\"has \\\"file\\\":\\\"x\"} \"done\"", {"a"}, true},
        {"{\"files\":[]}", {}, false},
        {"\"done\"", {}, false},
    };
    for (const auto& c : cases) {
        std::set<CXString> names;
        // ParseVerdict reports whether the answer is settled and collects the file names it finds.
        // Both must match each case.
        EXPECT_EQ(ParseVerdict(c.body, names), c.done) << c.body;
        EXPECT_EQ(names, c.names) << c.body;
    }
}

TEST_F(CloudThreads, OfflineSettlesWithoutRequestsOrWaiting) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("x"); });
    // Only ServerHost and ServerPort point at the listener, both here and in the config file.
    CLOUD_SETTINGS s;  // no CloudHost
    s.strServerHost = "127.0.0.1";
    s.nServerPort = server.port();
    SetCloudSettings(s);
    std::ofstream(dir.file("pmx.conf")) << "[CloudScanner]\nServerHost=127.0.0.1\nServerPort=" << server.port() << "\n";
    for (int i = 0; i < 60; ++i) AddRecord(i);
    RunLookups(3);
    // With no cloud host, every record is left unanswered and all 60 are queued.
    EXPECT_EQ(Queued(), 60u);
    RunUploads(3);
    // Zero connections shows that neither the lookup threads nor the upload threads opened a
    // socket.
    EXPECT_EQ(server.connections(), 0);
    // Each of the 60 queued records is counted as one failed upload.
    EXPECT_EQ(g_uploadfailcount.load(), 60);
}
