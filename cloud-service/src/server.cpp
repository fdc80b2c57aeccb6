// The server: limits and error answers, route registration, binding, and a clean stop on
// SIGINT/SIGTERM that leaves unfinished analysis in the database for the next start.
#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <thread>

#include "access.h"
#include "connection_guard.h"
#include "elastic_pool.h"
#include "service.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

// An added request thread ends after this long without a connection to serve.
constexpr int kIdleThreadEndMs = 10000;

// The library listens with a backlog of 5, which drops connections (and makes clients wait for
// a SYN retransmit) as soon as a few dozen scanners connect at once; listening again on the
// bound socket widens the queue.
class CHttpServer : public httplib::Server {
public:
    bool WidenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

// Per-path body bound, checked from Content-Length before the body is read.
size_t BodyLimitFor(const CServiceContext& ctx, const std::string& path) {
    if (path.rfind(std::string(kUploadPrefix) + "/", 0) == 0 || path.rfind(ctx.uploadPrefix + "/", 0) == 0)
        return kMaxUploadBody;
    return kMaxFormBody;
}

// The request path for the log: the access code and any query cut off, only printable bytes.
std::string LoggablePath(const std::string& path) {
    std::string shown = path.substr(0, path.find(kVkeySegment)).substr(0, 160);
    for (char& c : shown)
        if (c < 0x20 || c > 0x7e) c = '?';
    return shown;
}

// The listening socket: the address is reused at once after a restart, and a connection reaches
// accept only once its first bytes have arrived, so connections that never say anything cost no
// request thread.
void ListenerOptions(int sock) {
    int one = 1, deferSeconds = 5;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
}

void ConfigureServer(httplib::Server& server, CServiceContext& ctx, CConnectionGuard& guard, const ServeOptions& options) {
    size_t kept = options.requestThreads, most = options.maxRequestThreads;
    // Each connection holds its thread while it is open: slow or idle clients get threads of
    // their own instead of taking the working scanners' ones.
    server.new_task_queue = [kept, most] {
        return new CElasticTaskQueue(kept, most, std::chrono::milliseconds(kIdleThreadEndMs));
    };
    server.set_socket_options(ListenerOptions);
    server.set_payload_max_length(kMaxUploadBody);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(5);
    server.set_pre_routing_handler([&ctx, &guard](const httplib::Request& req, httplib::Response& res) {
        guard.HeadArrived(req.remote_addr, req.remote_port);
        if (req.has_header("Content-Length") &&
            req.get_header_value<uint64_t>("Content-Length") > BodyLimitFor(ctx, req.path)) {
            Refuse(res, 413);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Refusals to scanners carry no body; the console's refusal pages are for a person to read.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/console/", 0) != 0) res.body.clear();
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Refuse(res, 500);
    });
    server.set_logger([&guard](const httplib::Request& req, const httplib::Response& res) {
        if (res.status >= 400)
            fprintf(stderr, "tevacloud: %d %s %s\n", res.status, req.method.c_str(), LoggablePath(req.path).c_str());
        // After the line: the client has its answer already and may stop the service at once.
        guard.AwaitNextHead(req.remote_addr, req.remote_port);
    });
    RegisterLookupRoutes(server, ctx);
    RegisterTaskRoutes(server, ctx);
    RegisterReportRoutes(server, ctx);
    RegisterUpdateRoutes(server, ctx);
    RegisterConsoleRoutes(server, ctx);
}

// Blocks SIGINT/SIGTERM in every thread and waits for them on one of its own.
std::thread StartSignalWatcher(httplib::Server& server) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return std::thread([&server, set] {
        int signal = 0;
        sigwait(&set, &signal);
        server.stop();
    });
}

}  // namespace

int RunServer(const ServeOptions& options) {
    CYaraLibrary yara;
    if (!yara.ok()) {
        fprintf(stderr, "tevacloud: the rule engine cannot be initialised\n");
        return 1;
    }
    CServiceContext ctx(options.dataDir, options.uploadPrefix);
    ctx.trustedProxy = options.trustedProxy;
    ctx.overdueHours = options.overdueHours;
    if (!ctx.dir.IsInitialised() || !ReadAccessToken(ctx.dir, ctx.token)) {
        fprintf(stderr, "tevacloud: %s is not an initialised data directory (run tevacloud init)\n",
                options.dataDir.c_str());
        return 1;
    }
    ctx.dir.ClearIncoming();
    std::string error;
    if (!ctx.dir.CreateLayout()) {
        fprintf(stderr, "tevacloud: cannot create the layout of %s\n", options.dataDir.c_str());
        return 1;
    }
    if (!ctx.storage.Open(ctx.dir.DatabaseTarget(options.database), error)) {
        fprintf(stderr, "tevacloud: cannot open the database: %s\n", error.c_str());
        return 1;
    }
    CConnectionGuard guard(options.maxConnectionsPerAddress, std::chrono::seconds(options.headSeconds));
    CHttpServer server;
    ConfigureServer(server, ctx, guard, options);
    int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                 : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0 || !server.WidenBacklog()) {
        fprintf(stderr, "tevacloud: cannot listen on %s:%d\n", options.host.c_str(), options.port);
        return 1;
    }
    guard.Watch(port);
    std::thread watcher = StartSignalWatcher(server);
    ctx.runner.Start(options.analysisWorkers, options.taskLeaseSeconds);
    ctx.notifier.Start();
    printf("tevacloud: listening on %s:%d\n", options.host.c_str(), port);
    fflush(stdout);
    bool served = server.listen_after_bind();
    ctx.runner.Stop();
    ctx.notifier.Stop();
    if (!served) pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return served ? 0 : 1;
}

}  // namespace tevacloud
