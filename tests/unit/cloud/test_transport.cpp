// The socket and libcurl requests against a loopback listener: exact request bytes, response
// framing, time limits, offline mode and the memory of hosts that did not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "cloud/http_response.h"
#include "cloud/socket_http.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"
#include "cloud_test_util.h"
#include "loopback_server.h"
#include "support/test_tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short limits so the tests of silent servers stay quick; the cloud host is set per test.
void UseLimits(const std::string& cloudHost, unsigned requestMs = 2000) {
    // Starts from a fresh CLOUD_SETTINGS, so every field not set here keeps its default. A failed
    // host stays remembered for 60 s, longer than any test here. Clearing the remembered failures
    // first means a host that failed in an earlier test does not make this test's requests fail at
    // once.
    CLOUD_SETTINGS s;
    s.strCloudHost = cloudHost;
    s.nConnectTimeoutMs = 1000;
    s.nRequestTimeoutMs = requestMs;
    s.nUploadTimeoutMs = requestMs;
    s.nDownloadTimeoutMs = requestMs;
    s.nRetryAfterMs = 60000;
    SetCloudSettings(s);
    ResetCloudHostFailures();
}

// Elapsed time in seconds as a double, taken from the steady clock so wall-clock changes cannot
// skew it; 400 ms reads as 0.4.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

// The request bytes are compared literally, header spelling and order included. Content-length 8
// is the size of "list=abc".
TEST(SocketHttp, PostSendsExactBytesAndReturnsBody) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("known-body"); });
    UseLimits(server.host());
    CXString body = PostInternetData(server.host().c_str(), "/backdoor/getblack/", "list=abc");
    EXPECT_EQ(body, "known-body");
    // Exactly one request arrived, so a good reply is not followed by a second try.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "POST /backdoor/getblack/ HTTP/1.1\r\nHost: " + server.host() +
                  "\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: 8\r\n\r\nlist=abc");
}

// A GET carries no body and no length header. The request ends with the blank line after Host.
TEST(SocketHttp, GetSendsExactBytes) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("7"); });
    UseLimits(server.host());
    EXPECT_EQ(GetInternetData(server.host().c_str(), "/backdoor/getblacktimes/hash/k1"), "7");
    ASSERT_EQ(server.requests().size(), 1u);
    // The path, including the key segment, is sent unchanged in the request line.
    EXPECT_EQ(server.requests()[0], "GET /backdoor/getblacktimes/hash/k1 HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n");
}

// Each case gets its own server and is read through GetInternetData, so framing, size and status
// are judged on the socket path end to end.
TEST(SocketHttp, ResponseFraming) {
    // Large enough that, as the case name says, the reply cannot arrive in one receive.
    const std::string big(70000, 'x');
    // name labels a failure, reply is the raw bytes the server sends, and body is what the caller
    // must get back.
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nabc", ""},
        {"exactly 4096 bytes",
         [] {
             // The head without any header is 19 bytes, so the body fills the reply up to exactly
             // 4096 bytes (4077 'y'). With no length, the body runs until the close.
             std::string head = "HTTP/1.1 200 OK\r\n\r\n";
             return head + std::string(4096 - head.size(), 'y');
         }(),
         std::string(4096 - 19, 'y')},
        {"beyond one receive", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + big, big},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
        {"cut at NUL", std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd", 43), "ab"},
        {"error status", "HTTP/1.1 500 Internal\r\nContent-Length: 4\r\n\r\noops", "oops"},
    };
    // A fresh server per case, and UseLimits clears remembered failures, so one case's outcome
    // cannot affect the next.
    for (const auto& c : cases) {
        // Reply with only the raw string: the server sends these bytes as given, without adding a
        // status line or headers.
        LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{c.reply}; });
        UseLimits(server.host());
        EXPECT_EQ(std::string(GetInternetData(server.host().c_str(), "/")), c.body) << c.name;
    }
}

