// The requests the scanner sends to tevacloud and the markers it reads in the answers, kept in
// one place so the service and the scanner's cloud client agree on every path and field.
//
// Access codes: the operator's shared access token (32 lower-case hex digits and a final "_")
// never travels. A request for task T carries "/vkey/" + md5hex(token + T), the lower-case MD5
// of the token text followed by the task id text. Suspicious-file tasks use a fresh id of 32
// upper-case hex digits; a confirmed-file upload uses the file's hash key (32 lower-case hex
// digits) as its task id. The service recomputes the code and compares in constant time.
//
// Report codes: every report (one-shot fragment, host list, handled file, per-hash finding,
// scan summary, update failure) names the machine that sends it ("mid" field; the host report
// carries it inside its Base64 "info") and ends with "&vkey=" + a report code: the lower-case
// hex of HMAC-SHA256, keyed with the access token, over the request path, a line feed, and every
// byte of the form body (or query) before "&vkey=". The service refuses a report without a
// valid code (403), so what a record says, the machine it names included, comes from a holder
// of the token, and one-shot counts are counted once per machine, however many files or
// addresses a report names.
//
// Updates: "/protectclient/info/?t=v&f=ID" answers the lower-case MD5 of the current file with
// no line end, "t=d" the file itself, "t=s" its signed statement: the file's kind ("rules",
// "hashlist"), a version that grows with every publication, its size and SHA-256, and a detached
// Ed25519 signature over those lines (format in the scanner's cloud/update_statement.h). The
// online profile's statement (kind "profile") is served at kOnlineProfileSignaturePath. The
// public key is printed by `tevacloud init` as "UpdateKey=<Base64 of the 32 key bytes>".
//
// Answers to refused requests (wrong code, bad field, unknown file) are a 4xx status with an
// empty body, so no answer ever repeats what was asked.
#pragma once

#include <cstddef>
#include <string_view>

namespace tevacloud {

// Paths (all on the cloud service host unless noted).
inline constexpr std::string_view kOnlineProfilePath = "/quorvel_online.conf";
inline constexpr std::string_view kOnlineProfileSignaturePath = "/quorvel_online.conf.sig";
inline constexpr std::string_view kBlackLookupPath = "/backdoor/getblack/";           // POST list=k1|k2
inline constexpr std::string_view kVerdictPrefix = "/backdoor/get-scan-files/tid/";   // + tid + /vkey/ + code
inline constexpr std::string_view kBlackTimesPrefix = "/backdoor/getblacktimes/hash/";  // + hash key
inline constexpr std::string_view kUploadPrefix = "/index/uploadfile/tid";            // + / + tid + /vkey/ + code
inline constexpr std::string_view kVkeySegment = "/vkey/";
inline constexpr std::string_view kReportCodeField = "&vkey=";  // ends every report
inline constexpr std::string_view kMachineField = "mid";
inline constexpr std::string_view kOneShotReportPath = "/vesklog/uploaddelinfo";
inline constexpr std::string_view kHostInfoPath = "/log/uploadhostinfo";
inline constexpr std::string_view kHandledFilePath = "/backdoor/upload";
inline constexpr std::string_view kHashReportPath = "/backdoor/upload/newupload";
inline constexpr std::string_view kScanSummaryPath = "/vesklog/scanlog";
inline constexpr std::string_view kInstallReportPath = "/install.html";
inline constexpr std::string_view kUpdateInfoPath = "/protectclient/info/";

// Form fields and parameters.
inline constexpr std::string_view kUploadField = "fileToUpload";
inline constexpr std::string_view kListField = "list";
inline constexpr std::string_view kHostInfoField = "info";  // Base64 of "hostlist=..&mid=..&..."
// Scan summary fields naming the MD5 of the machine's rule file and hash-list package (empty: none).
inline constexpr std::string_view kRulesVersionField = "rulever";
inline constexpr std::string_view kHashListVersionField = "listver";
inline constexpr std::string_view kUpdateKindParam = "t";   // v = version, d = data, s = signature
inline constexpr std::string_view kUpdateFileParam = "f";   // 4 = rules, 6 = hash-list package
inline constexpr std::string_view kRulesFileId = "4";
inline constexpr std::string_view kHashListFileId = "6";

// Markers the scanner reads.
inline constexpr std::string_view kUploadAccepted = "\"state\":1";
inline constexpr std::string_view kVerdictFileMarker = "\"file\":\"";
inline constexpr std::string_view kVerdictSuggestMarker = "\"suggest\":\"";
inline constexpr std::string_view kVerdictDoneMarker = "\"done\"";

// Bounds the service enforces.
inline constexpr std::size_t kMaxTaskMembers = 50;
inline constexpr std::size_t kMaxMemberBytes = 1048576;  // the scanner hashes files below 1 MiB
inline constexpr std::size_t kMaxUploadBody = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxFormBody = 256u * 1024;
inline constexpr std::size_t kMaxLookupKeys = 4096;

}  // namespace tevacloud
