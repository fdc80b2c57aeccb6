// Reports from the scanners: one-shot fragments, host lists, handled files, per-hash findings,
// scan summaries and update failures. Each must end with a valid report code and name its
// machine; it is kept under that machine, and one-shot counts count machines, not requests.
#include <cctype>
#include <string>

#include "access.h"
#include "files.h"
#include "form.h"
#include "form_route.h"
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

// The fields of a report whose code proves it: 403 without a valid code, 400 when the proven
// text is no form. The status to answer, or 0 when the fields are good.
int ProvenFields(const CServiceContext& ctx, const httplib::Request& req, std::string_view text, FormFields& fields) {
    std::string_view proven;
    if (!ProvenReportText(ctx.token, req.path, text, proven)) return 403;
    return ParseForm(proven, fields) ? 0 : 400;
}

// The machine a report names, under the identifier it is kept by; empty when it names none.
std::string MachineOf(CServiceContext& ctx, const std::string& mid) {
    std::string checked = CheckedMid(mid);
    return checked.empty() ? checked : ctx.storage.CanonicalMid(checked);
}

bool StoreReport(CServiceContext& ctx, const httplib::Request& req, const char* kind, const FormFields& fields) {
    std::string hash = FieldValue(fields, "hash");
    ReportRecord record{kind, MachineOf(ctx, FieldValue(fields, kMachineField)), PeerOf(ctx, req),
                        IsLowerHex32(hash) ? hash : "", EncodeForm(fields)};
    if (!record.mid.empty() && !ctx.storage.TouchMachine(record.mid, record.peer)) return false;
    return ctx.storage.AddReport(record);
}

// Proven form reports that name their machine and, when hashField, a content hash. The status
// to answer, or 0 when the fields are good.
int CheckedReport(CServiceContext& ctx, const httplib::Request& req, std::string_view text, bool hashField,
                  FormFields& fields) {
    if (int status = ProvenFields(ctx, req, text, fields)) return status;
    if (CheckedMid(FieldValue(fields, kMachineField)).empty()) return 400;
    if (hashField && !IsLowerHex32(FieldValue(fields, "hash"))) return 400;
    return 0;
}

// A number field; the scanners send a type of -1 as its unsigned 32-bit form.
int64_t NumberField(const FormFields& fields, std::string_view key) {
    std::string text = FieldValue(fields, key);
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    int64_t value = std::stoll(text);
    return value >= 0x80000000LL && value <= 0xffffffffLL ? value - 0x100000000LL : value;
}

// Text kept for display from a scanner: printable ASCII, anything else shown as "?".
std::string DisplayText(const std::string& text, size_t most) {
    std::string out = text.substr(0, most);
    for (char& c : out)
        if (c < 0x20 || c > 0x7e) c = '?';
    return out;
}

// A rule name is an identifier; anything from its first other character on is dropped.
std::string RuleName(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && end < 128 && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(0, end);
}

// The scanner doubles every single quote of a path for its own database's sake.
std::string UndoubledQuotes(std::string path) {
    for (size_t at = path.find("''"); at != std::string::npos; at = path.find("''", at + 1)) path.erase(at, 1);
    return path;
}

FindingRecord FindingOf(CServiceContext& ctx, const std::string& mid, const FormFields& fields) {
    FindingRecord f;
    f.mid = mid;
    f.run = NumberField(fields, "run");
    if (f.run == 0) f.run = ctx.storage.MachineScanCount(mid);
    f.path = UndoubledQuotes(FieldValue(fields, "filename"));
    f.hash = FieldValue(fields, "hash");
    f.discoverType = NumberField(fields, "discover_type");
    f.yaraType = NumberField(fields, "yara_type");
    f.rule = RuleName(FieldValue(fields, "rulename"));
    f.description = FieldValue(fields, "description");
    f.matched = FieldValue(fields, "matched");
    // Deep findings name the rule with the rendering it matched ("rule__php_decode2").
    std::string plainRule = f.rule.substr(0, f.rule.find("__php_decode"));
    if (f.description.empty()) {
        ctx.published.RefreshRuleCopy();
        if (std::shared_ptr<CRuleSet> rules = ctx.rules.Current()) f.description = rules->DescriptionOf(plainRule);
    }
    return f;
}

