// What every route of the running service shares: the data directory, the access token, the
// database, the analysis and the limits.
#pragma once

#include <httplib.h>

#include <semaphore>
#include <string>

#include "client_address.h"
#include "data_dir.h"
#include "console_auth.h"
#include "judge.h"
#include "notifier.h"
#include "published.h"
#include "rule_set.h"
#include "storage.h"
#include "task_runner.h"

namespace tevacloud {

struct CServiceContext {
    CDataDir dir;
    std::string token;
    std::string uploadPrefix;  // the scanners' ServerAddr
    std::string trustedProxy;  // --trusted-proxy: the reverse proxy whose X-Forwarded-For is believed
    int64_t overdueHours = 48;  // --overdue-hours: a machine without a complete scan for longer is overdue
    CStorage storage;
    CPublishedFiles published;
    CRuleProvider rules;
    CSampleJudge judge;
    CTaskRunner runner;
    CConsoleAuth consoleAuth;
    CNotifier notifier;
    // Archives being unpacked at once: each holds up to 50 MiB of members in memory.
    std::counting_semaphore<64> archiveSlots{8};

    CServiceContext(const std::string& root, std::string uploadPath)
        : dir(root),
          uploadPrefix(std::move(uploadPath)),
          published(dir, storage),
          rules(dir.DistFile("static.dat")),
          judge(dir, storage, rules, published),
          runner(storage, judge),
          consoleAuth(storage),
          notifier(storage) {}
};

// An answer that refuses: a status and no body, so nothing of the request is repeated.
inline void Refuse(httplib::Response& res, int status) {
    res.status = status;
    res.body.clear();
}

// Every answer goes out with this type. The HTTP library compresses text and JSON types when
// the request offers gzip, and the scanners' socket client offers it on uploads but cannot
// inflate: an opaque type keeps every answer as plain bytes.
inline constexpr const char* kAnswerType = "application/octet-stream";

inline void AnswerText(httplib::Response& res, std::string body) {
    res.status = 200;
    res.set_content(std::move(body), kAnswerType);
}

// The address the request comes from, used to tell reporting machines apart.
inline std::string PeerOf(const CServiceContext& ctx, const httplib::Request& req) {
    return ClientAddress(req, ctx.trustedProxy);
}

void RegisterLookupRoutes(httplib::Server& server, CServiceContext& ctx);
void RegisterTaskRoutes(httplib::Server& server, CServiceContext& ctx);
void RegisterReportRoutes(httplib::Server& server, CServiceContext& ctx);
void RegisterUpdateRoutes(httplib::Server& server, CServiceContext& ctx);
void RegisterConsoleRoutes(httplib::Server& server, CServiceContext& ctx);

}  // namespace tevacloud
