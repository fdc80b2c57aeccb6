// The JSON report of a run, built with nlohmann-json and written in one piece.
#include "app/json_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "alert/alerts.h"
#include "analysis/file_name.h"
#include "app/finding_reason.h"
#include "app/run_sequence.h"
#include "app/version.h"
#include "engine/exclusions.h"
#include "engine/file_state_step.h"
#include "engine/not_scanned.h"
#include "engine/scan_record.h"
#include "engine/served_paths.h"
#include "kolt/xfile.h"
#include "kolt/xapplication.h"
#include "kolt/xprocess.h"
#include "kolt/xutils.h"
#include "monitor/monitor_run.h"

using nlohmann::json;

namespace {

// Bumped whenever a field changes meaning or goes away; new fields keep it.
constexpr int kReportFormat = 1;

// ISO 8601 in UTC with a trailing Z, for example 2000-01-02T03:04:05Z.
std::string Utc(time_t t) { return CXUtils::UtcText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// Only trailing spaces are removed, so the suggestion keys in the counts and findings match.
std::string Trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Other modes give an empty string, so "mode" is always a string.
const char* ModeName(UINT mode) {
    switch (mode) {
        case SCANMODE_AUTO: return "auto";
        case SCANMODE_DIRS: return "dirs";
        case SCANMODE_LISTFILE: return "list";
        default: return "";
    }
}

// With nlohmann-json's default strict error handler, dump throws type_error on invalid UTF-8.
// Serialising a throwaway value is therefore the validity test.
bool IsUtf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// Two lowercase digits per byte, high nibble first: byte 0xC3 becomes "c3".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A path is bytes, not text: one that is not UTF-8 also comes exactly, in hexadecimal.
void PutPath(json& obj, const char* key, const std::string& path) {
    // The final dump replaces invalid bytes with U+FFFD, so for such a path the "_hex" twin is the
    // only exact copy.
    obj[key] = path;
    if (!IsUtf8(path)) obj[std::string(key) + "_hex"] = Hex(path);
}

std::string FileDigest(const char* name) {
    CXString digest;
    CXString path = GetAppPath() + "/" + name;
    // A missing or unreadable rule file gives an empty digest rather than failing the report.
    if (!fileoperator.GetBigFileHash(path.c_str(), digest)) return "";
    return digest;
}

json FindingObject(const BACKDOOR_T& bd) {
    json f;
    f["id"] = bd.id;
    PutPath(f, "path", bd.filepath);
    std::string served = ServedPathOf(bd.filepath);
    // "served_path" appears only when ServedPathOf returns a non-empty path.
    if (!served.empty()) PutPath(f, "served_path", served);
    f["content_hash"] = bd.FileHash;
    f["finding_type"] = bd.BackdoorType;
    f["found_by"] = FindingSource(bd);
    f["yara_type"] = bd.YaraType;
    f["suggestion"] = Trimmed(yaraType2Suggestion(bd.YaraType));
    f["rule"] = bd.RuleName;
    f["description"] = bd.Description;
    f["excerpt"] = MatchExcerpt(bd.Suggest);
    f["verdict"] = IsReviewFinding(bd) ? "review" : "confirmed";
    // Any non-zero Operation counts as handled, matching the count in Counts.
    f["handled"] = bd.Operation != 0;
    f["recorded"] = bd.addtime;
    return f;
}

json Counts(const SCAN_RESULT& result, const BACKDOORList& findings) {
    // std::map keeps keys sorted, so "by_suggestion" and "by_source" come out in a stable order.
    std::map<std::string, int> bySuggestion, bySource;
    int review = 0, handled = 0;
    for (const BACKDOOR_T& bd : findings) {
        ++bySuggestion[Trimmed(yaraType2Suggestion(bd.YaraType))];
        ++bySource[FindingSource(bd)];
        if (IsReviewFinding(bd)) ++review;
        if (bd.Operation != 0) ++handled;
    }
    json c;
    c["files"] = result.nTotalFile;
    c["findings"] = findings.size();
    // Every finding is either review or confirmed, so the two counts add up to "findings".
    c["confirmed"] = int(findings.size()) - review;
    c["review"] = review;
    c["handled"] = handled;
    c["can_autoclean"] = result.listClean.size();
    c["by_suggestion"] = bySuggestion;
    c["by_source"] = bySource;
    // These process-wide atomics are read once each, at the moment the report is built.
    c["excluded_files"] = g_excludedFiles.load();
    c["excluded_dirs"] = g_excludedDirs.load();
    c["read"] = g_filesRead.load();
    c["deep_read"] = g_deepFilesRead.load();
    c["from_cache"] = g_filesFromCache.load();
    c["not_scanned"] = NotScannedCount();
    c["alerts_failed"] = FailedAlerts();
    c["cut_by_size"] = CutBySizeCount();
    return c;
}

// A monitor holds its lock while it runs; a file a killed monitor left behind says nothing.
bool MonitorIsRunning() {
    CXString pidFile = CSingletonAppliaionObj::PidFilePath(kMonitorInstanceKey, ScanLockDirectory(GetAppPath()));
    // O_NOFOLLOW refuses a link at the pid path and O_NONBLOCK keeps a FIFO there from blocking
    // the open. A missing file means no monitor.
    int fd = open(pidFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK reports a lock only if some other process holds one that conflicts with the probe. A
    // file with no lock on it, such as one left behind by a killed monitor, leaves l_type as
    // F_UNLCK.
    bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

}  // namespace

std::string BuildJsonReport(const BDSCAN_CFG& cfg, const SCAN_RESULT& result, const BACKDOORList& findings) {
    json doc;
    doc["format"] = kReportFormat;
    doc["program"] = {{"name", "tevascan"}, {"version", TEVA_APP_VERSION}};
    doc["rules"] = {{"static.dat", FileDigest("static.dat")}, {"vul.dat", FileDigest("vul.dat")}};
    // A monitor run reports "monitor" whatever its scan mode.
    doc["mode"] = cfg.bMonitor ? "monitor" : ModeName(cfg.nScanMode);
    json roots = json::array();
    for (const CXString& root : cfg.scandirs) roots.push_back(std::string(root));
    doc["roots"] = roots;
    json unresolved = json::array();
    for (const UnresolvedRoot& u : cfg.unresolvedRoots)
        unresolved.push_back({{"value", u.value}, {"server", u.server}, {"file", u.file}, {"line", u.line}, {"reason", u.reason}});
    doc["unresolved_roots"] = unresolved;
    doc["start_time"] = Utc(cfg.tStartTime);
    doc["duration_seconds"] = result.nTimeCost;
    doc["counts"] = Counts(result, findings);
    json list = json::array();
    for (const BACKDOOR_T& bd : findings) list.push_back(FindingObject(bd));
    doc["findings"] = list;
    // A monitor running beside the scans that could not watch everything.
    time_t unwatchedSince = 0;
    std::vector<std::string> unwatched;
    // The "monitor" key is present only when a monitor holds its lock and its list of unwatched
    // directories could be read.
    if (MonitorIsRunning() && ReadMonitorUnwatched(unwatchedSince, unwatched))
        doc["monitor"] = {{"unwatched_directories", unwatched}, {"unwatched_since", Utc(unwatchedSince)}};
    json skipped = json::array();
    for (const NotScannedEntry& entry : NotScannedEntries()) {
        json one;
        PutPath(one, "path", entry.path);
        // Skipped files carry a machine key, while cut files below carry readable text.
        one["reason"] = NotScannedKey(entry.reason);
        skipped.push_back(std::move(one));
    }
    doc["not_scanned"] = skipped;
    // Files larger than the whole-scan limit: only their first and last window was scanned.
    json cut = json::array();
    for (const NotScannedEntry& f : CutBySizeEntries()) {
        json entry;
        PutPath(entry, "path", f.path);
        // Cast so that the size is written as a signed 64-bit number.
        entry["size"] = static_cast<long long>(f.size);
        entry["reason"] = NotScannedText(f.reason);
        cut.push_back(entry);
    }
    doc["cut_by_size"] = cut;
    // Texts that are not UTF-8 (old descriptions, odd roots) keep their place with U+FFFD.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteReportFile(const std::string& path, const std::string& text, std::string& error) {
    // The temporary file lies in the same directory as the target, so the rename stays on one
    // filesystem and replaces the target in one step.
    std::string tmp = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file exclusively with mode 0600. O_CLOEXEC
    // keeps the descriptor out of child processes.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = strerror(errno);
        return false;
    }
    // The mode is set before the rename, so the file appears at path already 0640. If the write
    // fails, fchmod is not tried.
    bool ok = XWriteAll(fd, text.data(), text.size()) && fchmod(fd, 0640) == 0;
    // errno is saved before close can overwrite it.
    int savedErrno = errno;
    // A close failure counts only when everything before it succeeded, so the first error is the
    // one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        // The temporary file is removed on any failure. After a successful rename it no longer
        // exists under that name.
        unlink(tmp.c_str());
        error = strerror(savedErrno);
    }
    return ok;
}
