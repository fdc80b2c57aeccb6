// Reports from the scanners, stored as they come: one-shot fragments, host lists, handled
// files, per-hash findings, scan summaries and update failures. Each is kept with the machine
// identifier when the request carries one.
#include <string>

#include "access.h"
#include "files.h"
#include "form.h"
#include "service.h"
#include "signing.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

namespace {

const char* const kStoredAnswer = "{\"state\":1}";

// A machine identifier as the scanners send it ("linux-" and hex digits); anything else is
// not kept as one.
std::string CheckedMid(const std::string& mid) {
    if (mid.empty() || mid.size() > 64) return {};
    for (char c : mid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return {};
    return mid;
}

bool StoreReport(CServiceContext& ctx, const httplib::Request& req, const char* kind, const FormFields& fields) {
    std::string hash = FieldValue(fields, "hash");
    ReportRecord record{kind, CheckedMid(FieldValue(fields, "mid")), PeerOf(req), IsLowerHex32(hash) ? hash : "",
                        EncodeForm(fields)};
    return ctx.storage.AddReport(record);
}

// Form-body reports that name a content hash.
void AcceptHashReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const char* kind) {
    FormFields fields;
    if (!ParseForm(req.body, fields) || !IsLowerHex32(FieldValue(fields, "hash"))) return Refuse(res, 400);
    if (!StoreReport(ctx, req, kind, fields)) return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

void AcceptOneShotReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields;
    std::string hash;
    if (!ParseForm(req.body, fields) || !IsLowerHex32(hash = FieldValue(fields, "hash"))) return Refuse(res, 400);
    if (!StoreReport(ctx, req, "oneshot", fields) ||
        !ctx.storage.AddOneShotReport(HashKeyOf(hash), PeerOf(req), FieldValue(fields, "filename")))
        return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

void AcceptHostInfo(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields, host;
    if (!ParseForm(req.body, fields)) return Refuse(res, 400);
    // An unencoded Base64 "+" arrives as a blank after form decoding: restore it.
    std::string encoded = FieldValue(fields, kHostInfoField);
    for (char& c : encoded)
        if (c == ' ') c = '+';
    std::string decoded;
    if (encoded.empty() || !Base64Decode(encoded, decoded) || !ParseForm(decoded, host)) return Refuse(res, 400);
    std::string mid = CheckedMid(FieldValue(host, "mid"));
    if (mid.empty()) return Refuse(res, 400);
    if (!ctx.storage.SaveMachine(mid, FieldValue(host, "mac"), FieldValue(host, "hostlist"), PeerOf(req)) ||
        !ctx.storage.AddReport(ReportRecord{"hostinfo", mid, PeerOf(req), "", EncodeForm(host)}))
        return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

// Reports keyed by the machine: the scan summary (form body) and the update failure (query).
void AcceptMachineReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const char* kind,
                         std::string_view text) {
    FormFields fields;
    if (!ParseForm(text, fields) || CheckedMid(FieldValue(fields, "mid")).empty()) return Refuse(res, 400);
    if (!StoreReport(ctx, req, kind, fields)) return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

std::string_view QueryOf(const httplib::Request& req) {
    std::string_view target = req.target;
    size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

}  // namespace

void RegisterReportRoutes(httplib::Server& server, CServiceContext& ctx) {
    using httplib::Request;
    using httplib::Response;
    server.Post(std::string(kOneShotReportPath),
                [&ctx](const Request& req, Response& res) { AcceptOneShotReport(ctx, req, res); });
    server.Post(std::string(kHostInfoPath), [&ctx](const Request& req, Response& res) { AcceptHostInfo(ctx, req, res); });
    server.Post(std::string(kHandledFilePath),
                [&ctx](const Request& req, Response& res) { AcceptHashReport(ctx, req, res, "handled"); });
    server.Post(std::string(kHashReportPath),
                [&ctx](const Request& req, Response& res) { AcceptHashReport(ctx, req, res, "hash"); });
    server.Post(std::string(kScanSummaryPath), [&ctx](const Request& req, Response& res) {
        AcceptMachineReport(ctx, req, res, "scanlog", req.body);
    });
    server.Get(std::string(kInstallReportPath), [&ctx](const Request& req, Response& res) {
        AcceptMachineReport(ctx, req, res, "install", QueryOf(req));
    });
}

}  // namespace tevacloud