// Every reply read one byte at a time gives what it gives read at once, and is whole exactly
// when its framing says so.
TEST(HttpResponseParser, PiecesGiveTheSameBodyAsTheWhole) {
    // reply is fed to a parser, body is the expected decoded body, and complete is whether the
    // framing says the reply is whole.
    struct Case {
        const char* name;
        std::string reply, body;
        bool complete;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", true},
        {"length not reached", "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nhello", "hello", false},
        {"no framing", "HTTP/1.1 200 OK\r\n\r\nuntil close", "until close", false},
        {"no body allowed", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
         "abc0123456789", true},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "ab", false},
        {"chunk size missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n", "ab", true},
        {"size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '1'), "",
         true},
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nabc", "", false},
        // Found by fuzzing: a size line must not borrow digits from the lines after it, and bytes
        // after a whole reply are kept whether they came in its last piece or later.
        {"empty size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n\r\nabc\r\n", "a", true},
        {"bytes past the length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", "abcd", true},
    };
    // The same reply goes to one parser in a single Feed and to another one byte per Feed. Every
    // split point is then crossed, and both must agree on body and completeness.
    for (const Case& c : cases) {
        CHttpResponseParser whole, bytes;
        whole.Feed(c.reply.data(), c.reply.size());
        // Feeding a single byte at a time can cut a header, a size line or a chunk at any
        // position.
        for (char ch : c.reply) bytes.Feed(&ch, 1);
        EXPECT_EQ(whole.Body(), c.body) << c.name;
        EXPECT_EQ(bytes.Body(), c.body) << c.name;
        EXPECT_EQ(whole.Complete(), c.complete) << c.name;
        EXPECT_EQ(bytes.Complete(), c.complete) << c.name;
    }
}

// A service that never stops sending tiny chunks: the request ends at its deadline, while the
// service is still sending (it gives up by itself only after 30 seconds). Read from the start
// after every receive, the chunks kept the caller busy far beyond its deadline.
TEST(SocketHttp, EndlessTinyChunksEndAtTheDeadline) {
    // A raw listener instead of LoopbackServer, because the service must keep writing after the
    // caller stops reading. The address is zeroed, so port 0 lets the kernel choose; getsockname
    // reads the chosen port back.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // Set by the service thread when a send fails, which happens once the caller has closed its
    // end.
    std::atomic<bool> callerLeft{false};
    std::thread service([&] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char request[4096];
        // One receive is enough; the request content is not checked here.
        recv(fd, request, sizeof(request), 0);
        std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // Caps the service at 30 s, so the test ends even if the caller never leaves.
        auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < giveUp) {
            // Each 6-byte send is a whole chunk of one byte. MSG_NOSIGNAL makes a closed peer
            // return an error instead of raising SIGPIPE and ending the test process.
            if (send(fd, "1\r\nx\r\n", 6, MSG_NOSIGNAL) < 0) {
                callerLeft = true;
                break;
            }
        }
        close(fd);
    });
    std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // A 1000 ms limit for the request, far below the service's own 30 s cap.
    UseLimits(host, 1000);
    CXString body = GetInternetData(host.c_str(), "/");
    // Returns when a send fails or when the 30 s cap passes, whichever comes first.
    service.join();
    close(listener);
    // True only if the caller closed the connection while the service was still sending, that is,
    // before the 30 s cap.
    EXPECT_TRUE(callerLeft);
    EXPECT_EQ(body, "");  // a reply cut by the deadline is no answer
}

TEST(SocketHttp, KeepAliveServerDoesNotHoldTheCaller) {
    // The server answers with a length and keeps the connection open: the body is complete, so
    // the caller must not wait for the close (its limit is far longer than the check below).
    LoopbackServer server([](const std::string&) {
        // hold keeps the connection open after the reply, so only the Content-Length can tell the
        // caller that the body is done.
        auto r = LoopbackServer::Ok("done");
        r.hold = true;
        return r;
    });
    UseLimits(server.host(), 8000);
    auto start = Clock::now();
    EXPECT_EQ(GetInternetData(server.host().c_str(), "/"), "done");
    // 6 s is below the 8 s request limit. Passing shows the caller stopped on the length rather
    // than at its deadline.
    EXPECT_LT(Seconds(start), 6.0);
}

