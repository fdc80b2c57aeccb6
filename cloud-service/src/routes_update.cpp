// The files the scanners update from: the online profile, and the rule file and hash-list
// package with their versions (MD5) and detached signatures.
#include <string>

#include "service.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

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
    std::optional<std::string> profile = ctx.published.Read(name);
    if (!profile || profile->size() > kMaxProfile) return Refuse(res, 404);
    AnswerText(res, std::move(*profile));
}

void AnswerUpdateInfo(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.get_param_value(std::string(kUpdateKindParam));
    std::string name = DistNameOf(req.get_param_value(std::string(kUpdateFileParam)));
    if (name.empty() || (kind != "v" && kind != "d" && kind != "s")) return Refuse(res, 400);
    // An unpublished file is no answer: an empty body, never a text the scanner could take
    // for a version.
    std::optional<std::string> answer =
        kind == "v" ? ctx.published.Version(name) : ctx.published.Read(kind == "s" ? name + ".sig" : name);
    if (!answer) return Refuse(res, 404);
    AnswerText(res, std::move(*answer));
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
