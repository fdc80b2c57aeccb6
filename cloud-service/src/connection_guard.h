// Limits that keep slow or greedy clients from holding the request threads: a request head must
// arrive whole within a fixed time, however the client spreads its bytes (the HTTP library's read
// time limit is per read, so a client sending a line now and then never meets it), and one client
// address holds at most so many connections at once. The library hands its connections to no
// hook of ours, so a watcher thread looks at the process's own connected sockets on the service's
// port a few times a second and shuts down those past their head time or over their address's
// share; the serving thread then sees the end of the stream and closes the connection itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tevacloud {

class CConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    CConnectionGuard(size_t maxPerAddress, std::chrono::milliseconds headTime);
    ~CConnectionGuard();
    CConnectionGuard(const CConnectionGuard&) = delete;
    CConnectionGuard& operator=(const CConnectionGuard&) = delete;

    // Starts watching the connections to this local port.
    void Watch(int localPort);
    // The head of the current request of the connection from address:port has arrived whole.
    void HeadArrived(const std::string& address, int port);
    // Its answer went out: the head time of the next request on the connection starts.
    void AwaitNextHead(const std::string& address, int port);

    // Connections shut down so far (for tests and figures).
    uint64_t ShutDownCount();

private:
    struct Connection {
        int sock = -1;
        bool awaitingHead = true;
        bool shut = false;
        Clock::time_point firstSeen;
        Clock::time_point headDeadline;
    };
    static std::string Key(const std::string& address, int port);
    void Run();
    void Sweep();
    void ShutDown(Connection& c);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Connection> m_connections;  // by "address|port" of the peer
    uint64_t m_shutDown = 0;
    int m_localPort = 0;
    bool m_stopping = false;
    const size_t m_maxPerAddress;
    const std::chrono::milliseconds m_headTime;
    std::thread m_watcher;
};

}  // namespace tevacloud