TEST(SocketHttp, SilentServerCostsOneTimeLimitThenIsLeftAlone) {
    // An empty reply that is held open: the server accepts the connection but never answers.
    LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{"", true}; });
    UseLimits(server.host(), 400);
    auto start = Clock::now();
    EXPECT_EQ(PostInternetData(server.host().c_str(), "/vesklog/scanlog", "t=1"), "");
    double first = Seconds(start);
    // At least 0.35 s shows the 400 ms limit was actually waited, with some tolerance for timer
    // granularity; under 5 s shows it did not hang.
    EXPECT_GE(first, 0.35);
    EXPECT_LT(first, 5.0);
    // Every further request to that host fails at once, without a connection.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(GetInternetData(server.host().c_str(), "/"), "");
    // One connection over 21 requests: after the first timeout the host is suspended and no
    // further connection is opened.
    EXPECT_EQ(server.connections(), 1);
    // Clears the suspension, which lasts 60 s under UseLimits, so it cannot reach later tests.
    ResetCloudHostFailures();
}

TEST(SocketHttp, RefusedAndOfflineSendNothing) {
    unsigned deadPort;
    {
        // The server is destroyed at the end of this block, so its port is left with nothing
        // listening and connections to it are refused.
        LoopbackServer server([](const std::string&) { return LoopbackServer::Ok(""); });
        deadPort = server.port();
    }
    // An empty cloud host is offline mode; requests with an empty host return an empty body.
    UseLimits("");
    EXPECT_EQ(PostInternetData("", "/backdoor/upload", "a=1"), "");
    EXPECT_EQ(GetInternetData("", "/"), "");
    std::string dead = "127.0.0.1:" + std::to_string(deadPort);
    EXPECT_EQ(GetInternetData(dead.c_str(), "/"), "");
    // A refused connection marks the host as suspended for that host and port.
    EXPECT_TRUE(IsCloudHostSuspended("127.0.0.1", deadPort));
    ResetCloudHostFailures();
}

namespace {

// Written in binary mode, so NUL bytes and line ends in the content are kept as they are.
std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& content) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The multipart part header for a file. The filename goes in as given, so callers pass the form
// the upload is expected to send.
std::string PartHeader(const std::string& filename) {
    return "-----------------------------2158824364557\r\nContent-Disposition: form-data; name=\"fileToUpload\"; "
           "filename=\"" + filename + "\"\r\nContent-Type: application/zip\r\n\r\n";
}

// The exact request head of an upload. length must cover the part header, the file bytes and the
// closing delimiter.
std::string UploadHead(const std::string& host, const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; rv:31.0) Gecko/20100101 Firefox/31.0\r\n"
           "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\nAccept-Encoding: gzip, deflate\r\n"
           "Connection: keep-alive\r\nContent-Type: multipart/form-data; boundary=---------------------------2158824364557\r\n"
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The closing delimiter after the file bytes; its 48 bytes are checked in the upload test.
const std::string kClosing = "\r\n-----------------------------2158824364557--\r\n";

}  // namespace

TEST(SocketHttp, UploadSendsHeaderPartFileAndDelimiter) {
    TempDir dir;
    // A NUL in the middle of the file shows the upload sends it as bytes rather than as a C
    // string.
    std::string content(10000, 'z');
    content[5000] = '\0';
    std::string path = WriteFile(dir, "task.zip", content);
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("{\"state\":1}"); });
    UseLimits(server.host());
    LogCapture log;
    // Host and port are given separately here; the server's port is passed explicitly.
    EXPECT_TRUE(InternetUploadFile("127.0.0.1", "/index/uploadfile/tid/T1/vkey/abc", path.c_str(), server.port()));
    ASSERT_EQ(server.requests().size(), 1u);
    // The part header names the file by its full path, as passed to InternetUploadFile.
    std::string part = PartHeader(path);
    EXPECT_EQ(kClosing.size(), 48u);
    EXPECT_EQ(server.requests()[0], UploadHead("127.0.0.1", "/index/uploadfile/tid/T1/vkey/abc",
                                               content.size() + kClosing.size() + part.size()) +
                                        part + content + kClosing);
    EXPECT_NE(log.text().find(path + " upload OK"), std::string::npos);
}

