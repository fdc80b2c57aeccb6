// Load test for tevacloud: N simulated scanners, each with two threads as the scanner has:
// one runs the requests of a scan in a loop (profile, update version, hash lookups, one-shot
// reports and counts, per-hash reports, host report and summary), the other uploads a task of
// suspicious files and polls its verdict once a second, at most 21 times, as the scanner's
// upload threads do. Bounded in time and in rounds; loopback targets only. Prints requests per
// second, latency percentiles overall and per request, the failed requests and the tasks that got
// no verdict within their 21 polls; exits 1 when there is any of either. With --slow N, N more
// connections stay open beside the scanners for the whole run, half of them silent (opened again
// when the service closes them) and half trickling a request header one byte a second. With
// --port given more than once, scanner i talks to the i-th port modulo their number, as machines
// behind a load balancer spread over the nodes of one fleet.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "cloud/task_access.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    std::vector<int> ports;
    std::string token;
    int clients = 50;
    int seconds = 60;
    long maxRounds = 100000;  // per client
    int thinkMs = 1000;       // pause of an upload thread between tasks
    int paceMs = 0;           // pause of a scan thread between rounds (0: back to back)
    int slow = 0;             // slow connections beside the scanners
};

// Latencies are kept per request kind.
enum Kind { kProfile, kVersion, kLookup, kOneShot, kTimes, kHashReport, kHostInfo, kSummary, kUpload, kVerdict, kKinds };
const char* const kKindNames[kKinds] = {"profile", "version", "getblack", "uploaddelinfo", "getblacktimes",
                                        "newupload", "uploadhostinfo", "scanlog", "upload", "verdict"};

struct ClientStats {
    std::vector<double> latencyMs[kKinds];
    long requests = 0, failures = 0, tasks = 0, lateTasks = 0;
    std::string firstFailure;
};

bool IsLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::string ZipOf(const std::vector<std::string>& contents) {
    char path[] = "/tmp/cloud-load-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_TRUNCATE, &error);
    std::string bytes;
    if (archive) {
        for (const std::string& c : contents)
            zip_file_add(archive, md5(c).c_str(), zip_source_buffer(archive, c.data(), c.size(), 0), ZIP_FL_OVERWRITE);
        if (zip_close(archive) == 0) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            bytes = s.str();
        } else {
            zip_discard(archive);
        }
    }
    unlink(path);
    return bytes;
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

// One simulated scanner.
class CScanner {
public:
    CScanner(const Options& options, int id)
        : m_options(options), m_id(id), m_port(options.ports[static_cast<size_t>(id) % options.ports.size()]) {}

    // The scan thread: rounds of lookups and reports.
    void RunRounds(Clock::time_point deadline, ClientStats& stats) {
        m_stats = &stats;
        std::string mid = "linux-" + std::string(md5("machine" + std::to_string(m_id)));
        for (long round = 0; round < m_options.maxRounds && Clock::now() < deadline; ++round) {
            Round(mid, round);
            if (m_options.paceMs > 0)
                std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(m_options.paceMs)));
        }
    }

    // The upload thread: one task after another, each polled for its verdict.
    void RunUploads(Clock::time_point deadline, ClientStats& stats) {
        m_stats = &stats;
        for (long task = 0; task < m_options.maxRounds && Clock::now() < deadline; ++task) {
            Task(task);
            // A pause never outlasts the run: the figures divide by its length.
            std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(m_options.thinkMs)));
        }
    }

