// The head deadline and the per-address share, enforced on the process's own sockets.
#include "connection_guard.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace tevacloud {

namespace {

// How often the watcher looks at the connections.
constexpr std::chrono::milliseconds kWatchEvery{250};

// The port in host order for IPv4 and IPv6; -1 for any other family, which no valid localPort
// equals.
int PortOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

// The peer of a connected socket accepted on localPort, written as the HTTP library writes it
// into each request (numeric host, port); false for any other descriptor.
bool PeerOnPort(int fd, int localPort, std::string& address, int& port) {
    struct stat st {};
    // Skips descriptors that are not sockets, such as files and pipes, before any socket call.
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    // Only sockets on the service's port pass. A listening socket has that port too, but it fails
    // getpeername below because it has no peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || PortOf(local) != localPort) return false;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    // Numeric host and service mean no name lookup runs while the sweep holds the mutex.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    address = host;
    port = atoi(service);
    return true;
}

struct Seen {
    int fd;
    std::string address;
    int port;
};

std::vector<Seen> ConnectedSockets(int localPort) {
    std::vector<Seen> out;
    // Lists the process's open descriptors. If the listing cannot be opened the result is empty,
    // and the next sweep then drops every tracked connection.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        // Skips the . and .. entries.
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        Seen s{fd, {}, 0};
        // The directory's own descriptor appears in the listing and is skipped.
        if (fd != dirfd(dir) && PeerOnPort(fd, localPort, s.address, s.port)) out.push_back(std::move(s));
    }
    closedir(dir);
    return out;
}

}  // namespace

CConnectionGuard::CConnectionGuard(size_t maxPerAddress, std::chrono::milliseconds headTime)
    : m_maxPerAddress(maxPerAddress), m_headTime(headTime) {}

CConnectionGuard::~CConnectionGuard() {
    {
        // m_stopping is set under the lock, so Run, which checks it with the lock held, cannot
        // miss it between its check and its wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread is not joinable when Watch was never called.
    if (m_watcher.joinable()) m_watcher.join();
}

void CConnectionGuard::Watch(int localPort) {
    // Set before the thread starts, so the watcher reads it without the lock.
    m_localPort = localPort;
    m_watcher = std::thread([this] { Run(); });
}

// Joins address and port with '|', a character no numeric IPv4 or IPv6 address contains; for
// example, "::1" and 51234 give "::1|51234".
std::string CConnectionGuard::Key(const std::string& address, int port) { return address + "|" + std::to_string(port); }

void CConnectionGuard::HeadArrived(const std::string& address, int port) {
    std::lock_guard lock(m_mutex);
    // Creates the entry when a head arrives before any sweep has seen its connection; such an
    // entry keeps sock -1 until a sweep fills it in.
    Connection& c = m_connections[Key(address, port)];
    if (c.firstSeen == Clock::time_point{}) c.firstSeen = Clock::now();
    // No head deadline applies while the request is being served.
    c.awaitingHead = false;
}

void CConnectionGuard::AwaitNextHead(const std::string& address, int port) {
    std::lock_guard lock(m_mutex);
    auto found = m_connections.find(Key(address, port));
    // A connection that neither a sweep nor a head has recorded is ignored.
    if (found == m_connections.end()) return;
    found->second.awaitingHead = true;
    found->second.headDeadline = Clock::now() + m_headTime;
}

uint64_t CConnectionGuard::ShutDownCount() {
    std::lock_guard lock(m_mutex);
    return m_shutDown;
}

void CConnectionGuard::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Waits with the mutex released; the destructor's notify ends the wait early, and
        // m_stopping is checked again so no sweep runs while stopping.
        m_wake.wait_for(lock, kWatchEvery);
        if (!m_stopping) Sweep();
    }
}

void CConnectionGuard::ShutDown(Connection& c) {
    // Uses shutdown rather than close because the serving thread still owns the descriptor and
    // closes it. The shut flag keeps a connection from being counted twice.
    if (c.shut || c.sock < 0) return;
    shutdown(c.sock, SHUT_RDWR);
    c.shut = true;
    ++m_shutDown;
}

// Runs with the lock held: the serving threads only mark heads, so they wait a moment at most.
void CConnectionGuard::Sweep() {
    Clock::time_point now = Clock::now();
    std::set<std::string> open;
    for (const Seen& s : ConnectedSockets(m_localPort)) {
        std::string key = Key(s.address, s.port);
        open.insert(key);
        Connection& c = m_connections[key];
        // A connection first seen here gets its head deadline from this sweep, so its first head's
        // time counts from when the watcher noticed it.
        if (c.firstSeen == Clock::time_point{}) {
            c.firstSeen = now;
            c.headDeadline = now + m_headTime;
        }
        // The descriptor is refreshed on each sweep, which fills in entries that HeadArrived
        // created.
        c.sock = s.fd;
    }
    std::map<std::string, std::vector<Connection*>> byAddress;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (!open.count(it->first)) {
            it = m_connections.erase(it);  // closed since
            if (it == m_connections.end()) break;
            continue;
        }
        Connection& c = it->second;
        // awaitingHead starts true, so a new connection is cut off if no head arrives by its
        // deadline.
        if (c.awaitingHead && now >= c.headDeadline) ShutDown(c);
        // Connections already shut down do not count against their address's share; the key up to
        // its last '|' is the address.
        if (!c.shut) byAddress[it->first.substr(0, it->first.rfind('|'))].push_back(&c);
        ++it;
    }
    // Over its share, an address keeps its oldest connections.
    for (auto& [address, conns] : byAddress) {
        if (conns.size() <= m_maxPerAddress) continue;
        std::sort(conns.begin(), conns.end(), [](const Connection* a, const Connection* b) { return a->firstSeen < b->firstSeen; });
        // For example, with maxPerAddress 4 and six open connections from one address, indices 4
        // and 5 after sorting by firstSeen (the two newest) are shut down.
        for (size_t i = m_maxPerAddress; i < conns.size(); ++i) ShutDown(*conns[i]);
    }
}

}  // namespace tevacloud
