// Hash lookups: which of the asked hash keys are known bad, and how many distinct reports of a
// one-shot fragment the service has received.
#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "form.h"
#include "form_route.h"
#include "service.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

// The well-formed keys of "list=k1|k2|...", duplicates dropped; anything else is skipped so
// that it can never reach the answer.
std::vector<std::string> AskedKeys(const std::string& list) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= list.size() && keys.size() < kMaxLookupKeys) {
        size_t bar = list.find('|', start);
        std::string key = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (IsLowerHex32(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return keys;
}

void AnswerBlackLookup(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields;
    if (!ParseForm(req.body, fields)) return Refuse(res, 400);
    std::string answer;
    for (const std::string& key : ctx.storage.KnownBadKeys(AskedKeys(FieldValue(fields, kListField)))) {
        if (!answer.empty()) answer += '|';
        answer += key;
    }
    AnswerText(res, answer);
}

void AnswerBlackTimes(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    std::string key = req.matches[1];
    if (!IsLowerHex32(key)) return Refuse(res, 400);
    AnswerText(res, std::to_string(ctx.storage.OneShotReportCount(key)));
}

}  // namespace

void RegisterLookupRoutes(httplib::Server& server, CServiceContext& ctx) {
    PostForm(server, std::string(kBlackLookupPath),
             [&ctx](const httplib::Request& req, httplib::Response& res) { AnswerBlackLookup(ctx, req, res); });
    server.Get(std::string(kBlackTimesPrefix) + "([^/]+)",
               [&ctx](const httplib::Request& req, httplib::Response& res) { AnswerBlackTimes(ctx, req, res); });
}

}  // namespace tevacloud