private:
    httplib::Client Client() const {
        httplib::Client client(m_options.host, m_port);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        return client;
    }

    // Times one request; a failure is a transport error or a status other than expected.
    template <class F>
    std::string Timed(Kind kind, int expected, F&& send) {
        auto start = Clock::now();
        httplib::Result res = send();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        m_stats->latencyMs[kind].push_back(ms);
        ++m_stats->requests;
        int status = res ? res->status : -1;
        if (status != expected) {
            if (m_stats->failures++ == 0)
                m_stats->firstFailure = std::string(kKindNames[kind]) + " -> " + std::to_string(status);
            return {};
        }
        return res->body;
    }

    std::string PostForm(Kind kind, const char* path, const std::string& body) {
        return Timed(kind, 200, [&] { return m_client.Post(path, body, "application/x-www-form-urlencoded"); });
    }
    // A report, ending with its code as the scanner sends it.
    std::string Report(Kind kind, const char* path, const std::string& body) {
        return PostForm(kind, path, body + "&vkey=" + ReportCode(m_options.token, path, body));
    }
    std::string Get(Kind kind, const std::string& path, int expected = 200) {
        return Timed(kind, expected, [&] { return m_client.Get(path.c_str()); });
    }

    void Round(const std::string& mid, long round) {
        std::string tag = std::to_string(m_id) + ":" + std::to_string(round);
        Get(kProfile, "/quorvel_online.conf", 404);
        Get(kVersion, "/protectclient/info/?t=v&f=4");
        std::string list = "list=";
        for (int i = 0; i < 20; ++i)
            list += (i ? "|" : "") + MakeHashKey(md5("content " + std::to_string((round * 20 + i) % 997)));
        PostForm(kLookup, "/backdoor/getblack/", list);
        std::string hash = md5("fragment " + std::to_string(round % 50));
        Report(kOneShot, "/vesklog/uploaddelinfo",
               "hash=" + hash + "&filename=/var/www/site" + tag + ".php&yaratype=5&yarastr=x&mid=" + mid);
        Get(kTimes, "/backdoor/getblacktimes/hash/" + MakeHashKey(hash));
        Report(kHashReport, "/backdoor/upload/newupload",
               "hash=" + hash + "&filename=/var/www/a.php&discover_type=1&count=1&yara_type=6&rulename=r&mid=" + mid);
        if (round % 20 == 0) {
            Report(kHostInfo, "/log/uploadhostinfo", "info=" + Base64("hostlist=site" + tag + "&mid=" + mid.substr(0, 35) +
                                                          "&username=&homepage=&mac=02:00:00:00:00:01"));
            Report(kSummary, "/vesklog/scanlog",
                   "t=1&f=1&tm=3&a=100&s=0&uf=0&rf=0&yf=0&mf=0&cf=0&md=0&et=&yfs=0&sad=0&mid=" + mid);
        }
    }

    void Task(long round) {
        char tid[33];
        snprintf(tid, sizeof tid, "%08X%08X%016lX", 0xC10AD000u + static_cast<unsigned>(m_id),
                 static_cast<unsigned>(getpid()), static_cast<unsigned long>(round));
        std::string code = md5(m_options.token + tid);
        std::string unique = "<?php echo 'sample " + std::string(tid) + "'; ?>";
        std::string shared = "<?php echo 'shared sample " + std::to_string(round % 5) + "'; ?>";
        httplib::MultipartFormDataItems items{{"fileToUpload", ZipOf({unique, shared}), "task.zip", "application/zip"}};
        std::string path = "/index/uploadfile/tid/" + std::string(tid) + "/vkey/" + code;
        if (Timed(kUpload, 200, [&] { return m_client.Post(path.c_str(), items); }).empty()) return;
        ++m_stats->tasks;
        // Polled as the scanner polls: a second apart, at most 21 times.
        for (int poll = 0; poll < 21; ++poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            std::string body = Get(kVerdict, "/backdoor/get-scan-files/tid/" + std::string(tid) + "/vkey/" + code);
            if (body.find("\"done\"") != std::string::npos) return;
        }
        ++m_stats->lateTasks;
    }

    const Options& m_options;
    int m_id;
    int m_port;
    ClientStats* m_stats = nullptr;
    httplib::Client m_client = Client();
};

// The slow connections come from an address of their own (127.0.0.2), as an attacker's would:
// the service bounds what one address may hold, and the scanners are elsewhere.
int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(0x7f000002);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        close(fd);
        return -1;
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

