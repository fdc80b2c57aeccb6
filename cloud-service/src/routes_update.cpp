// The files the scanners update from: the online profile, and the rule file and hash-list
// package with their versions (MD5) and detached signatures.
#include <string>

#include "analysis/md5.h"
#include "files.h"
#include "service.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

constexpr size_t kMaxDistFile = 256u * 1024 * 1024;
constexpr size_t kMaxProfile = 64u * 1024;

// The distributed file behind a file id, or empty for an unknown id.
std::string DistNameOf(const std::string& fileId) {
    if (fileId == kRulesFileId) return "static.dat";
    if (fileId == kHashListFileId) return "vul.zip";
    return {};
}

// The profile, or its signed statement. No profile set: an empty answer, which the scanners take
// as "change nothing".
void AnswerProfile(CServiceContext& ctx, httplib::Response& res, const char* name) {
    std::string profile;
    if (!ReadWholeFile(ctx.dir.DistFile(name), profile, kMaxProfile)) return Refuse(res, 404);
    AnswerText(res, profile);
}

void AnswerUpdateInfo(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.get_param_value(std::string(kUpdateKindParam));
    std::string name = DistNameOf(req.get_param_value(std::string(kUpdateFileParam)));
    if (name.empty() || (kind != "v" && kind != "d" && kind != "s")) return Refuse(res, 400);
    std::string path = ctx.dir.DistFile(kind == "s" ? name + ".sig" : name);
    std::string bytes;
    // An unpublished file is no answer: an empty body, never a text the scanner could take
    // for a version.
    if (!ReadWholeFile(path, bytes, kMaxDistFile)) return Refuse(res, 404);
    if (kind == "v") return AnswerText(res, md5(bytes));
    AnswerText(res, std::move(bytes));
}

}  // namespace

void RegisterUpdateRoutes(httplib::Server& server, CServiceContext& ctx) {
    server.Get(std::string(kOnlineProfilePath), [&ctx](const httplib::Request&, httplib::Response& res) {
        AnswerProfile(ctx, res, "quorvel_online.conf");
    });
    server.Get(std::string(kOnlineProfileSignaturePath), [&ctx](const httplib::Request&, httplib::Response& res) {
        AnswerProfile(ctx, res, "quorvel_online.conf.sig");
    });
    server.Get(std::string(kUpdateInfoPath),
               [&ctx](const httplib::Request& req, httplib::Response& res) { AnswerUpdateInfo(ctx, req, res); });
}

}  // namespace tevacloud