TEST(SocketHttp, UploadOfEmptyFileAndEscapedName) {
    TempDir dir;
    // The file name holds a quote, CR and LF. The expected part header has them percent-escaped,
    // so the name cannot end the quoted value or start a new header line.
    std::string path = WriteFile(dir, "a\"b\r\nX-Evil: 1", "");
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("no state", "500 Internal Server Error"); });
    UseLimits(server.host());
    LogCapture log;
    // Although 80 is passed, the request arrives at the loopback server, whose host string carries
    // its own port. With a 500 reply the call still returns TRUE.
    EXPECT_TRUE(InternetUploadFile(server.host().c_str(), "/up", path.c_str(), 80));
    ASSERT_EQ(server.requests().size(), 1u);
    std::string escaped = dir.path() + "/a%22b%0D%0AX-Evil: 1";
    std::string part = PartHeader(escaped);
    // An empty file: the length is just the part header plus the closing delimiter.
    EXPECT_EQ(server.requests()[0], UploadHead(server.host(), "/up", kClosing.size() + part.size()) + part + kClosing);
    // The trace names the file with its control characters escaped.
    EXPECT_NE(log.text().find(EscapeControls(path) + "upload not get 200"), std::string::npos) << log.text();
}

// Every case returns TRUE; only the logged line differs with the reply.
TEST(SocketHttp, UploadReplyMarkers) {
    TempDir dir;
    std::string path = WriteFile(dir, "f.zip", "PK");
    struct Case {
        std::string reply;
        // The text expected in the log right after the file path.
        const char* logged;  // nullptr: neither marker line is logged
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"state\":1}", " upload OK"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"state\":0}", nullptr},
        // 104 bytes, judged by content like any other reply
        {"HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n{\"state\":1" + std::string(54, ' ') + "}", " upload OK"},
        {"", " recv uploadinfo Connection Closed."},
    };
    // The padded reply is 104 bytes; a state of 1 is still found inside it and logged as OK.
    EXPECT_EQ(cases[2].reply.size(), 104u);
    for (const auto& c : cases) {
        LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{c.reply}; });
        UseLimits(server.host());
        LogCapture log;
        EXPECT_TRUE(InternetUploadFile("127.0.0.1", "/up", path.c_str(), server.port()));
        std::string text = log.text();
        // When no marker is expected, neither the OK line nor the not-200 line may appear.
        if (c.logged) {
            EXPECT_NE(text.find(path + c.logged), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("upload OK"), std::string::npos) << text;
            EXPECT_EQ(text.find("not get 200"), std::string::npos) << text;
        }
    }
}

TEST(SocketHttp, UploadFailuresBeforeSending) {
    TempDir dir;
    // Port 1 on loopback normally has no listener, so the connection in the second call is
    // refused.
    UseLimits("127.0.0.1:1");
    LogCapture log;
    // A missing file fails before any connection is tried.
    EXPECT_FALSE(InternetUploadFile("127.0.0.1", "/up", dir.file("missing.zip").c_str(), 80));
    EXPECT_NE(log.text().find("open file failed"), std::string::npos);
    std::string path = WriteFile(dir, "f.zip", "PK");
    EXPECT_FALSE(InternetUploadFile("127.0.0.1", "/up", path.c_str(), 1));
    EXPECT_NE(log.text().find("connet server failed"), std::string::npos);
    // The refused connection leaves the host remembered, so it is cleared here.
    ResetCloudHostFailures();
}

TEST(HttpHelper, GetTextReturnsAnyStatusPage) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("<h1>Not Found</h1>", "404 Not Found"); });
    UseLimits(server.host());
    CHttpHelper::HTTP_HELPER_IN in;
    // CloudRequest builds the request for the path on the configured cloud host; the test asserts
    // it succeeds.
    ASSERT_TRUE(CHttpHelper::CloudRequest("/protectclient/info/?t=v&f=4", in));
    std::string text = "unchanged";
    // GetText returns the page whatever its status: a 404 body is still text.
    EXPECT_TRUE(CHttpHelper::GetText(in, text));
    EXPECT_EQ(text, "<h1>Not Found</h1>");
    ASSERT_EQ(server.requests().size(), 1u);
    // rfind at position 0 tests that the request starts with this GET line.
    EXPECT_EQ(server.requests()[0].rfind("GET /protectclient/info/?t=v&f=4 HTTP/1.1\r\n", 0), 0u);

    // With POST set, GetText returns false, and the unchanged request count shows nothing was
    // sent.
    in.method = CHttpHelper::HTTP_Post;
    EXPECT_FALSE(CHttpHelper::GetText(in, text));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpHelper, DownloadWritesTheWholeBody) {
    // 300000 bytes, so the body has to be written to the file over many reads.
    std::string payload(300000, 'q');
    LoopbackServer server([&](const std::string&) { return LoopbackServer::Ok(payload); });
    UseLimits(server.host());
    TempDir dir;
    CHttpHelper::HTTP_HELPER_IN in;
    ASSERT_TRUE(CHttpHelper::CloudRequest("/quorvel_online.conf", in));
    size_t size = 0;
    // size receives the number of bytes written; it is checked against the payload size.
    EXPECT_TRUE(CHttpHelper::DownLoadFile(in, dir.file("out").c_str(), &size));
    EXPECT_EQ(size, payload.size());
    std::ifstream f(dir.file("out"), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), payload);
}

