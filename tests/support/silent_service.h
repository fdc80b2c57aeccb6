// A loopback port that accepts connections and never answers: a service that makes every request
// of a client wait for its time limit. Connections are held open until the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class SilentService {
public:
    // Binding with sin_port left zero lets the system pick a free loopback port, which getsockname
    // reads back into m_port; the descriptor is closed before the throw so a failed constructor
    // leaves none open.
    SilentService() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 64) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (m_fd >= 0) close(m_fd);
            throw std::runtime_error("no loopback port");
        }
        m_port = ntohs(addr.sin_port);
        // The thread starts last, once m_fd listens and m_port is known.
        m_thread = std::thread([this] { HoldConnections(); });
    }
    // m_stop is seen within one 50 ms poll; joining before close(m_fd) keeps the thread from
    // polling a closed descriptor.
    ~SilentService() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Accepted() const { return m_accepted; }

private:
    // Accepted sockets are never read or written, only kept in held and closed together when the
    // loop ends; m_accepted is atomic because tests read it from their own thread.
    void HoldConnections() {
        std::vector<int> held;
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            held.push_back(c);
            ++m_accepted;
        }
        for (int c : held) close(c);
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};
