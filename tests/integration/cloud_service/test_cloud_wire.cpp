// The scanner's own request bytes, sent over a plain socket exactly as its hand-written HTTP
// client composes them: the form post, the GET, and the multipart upload with its fixed
// boundary and unencoded file path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

// Sends the bytes and reads one whole response (headers and Content-Length body).
std::string Exchange(int port, const std::string& request) {
    // Connects over loopback and sends the whole request in one send call. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the test process. The
    // function returns empty if the socket cannot be made, and otherwise whatever arrived.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // The loop makes at most 100 rounds of up to 100 ms of polling each, so it waits about ten
        // seconds for a response that never completes.
        for (int waited = 0; waited < 100; ++waited) {
            size_t end = response.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t lengthAt = response.find("Content-Length: ");
                // The length counts only if the exact, case-sensitive "Content-Length: " header
                // appears before the blank line; otherwise the body length is 0. For example, if
                // the headers end at 100 with length 5, the response is complete at 109 bytes.
                size_t length = lengthAt < end ? std::stoul(response.substr(lengthAt + 16)) : 0;
                if (response.size() >= end + 4 + length) break;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char block[4096];
            ssize_t n = recv(fd, block, sizeof block, 0);
            // Zero means the server closed the connection and negative means an error. Either one
            // ends the read with what has arrived so far.
            if (n <= 0) break;
            response.append(block, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

// Returns the bytes after the first blank line, or an empty string if the headers never ended.
std::string BodyOf(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST_F(CloudServiceTest, ScannerWireFormatRequestsAreUnderstood) {
    const std::string host = "127.0.0.1";
    std::string bad = Md5Hex("wire bad");
    ASSERT_EQ(RunTevacloud({"mark", "--data", Data(), bad, "malicious"}).status, 0);

    // The form field carries two keys joined by '|'. Only the marked key is expected back, so the
    // unknown key must be dropped from the reply.
    std::string body = "list=" + HashKey(Md5Hex("wire unknown")) + "|" + HashKey(bad);
    std::string post = "POST /backdoor/getblack/ HTTP/1.1\r\nHost: " + host +
                       "\r\nContent-type: application/x-www-form-urlencoded\r\nContent-length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(BodyOf(Exchange(m_port, post)), HashKey(bad));

    std::string get = "GET /backdoor/getblacktimes/hash/" + HashKey(bad) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    EXPECT_EQ(BodyOf(Exchange(m_port, get)), "0");

    std::string content = "<?php echo '" + std::string(kEvilMarker) + "'; // wire";
    std::string zip = MakeZip(Scratch(), {{Md5Hex(content), content}});
    std::string tid = NewTaskId();
    // The scanner's fixed boundary is used. The Content-Length below is the exact byte count of
    // the part header, the zip and the closing delimiter.
    const std::string boundary = "---------------------------2158824364557";
    std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"fileToUpload\"; filename=\"" +
                       "/opt/teva scan/temp/" + tid + ".zip\"\r\nContent-Type: application/zip\r\n\r\n";
    std::string closing = "\r\n--" + boundary + "--\r\n";
    std::string upload =
        "POST /index/uploadfile/tid/" + tid + "/vkey/" + AccessCode(m_token, tid) + " HTTP/1.1\r\nHost: " + host +
        "\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; rv:31.0) Gecko/20100101 Firefox/31.0\r\n"
        "Accept:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3\r\nAccept-Encoding: gzip, deflate\r\n"
        "Connection: keep-alive\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
        "Content-Length: " + std::to_string(zip.size() + closing.size() + part.size()) + "\r\n\r\n" + part + zip +
        closing;
    std::string reply = Exchange(m_port, upload);
    EXPECT_GT(reply.find("200 OK"), 0u) << reply;
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"state\":1"), std::string::npos) << reply;
    // The verdict for the task must name the uploaded file by the MD5 of its content, which is
    // also the file's name inside the zip.
    EXPECT_NE(WaitForVerdict(tid).find("\"file\":\"" + Md5Hex(content) + "\""), std::string::npos);
}

}  // namespace
}  // namespace cloudtest