// Slow connections until the deadline: the silent ones are opened again when the service has
// closed them, the trickling ones send one more header byte each second (a new connection when
// the service gave up on one). Counts the connections opened.
long RunSlowConnections(const Options& o, Clock::time_point deadline) {
    const std::string head = "GET /quorvel_online.conf HTTP/1.1\r\nX-Slow: ";
    std::vector<int> fds(static_cast<size_t>(o.slow), -1);
    std::vector<size_t> sent(fds.size(), 0);
    long opened = 0;
    while (Clock::now() < deadline) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0) {
                pollfd p{fds[i], POLLIN, 0};
                char buf[256];
                bool closed = poll(&p, 1, 0) > 0 && recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) <= 0;
                bool trickling = i % 2 == 1;
                if (!closed && trickling) {
                    char byte = sent[i] < head.size() ? head[sent[i]] : 'a';
                    closed = send(fds[i], &byte, 1, MSG_NOSIGNAL) != 1;
                    ++sent[i];
                }
                if (!closed) continue;
                close(fds[i]);
                fds[i] = -1;
            }
            if ((fds[i] = ConnectTo(o.ports[i % o.ports.size()])) >= 0) ++opened;
            sent[i] = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return opened;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--host") o.host = value;
        else if (key == "--port") o.ports.push_back(atoi(value.c_str()));
        else if (key == "--token-file") {
            std::ifstream in(value);
            std::getline(in, o.token);
        } else if (key == "--clients") o.clients = atoi(value.c_str());
        else if (key == "--seconds") o.seconds = atoi(value.c_str());
        else if (key == "--max-rounds") o.maxRounds = atol(value.c_str());
        else if (key == "--think-ms") o.thinkMs = atoi(value.c_str());
        else if (key == "--pace-ms") o.paceMs = atoi(value.c_str());
        else if (key == "--slow") o.slow = atoi(value.c_str());
        else return false;
    }
    bool portsValid = !o.ports.empty() && std::all_of(o.ports.begin(), o.ports.end(), [](int p) { return p > 0 && p < 65536; });
    return portsValid && o.token.size() == 33 && o.thinkMs >= 0 && o.paceMs >= 0 && o.clients > 0 && o.clients <= 200 && o.seconds > 0 &&
           o.seconds <= 600 && o.maxRounds > 0 && o.slow >= 0 && o.slow <= 10000;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr,
                "usage: cloud_load --port P [--port P2 ...] --token-file DATA/token [--clients 50] [--seconds 60] [--max-rounds N]"
                " [--think-ms 1000] [--pace-ms 0] [--slow N]\n");
        return 2;
    }
    if (!IsLoopback(options.host)) {
        fprintf(stderr, "cloud_load: only loopback targets are allowed\n");
        return 2;
    }
    // Two records per scanner: its scan thread's and its upload thread's.
    std::vector<ClientStats> stats(2 * static_cast<size_t>(options.clients));
    std::vector<std::thread> threads;
    auto start = Clock::now();
    auto deadline = start + std::chrono::seconds(options.seconds);
    long slowOpened = 0;
    std::thread slow;
    if (options.slow > 0) {
        // The slow connections are in place two seconds before the scanners start.
        deadline += std::chrono::seconds(2);
        slow = std::thread([&options, &slowOpened, deadline] { slowOpened = RunSlowConnections(options, deadline); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    for (int i = 0; i < options.clients; ++i) {
        size_t at = 2 * static_cast<size_t>(i);
        threads.emplace_back([&, i, at] { CScanner(options, i).RunRounds(deadline, stats[at]); });
        threads.emplace_back([&, i, at] { CScanner(options, i).RunUploads(deadline, stats[at + 1]); });
    }
    for (std::thread& t : threads) t.join();
    if (slow.joinable()) slow.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all, byKind[kKinds];
    long requests = 0, failures = 0, tasks = 0, lateTasks = 0;
    std::string firstFailure;
    for (const ClientStats& s : stats) {
        for (int k = 0; k < kKinds; ++k) {
            byKind[k].insert(byKind[k].end(), s.latencyMs[k].begin(), s.latencyMs[k].end());
            all.insert(all.end(), s.latencyMs[k].begin(), s.latencyMs[k].end());
        }
        requests += s.requests;
        failures += s.failures;
        tasks += s.tasks;
        lateTasks += s.lateTasks;
        if (firstFailure.empty()) firstFailure = s.firstFailure;
    }
    std::sort(all.begin(), all.end());
    printf("nodes=%zu scanners=%d seconds=%.1f requests=%ld failed=%ld tasks=%ld late_tasks=%ld\n", options.ports.size(), options.clients, elapsed,
           requests, failures, tasks, lateTasks);
    printf("requests/s=%.0f\n", static_cast<double>(requests) / elapsed);
    if (options.slow > 0) printf("slow connections=%d (opened %ld in all)\n", options.slow, slowOpened);
    printf("latency_ms all            p50=%7.2f p90=%7.2f p99=%7.2f p99.9=%7.2f max=%7.2f\n", Percentile(all, 50),
           Percentile(all, 90), Percentile(all, 99), Percentile(all, 99.9), all.empty() ? 0.0 : all.back());
    for (int k = 0; k < kKinds; ++k) {
        std::vector<double>& v = byKind[k];
        std::sort(v.begin(), v.end());
        printf("latency_ms %-14s n=%-6zu p50=%7.2f p90=%7.2f p99=%7.2f max=%7.2f\n", kKindNames[k], v.size(),
               Percentile(v, 50), Percentile(v, 90), Percentile(v, 99), v.empty() ? 0.0 : v.back());
    }
    if (failures) printf("first failure: %s\n", firstFailure.c_str());
    return failures || lateTasks ? 1 : 0;
}
