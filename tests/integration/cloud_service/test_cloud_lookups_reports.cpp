// Hash lookups (known-bad keys, one-shot report counts), the stored reports with their machine
// identifiers, the stats command, and secrets that never leave the data directory.
#include <chrono>
#include <string>
#include <thread>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

httplib::Result PostForm(httplib::Client client, const std::string& path, const std::string& body) {
    return client.Post(path.c_str(), body, "application/x-www-form-urlencoded");
}

std::string Base64(const std::string& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < text.size()) {
        unsigned v = (unsigned char)text[i] << 16 | (i + 1 < text.size() ? (unsigned char)text[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST_F(CloudServiceTest, BlackLookupAnswersOnlyKnownBadKeysAmongThoseAsked) {
    std::string bad = Md5Hex("lookup bad"), cleared = Md5Hex("lookup cleared");
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), bad, "malicious"}).status, 0);
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), cleared, "clean"}).status, 0);
    std::string unknown = HashKey(Md5Hex("never seen"));
    struct Case {
        std::string body, answer;
    } cases[] = {
        {"list=" + HashKey(bad), HashKey(bad)},
        {"list=" + unknown + "|" + HashKey(bad) + "|" + HashKey(cleared), HashKey(bad)},
        {"list=" + unknown + "%7C" + HashKey(bad), HashKey(bad)},  // percent-encoded separator
        {"list=" + unknown, ""},
        {"list=<script>" + unknown + "|" + HashKey(bad).substr(0, 31), ""},  // malformed keys never echoed
        {"list=", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto res = PostForm(Client(), "/backdoor/getblack/", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.answer) << c.body;
    }
}

// 300 keys make a body of about 10 KiB, past the HTTP library's own form limit: the service
// reads form bodies up to its documented 256 KiB and refuses what lies beyond.
TEST_F(CloudServiceTest, FormBodiesAreReadUpToTheDocumentedBound) {
    std::string bad = Md5Hex("lookup bad");
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), bad, "malicious"}).status, 0);
    std::string list;
    for (int i = 0; i < 299; ++i) list += HashKey(Md5Hex("unknown " + std::to_string(i))) + "%7C";
    list += HashKey(bad);
    auto res = PostForm(Client(), "/backdoor/getblack/", "list=" + list);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, HashKey(bad));
    // Past the bound, whether announced by its length or sent in chunks.
    std::string over = "list=" + std::string(256 * 1024, 'a');
    auto big = PostForm(Client(), "/backdoor/getblack/", over);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    size_t sent = 0;
    auto chunked = Client().Post(
        "/backdoor/getblack/",
        [&](size_t, httplib::DataSink& sink) {
            size_t piece = std::min<size_t>(16384, over.size() - sent);
            sink.write(over.data() + sent, piece);
            if ((sent += piece) == over.size()) sink.done();
            return true;
        },
        "application/x-www-form-urlencoded");
    if (chunked) {
        EXPECT_EQ(chunked->status, 413);
    }
}

// A report is proven by its code and counted once per machine: without the token nobody can
// add reports, and one machine naming many files (or coming from many addresses) counts once.
TEST_F(CloudServiceTest, OneShotCountsOnlyProvenReportsOncePerMachine) {
    std::string hash = Md5Hex("fragment host file");
    const std::string path = "/vesklog/uploaddelinfo";
    auto body = [&](const std::string& mid, const std::string& file) {
        return "hash=" + hash + "&filename=" + file + "&yaratype=5&yarastr=eval(x)&mid=" + mid;
    };
    std::string one = "linux-" + Md5Hex("machine one"), two = "linux-" + Md5Hex("machine two");
    std::string wrongToken = std::string(32, 'a') + "_";
    struct Case {
        std::string label, body;
        int status;
    } cases[] = {
        {"proven", Proven(m_token, path, body(one, "/var/www/a.php")), 200},
        {"same machine, other file", Proven(m_token, path, body(one, "/var/www/b.php")), 200},
        {"second machine", Proven(m_token, path, body(two, "/var/www/a.php")), 200},
        {"no code", body("linux-" + Md5Hex("forged 1"), "/x.php"), 403},
        {"code of another token", Proven(wrongToken, path, body("linux-" + Md5Hex("forged 2"), "/x.php")), 403},
        {"code of another route", Proven(m_token, "/backdoor/upload", body("linux-" + Md5Hex("forged 3"), "/x.php")),
         403},
        {"fields added after the code",
         Proven(m_token, path, body(one, "/x.php")) + "&mid=linux-" + Md5Hex("forged 4"), 403},
        {"proven without a machine", Proven(m_token, path, "hash=" + hash + "&filename=/x.php"), 400},
    };
    for (const Case& c : cases) {
        auto res = PostForm(Client(), path, c.body);
        ASSERT_TRUE(res) << c.label;
        EXPECT_EQ(res->status, c.status) << c.label;
    }
    auto count = Client().Get(("/backdoor/getblacktimes/hash/" + HashKey(hash)).c_str());
    ASSERT_TRUE(count);
    EXPECT_EQ(count->body, "2");
    auto none = Client().Get(("/backdoor/getblacktimes/hash/" + HashKey(Md5Hex("other"))).c_str());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body, "0");
    auto bad = Client().Get("/backdoor/getblacktimes/hash/NOT-A-KEY");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "");
}