// Form-body reports that name a content hash: a finding of a file, or a file handled.
void AcceptHashReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const char* kind) {
    FormFields fields;
    if (int status = CheckedReport(ctx, req, req.body, true, fields)) return Refuse(res, status);
    if (!StoreReport(ctx, req, kind, fields)) return Refuse(res, 503);
    std::string mid = MachineOf(ctx, FieldValue(fields, kMachineField)), hash = FieldValue(fields, "hash");
    bool kept = std::string_view(kind) == "handled" ? ctx.storage.MarkFindingsHandled(mid, hash)
                                                    : ctx.storage.AddFinding(FindingOf(ctx, mid, fields));
    if (!kept) return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

void AcceptOneShotReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields;
    if (int status = CheckedReport(ctx, req, req.body, true, fields)) return Refuse(res, status);
    if (!StoreReport(ctx, req, "oneshot", fields) ||
        !ctx.storage.AddOneShotReport(HashKeyOf(FieldValue(fields, "hash")), MachineOf(ctx, FieldValue(fields, kMachineField)),
                                      FieldValue(fields, "filename")))
        return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

void AcceptHostInfo(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
    FormFields fields, host;
    if (int status = ProvenFields(ctx, req, req.body, fields)) return Refuse(res, status);
    // An unencoded Base64 "+" arrives as a blank after form decoding: restore it.
    std::string encoded = FieldValue(fields, kHostInfoField);
    for (char& c : encoded)
        if (c == ' ') c = '+';
    std::string decoded;
    if (encoded.empty() || !Base64Decode(encoded, decoded) || !ParseForm(decoded, host)) return Refuse(res, 400);
    std::string mid = MachineOf(ctx, FieldValue(host, kMachineField));
    if (mid.empty()) return Refuse(res, 400);
    if (!ctx.storage.SaveMachine(mid, FieldValue(host, "mac"), FieldValue(host, "hostlist"), PeerOf(ctx, req)) ||
        !ctx.storage.AddReport(ReportRecord{"hostinfo", mid, PeerOf(ctx, req), "", EncodeForm(host)}))
        return Refuse(res, 503);
    AnswerText(res, kStoredAnswer);
}

// A version field of a scan summary: nullopt when the scanner did not send it (older scanners
// do not) or sent something that is no version, so an odd value never loses the summary.
std::optional<std::string> VersionField(const FormFields& fields, std::string_view key) {
    for (const auto& [name, value] : fields)
        if (name == key) return value.empty() || IsLowerHex32(value) ? std::optional(value) : std::nullopt;
    return std::nullopt;
}

// Reports keyed by the machine: the scan summary (form body) and the update failure (query).
// A summary also names the rule file and hash list the machine scanned with.
void AcceptMachineReport(CServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const char* kind,
                         std::string_view text) {
    FormFields fields;
    if (int status = CheckedReport(ctx, req, text, false, fields)) return Refuse(res, status);
    if (!StoreReport(ctx, req, kind, fields)) return Refuse(res, 503);
    std::string mid = MachineOf(ctx, FieldValue(fields, kMachineField));
    MachineVersions versions{VersionField(fields, kRulesVersionField), VersionField(fields, kHashListVersionField)};
    if ((versions.rules || versions.hashList) && !ctx.storage.SaveMachineVersions(mid, versions))
        return Refuse(res, 503);
    MachineIdentity identity{DisplayText(FieldValue(fields, "host"), 255), DisplayText(FieldValue(fields, "os"), 200),
                             DisplayText(FieldValue(fields, "prog"), 64)};
    if (std::string_view(kind) == "scanlog" && !ctx.storage.SaveMachineScan(mid, identity, EncodeForm(fields)))
        return Refuse(res, 503);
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
    PostForm(server, std::string(kOneShotReportPath),
             [&ctx](const Request& req, Response& res) { AcceptOneShotReport(ctx, req, res); });
    PostForm(server, std::string(kHostInfoPath),
             [&ctx](const Request& req, Response& res) { AcceptHostInfo(ctx, req, res); });
    PostForm(server, std::string(kHandledFilePath),
             [&ctx](const Request& req, Response& res) { AcceptHashReport(ctx, req, res, "handled"); });
    PostForm(server, std::string(kHashReportPath),
             [&ctx](const Request& req, Response& res) { AcceptHashReport(ctx, req, res, "hash"); });
    PostForm(server, std::string(kScanSummaryPath),
             [&ctx](const Request& req, Response& res) { AcceptMachineReport(ctx, req, res, "scanlog", req.body); });
    server.Get(std::string(kInstallReportPath), [&ctx](const Request& req, Response& res) {
        AcceptMachineReport(ctx, req, res, "install", QueryOf(req));
    });
}

}  // namespace tevacloud
