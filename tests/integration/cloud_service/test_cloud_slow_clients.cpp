// Connections that never finish a request (silent ones, and ones that send a byte now and then)
// must not keep the service from answering the scanners that work.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

// A connection from a loopback source address of its own choosing (127.0.0.1 when from is 0).
int ConnectTo(int port, uint32_t from = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && from != 0) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(from);
        if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// More slow connections than the service once had request threads (64): half silent, half
// trickling a request header one byte every 300 ms, which never lets a read time out.
TEST_F(CloudServiceTest, SlowAndSilentConnectionsDoNotStopTheService) {
    const int kSlow = 160;
    std::vector<int> silent, trickling;
    for (int i = 0; i < kSlow; ++i) {
        int fd = ConnectTo(m_port);
        ASSERT_GE(fd, 0);
        (i % 2 ? trickling : silent).push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string head = "GET /quorvel_online.conf HTTP/1.1\r\nX-Slow: ";
        for (size_t sent = 0; !stop && sent < 200; ++sent) {
            for (int fd : trickling) {
                char byte = sent < head.size() ? head[sent] : 'a';
                send(fd, &byte, 1, MSG_NOSIGNAL);
            }
            for (int i = 0; i < 3 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Let the trickling connections reach the service and hold whatever they hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        auto res = Client().Post("/backdoor/getblack/", "list=" + HashKey(Md5Hex(std::to_string(i))),
                                 "application/x-www-form-urlencoded");
        answered += res && res->status == 200;
    }
    stop = true;
    trickle.join();
    for (int fd : silent) close(fd);
    for (int fd : trickling) close(fd);
    EXPECT_EQ(answered, 20);
}

// True when the service closed the connection within the time: reads until the end of the
// stream, sending one more header line every 300 ms while it is open.
bool ClosedByServiceWithin(int fd, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    send(fd, "GET /quorvel_online.conf HTTP/1.1\r\n", 35, MSG_NOSIGNAL);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 300) > 0) {
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
            continue;
        }
        send(fd, "X-Slow: a\r\n", 11, MSG_NOSIGNAL);
    }
    return false;
}

constexpr uint32_t kOtherClient = 0x7f000002;  // 127.0.0.2

// A client sending one header line now and then, each within the read time limit, never
// finishing its request head: the service ends it once the head time is over.
TEST_F(CloudServiceTest, RequestHeadMustArriveWithinItsTime) {
    StopServer();
    StartServer({"--head-seconds", "2"});
    int fd = ConnectTo(m_port, kOtherClient);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ClosedByServiceWithin(fd, std::chrono::seconds(8)));
    close(fd);
    auto res = Client().Get("/quorvel_online.conf");
    ASSERT_TRUE(res);
}

// One address holding its share of connections gets no more, while other clients are served.
TEST_F(CloudServiceTest, OneAddressCannotHoldMoreThanItsShare) {
    StopServer();
    StartServer({"--max-per-address", "4"});
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        int fd = ConnectTo(m_port, kOtherClient);
        ASSERT_GE(fd, 0);
        // A first byte, so the connection reaches the service without waiting for accept's delay.
        send(fd, "G", 1, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int extra = ConnectTo(m_port, kOtherClient);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(ClosedByServiceWithin(extra, std::chrono::seconds(3))) << "a fifth connection of the same address";
    close(extra);
    for (int i = 0; i < 3; ++i) {
        auto res = Client().Post("/backdoor/getblack/", "list=" + HashKey(Md5Hex("x")), "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << "a scanner at another address is served";
        EXPECT_EQ(res->status, 200);
    }
    for (int fd : held) close(fd);
}

}  // namespace
}  // namespace cloudtest