TEST_F(CloudServiceTest, ReportsAreStoredPerMachineAndCounted) {
    std::string mid = "linux-" + Md5Hex("machine one");
    std::string hostText = "hostlist=www.example.org|shop.example.org&mid=" + mid.substr(0, 35) +
                           "&username=&homepage=&mac=02:00:00:00:00:01";
    std::string hash = Md5Hex("report content");
    struct Case {
        std::string path, body;
        int status;
    } cases[] = {
        // Base64 sent unencoded, so its "+" and "/" reach the form as they are.
        {"/log/uploadhostinfo", "info=" + Base64(hostText), 200},
        {"/vesklog/scanlog",
         "t=1&f=1&tm=12&a=300&s=2&uf=0&rf=0&yf=0&mf=1&cf=1&md=0&et=&yfs=0&sad=0&mid=" + mid, 200},
        {"/backdoor/upload", "hash=" + hash + "&filename=/var/www/x.php&discover_type=17&mid=" + mid, 200},
        {"/backdoor/upload/newupload",
         "hash=" + hash + "&filename=/var/www/it''s.php&discover_type=2&count=3&yara_type=4294967295&rulename=r&mid=" +
             mid,
         200},
        {"/log/uploadhostinfo", "info=%%%not base64", 400},
        {"/log/uploadhostinfo", "info=" + Base64("hostlist=a&mac=b"), 400},  // no machine identifier
        {"/backdoor/upload", "filename=/var/www/x.php&discover_type=17&mid=" + mid, 400},
        {"/backdoor/upload", "hash=" + hash + "&filename=/var/www/x.php&discover_type=17", 400},  // no machine
        {"/vesklog/scanlog", "t=1&f=1", 400},
    };
    for (const Case& c : cases) {
        auto res = PostForm(Client(), c.path, Proven(m_token, c.path, c.body));
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
        if (c.status >= 400) {
            EXPECT_EQ(res->body, "") << c.path;
        }
        // Unproven, the same report is refused whatever it holds.
        auto unproven = PostForm(Client(), c.path, c.body);
        ASSERT_TRUE(unproven);
        EXPECT_EQ(unproven->status, 403) << c.path;
    }
    std::string query = "&mid=" + mid + "&entver=Linux%20Version&type=fileupdfailed&err=514&errno=0";
    auto install = Client().Get(("/install.html?" + Proven(m_token, "/install.html", query)).c_str());
    ASSERT_TRUE(install);
    EXPECT_EQ(install->status, 200);
    auto forged = Client().Get(("/install.html?" + query).c_str());
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    CommandResult stats = RunTevacloud({"stats", "--data", Data()});
    ASSERT_EQ(stats.status, 0);
    EXPECT_NE(stats.out.find("machines=1\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("scans=1\n"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("findings=2\n"), std::string::npos) << stats.out;
}

// Scan summaries name the rule file and hash list the machine scanned with. A summary from an
// older scanner names neither and is stored all the same; a version it does not name, or one
// that is no MD5, leaves the stored one as it was.
TEST_F(CloudServiceTest, SummariesKeepTheMachinesVersions) {
    std::string mid = "linux-" + Md5Hex("versioned machine");
    std::string summary = "t=1&f=1&tm=3&a=10&s=0&uf=0&rf=0&yf=0&mf=0&cf=0&md=0&et=&yfs=0&sad=0&mid=" + mid;
    std::string rules = Md5Hex("rules one"), list = Md5Hex("list one"), newer = Md5Hex("rules two");
    struct Case {
        std::string extra, stored;
    } cases[] = {
        {"", "unknown|unknown"},
        {"&rulever=" + rules + "&listver=", rules + "|"},
        {"", rules + "|"},
        {"&rulever=" + newer + "&listver=" + list, newer + "|" + list},
        {"&rulever=NOT-A-VERSION&listver=" + std::string(40, 'a'), newer + "|" + list},
    };
    const std::string query = "SELECT COALESCE(rules_version,'unknown') || '|' || COALESCE(hashlist_version,'unknown')"
                              " FROM machines WHERE mid='" + mid + "'";
    for (const Case& c : cases) {
        auto res = PostForm(Client(), "/vesklog/scanlog", Proven(m_token, "/vesklog/scanlog", summary + c.extra));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << c.extra;
        EXPECT_EQ(DatabaseRows(query), std::vector<std::string>{c.stored}) << c.extra;
    }
    EXPECT_EQ(DatabaseRows("SELECT COUNT(*) FROM reports WHERE kind='scanlog' AND mid='" + mid + "'"),
              std::vector<std::string>{"5"});
}

// A database made before machines' versions, identities and findings were kept: the service adds
// them when it starts, the machines and their reports stay, the last scan comes from the reports,
// and the versions are unknown until a summary names them.
TEST_F(CloudServiceTest, AnEarlierDatabaseGainsTheMachinesVersions) {
    std::string mid = "linux-" + Md5Hex("machine from before");
    std::string summary = "t=1&f=1&tm=3&a=10&s=0&uf=0&rf=0&yf=0&mf=0&cf=0&md=0&et=&yfs=0&sad=0&mid=" + mid;
    auto post = [&](const std::string& body) {
        auto res = PostForm(Client(), "/vesklog/scanlog", Proven(m_token, "/vesklog/scanlog", body));
        return res ? res->status : -1;
    };
    ASSERT_EQ(post(summary), 200);
    StopServer();
    // Back to the schema of the release before.
    std::string dropped;
    for (const char* column : {"rules_version", "hashlist_version", "hostname", "os", "program", "scans", "last_scan",
                               "last_scan_fields"})
        dropped += std::string("ALTER TABLE machines DROP COLUMN ") + column + ";";
    ASSERT_TRUE(ChangeDatabase(dropped + "DROP TABLE findings; ALTER TABLE marks DROP COLUMN marked_by;"
                                         "DELETE FROM schema_version WHERE version>=3;"));
    ASSERT_EQ(DatabaseRows("SELECT MAX(version) FROM schema_version"), std::vector<std::string>{"2"});
    StartServer();
    EXPECT_EQ(DatabaseRows("SELECT MAX(version) FROM schema_version"), std::vector<std::string>{"5"});
    EXPECT_EQ(DatabaseRows("SELECT COUNT(*) FROM machines WHERE last_scan>0 AND last_scan_fields LIKE 't=1&%'"),
              std::vector<std::string>{"1"});
    const std::string query = "SELECT COALESCE(rules_version,'unknown') || '|' || COALESCE(hashlist_version,'unknown')"
                              " FROM machines WHERE mid='" + mid + "'";
    EXPECT_EQ(DatabaseRows(query), std::vector<std::string>{"unknown|unknown"});
    std::string rules = Md5Hex("rules"), list = Md5Hex("list");
    ASSERT_EQ(post(summary + "&rulever=" + rules + "&listver=" + list), 200);
    EXPECT_EQ(DatabaseRows(query), std::vector<std::string>{rules + "|" + list});
    EXPECT_EQ(DatabaseRows("SELECT COUNT(*) FROM reports WHERE kind='scanlog' AND mid='" + mid + "'"),
              std::vector<std::string>{"2"});
}

TEST_F(CloudServiceTest, SecretsAreNeverServedOrLogged) {
    for (const char* path : {"/token", "/keys/update.key", "/../token", "/data/token", "/cloud.db",
                             "/protectclient/info/?t=d&f=token"}) {
        auto res = Client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_GE(res->status, 400) << path;
        EXPECT_EQ(res->body.find(m_token.substr(0, 32)), std::string::npos) << path;
    }
    // A refused upload is logged without its access code; the token appears nowhere.
    auto res = Client().Post(("/index/uploadfile/tid/0123456789ABCDEF0123456789ABCDEF/vkey/" +
                              std::string(32, '0')).c_str(), "x", "application/zip");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // The service writes its line once the answer is sent: the client may read the answer first.
    for (int i = 0; i < 50 && ReadFile(Scratch() + "/server.err").find("403") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopServer();
    std::string log = ReadFile(Scratch() + "/server.err");
    EXPECT_NE(log.find("403"), std::string::npos) << log;
    EXPECT_EQ(log.find(m_token.substr(0, 32)), std::string::npos);
    EXPECT_EQ(log.find(std::string(32, '0')), std::string::npos);
}

}  // namespace
}  // namespace cloudtest