TEST(HttpHelper, DownloadFailures) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Ok("x"); });
    UseLimits(server.host());
    TempDir dir;
    CHttpHelper::HTTP_HELPER_IN in;
    ASSERT_TRUE(CHttpHelper::CloudRequest("/f", in));
    // A directory that does not exist: no request at all.
    EXPECT_FALSE(CHttpHelper::DownLoadFile(in, dir.file("no/such/dir/f").c_str(), nullptr));
    EXPECT_EQ(server.connections(), 0);

    // A stalled transfer ends at the time limit and leaves no partial file behind.
    LoopbackServer stalled([](const std::string&) {
        // Promises 100 bytes, sends 7 and holds the connection, so the transfer can end only at
        // the 500 ms limit.
        return LoopbackServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true};
    });
    UseLimits(stalled.host(), 500);
    ASSERT_TRUE(CHttpHelper::CloudRequest("/f", in));
    EXPECT_FALSE(CHttpHelper::DownLoadFile(in, dir.file("partial").c_str(), nullptr));
    // After the failed download no file remains at the target path.
    EXPECT_FALSE(std::ifstream(dir.file("partial")).good());

    UseLimits("");
    // With an empty cloud host, CloudRequest fails.
    EXPECT_FALSE(CHttpHelper::CloudRequest("/f", in));
    ResetCloudHostFailures();
}

TEST(CloudSettings, HostsAndDefaultsFromTheSettingsFile) {
    TempDir dir;
    // Only CloudHost, AccessToken and RequestTimeout are set. The other hosts, the upload path and
    // the connect limit must come from CloudHost or from defaults.
    std::string conf = WriteFile(dir, "pmx.conf",
                                 "[CloudScanner]\nCloudHost=127.0.0.1:8123\nAccessToken=0123456789abcdef0123456789abcdef_\n"
                                 "RequestTimeout=3\n");
    CLOUD_SETTINGS s;
    ASSERT_TRUE(LoadCloudSettings(conf.c_str(), s));
    EXPECT_EQ(s.strCloudHost, "127.0.0.1:8123");
    // The file host and the upload server host and port all follow CloudHost when the file does
    // not set them.
    EXPECT_EQ(s.strFileHost, "127.0.0.1:8123");
    EXPECT_EQ(s.strServerHost, "127.0.0.1");
    EXPECT_EQ(s.nServerPort, 8123u);
    EXPECT_EQ(s.strServerAddr, "/index/uploadfile/tid");
    // RequestTimeout is read in seconds: 3 becomes 3000 ms. The connect limit keeps its default of
    // 5000 ms.
    EXPECT_EQ(s.nRequestTimeoutMs, 3000u);
    EXPECT_EQ(s.nConnectTimeoutMs, 5000u);

    // A missing settings file returns false and leaves the host empty.
    EXPECT_FALSE(LoadCloudSettings(dir.file("none").c_str(), s));
    EXPECT_TRUE(s.strCloudHost.empty());

    struct {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
    } cases[] = {{"h", true, "h", 80}, {"h:8080", true, "h", 8080}, {"h:", false, "", 0},
                 {"h:70000", false, "", 0}, {":80", false, "", 0}, {"", false, "", 0}};
    for (const auto& c : cases) {
        CXString host;
        UINT port = 0;
        // host and port are checked only on success; after a rejection their values are not
        // compared.
        EXPECT_EQ(SplitHostPort(c.text, 80, host, port) != 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}
