// A tiny HTTP listener on 127.0.0.1 with an ephemeral port: it records every request byte for
// byte and answers with whatever the test's handler returns (or stays silent, or hangs up).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    // The reply to one request; "" hangs up without answering. With `hold` the connection stays
    // open after the reply (or instead of one) until the client closes it.
    struct Reply {
        std::string bytes;
        bool hold = false;
    };
    using Handler = std::function<Reply(const std::string& request)>;

    explicit LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_listen, 16);
        socklen_t len = sizeof(addr);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }

    unsigned port() const { return m_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    int connections() const { return m_connections; }

    static Reply Ok(const std::string& body, const std::string& status = "200 OK") {
        return Reply{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nContent-Type: text/plain\r\n\r\n" + body};
    }

private:
    bool WaitReadable(int fd, int ms) {
        pollfd pfd{fd, POLLIN, 0};
        return poll(&pfd, 1, ms) > 0;
    }

    // Reads one request: the headers and as many body bytes as Content-Length names.
    std::string ReadRequest(int fd) {
        std::string data;
        char buf[65536];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            if (!WaitReadable(fd, 50)) continue;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            size_t headEnd = data.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            size_t want = 0;
            for (const char* name : {"Content-Length:", "Content-length:"}) {
                size_t pos = data.find(name);
                if (pos != std::string::npos && pos < headEnd) want = strtoul(data.c_str() + pos + strlen(name), nullptr, 10);
            }
            if (data.size() >= headEnd + 4 + want) break;
        }
        return data;
    }

    void Serve() {
        while (!m_stop) {
            if (!WaitReadable(m_listen, 50)) continue;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_connections;
            std::string request = ReadRequest(fd);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
            }
            Reply reply = m_handler(request);
            if (!reply.bytes.empty()) send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            // A held connection stays open until the client gives up (or the server stops), as a
            // keep-alive or a stalled server would keep it.
            while (reply.hold && !m_stop) {
                char c;
                if (WaitReadable(fd, 20) && recv(fd, &c, 1, MSG_DONTWAIT) == 0) break;
            }
            close(fd);
        }
    }

    Handler m_handler;
    int m_listen = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
