// Connections that never finish a request (silent ones, and ones that send a byte now and then)
// must not keep the service from answering the scanners that work.
#include <arpa/inet.h>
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

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

}  // namespace
}  // namespace cloudtest
