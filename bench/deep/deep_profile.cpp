// Profiles the deep pass's work over directory trees, step by step, the way the deep workers do
// it for each distinct content: page kind and hash, PHP deobfuscation, rescan of the rendering
// with the compiled rules, the execution decision (counted by reason, the chosen files listed),
// execution through the sandbox launcher of the chosen files (a sample when asked), Script
// Encoder decoding. Also times the two fixed costs of one execution: the bare interpreter
// start and the sandbox start.
//
//   teva-deep-profile <dist-dir> <exec-sample> <dir>...
//
// exec-sample: execute every chosen PHP content (0 or 1), none (-1), or every n-th one (n);
// -2 audits the decision instead: every content that neither the rules nor its rendering settle
// is executed, chosen or not, and the contents only execution finds are counted and listed by
// the decision they got (a find the decision passed over is a detection the decision costs).
#include <yara.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/file_name.h"
#include "analysis/script_decoder.h"
#include "engine/exec_decision.h"
#include "kolt/stdxstringList.h"
#include "kolt/xprocess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the seconds elapsed since t on the steady clock; each timed step below adds this to one
// of the Totals time fields.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Running counts and summed seconds for the whole walk: files counts every regular file, php and
// asp only distinct contents, and auditRuns, execOnlyFinds and missed are filled only when
// exec-sample is -2.
struct Totals {
    long files = 0, php = 0, asp = 0, distinct = 0, decoded = 0, renderingBytes = 0, executed = 0, withOutput = 0,
         matches = 0;
    double hashing = 0, decoding = 0, rescans = 0, executing = 0, aspDecoding = 0, deciding = 0;
    // Keyed by decision name in a std::map, so the report prints the reasons sorted by name.
    std::map<std::string, long> reasons;
    // Each entry is "reason  path" for a content whose decision was not None.
    std::vector<std::string> chosen;
    long auditRuns = 0;
    std::map<std::string, long> execOnlyFinds;
    std::vector<std::string> missed;
};


std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// YARA callback that adds one to the long behind data at the first matching rule and aborts the
// scan, so one scan adds at most 1 and Totals::matches counts scanned texts with a match, not rule
// hits.
int CountMatch(YR_SCAN_CONTEXT*, int message, void*, void* data) {
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        ++*static_cast<long*>(data);
        return CALLBACK_ABORT;
    }
    return CALLBACK_CONTINUE;
}

bool Matches(YR_RULES* rules, const char* data, size_t len) {
    long n = 0;
    // The scan's return code is ignored, so a failed scan reads as no match.
    yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(data), len, 0, CountMatch, &n, 0);
    return n > 0;
}

// Like Matches, but adds to t.matches and charges the scan time to t.rescans.
void Rescan(YR_RULES* rules, const char* data, size_t len, Totals& t) {
    auto start = Clock::now();
    yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(data), len, 0, CountMatch, &t.matches, 0);
    t.rescans += Since(start);
}

// Runs the distribution's php launcher with --show-code and the distribution's php.ini on the
// file, with an empty environment; a true result is taken by the callers as output worth
// rescanning.
bool Execute(const std::string& dist, const std::string& path, CXString& output) {
    CXStringList args;
    args.AddTail("--show-code");
    args.AddTail("-c");
    args.AddTail(dist + "/php.ini");
    args.AddTail(path);
    static const char* const kNoEnvironment[] = {nullptr};
    return RunShell2((dist + "/php").c_str(), args, output, 3000, 5000, kNoEnvironment);
}

// Mean seconds of n runs of a command (its output discarded).
double MeanRun(const char* cmd, const std::vector<std::string>& argv, int n) {
    CXStringList args;
    for (const auto& a : argv) args.AddTail(a);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        CXString out;
        RunShell3(cmd, args, out, 10000);
    }
    // Total wall time of the n runs divided by n, so n must be above zero; process start is part
    // of every run.
    return Since(start) / n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <dist-dir> <exec-sample> <dir>...\n", argv[0]);
        return 2;
    }
    std::string dist = argv[1];
    // 0 or 1 runs every chosen content, since any index modulo 1 is 0; -1, and any negative other
    // than -2, runs none; n above 1 runs the chosen contents numbered 0, n, 2n and so on.
    long sample = atol(argv[2]);
    // Set up in this order and, on the normal path, torn down in the reverse order at the end.
    CXProcess::Init();
    yr_initialize();
    YR_RULES* rules = nullptr;
    if (yr_rules_load((dist + "/static.dat").c_str(), &rules) != ERROR_SUCCESS) {
        fprintf(stderr, "cannot load %s/static.dat\n", dist.c_str());
        return 1;
    }
    scrdec_opr::initial_scrdec();

    Totals t;
    // Content hashes already handled, so a content met in several places or trees is profiled only
    // once.
    std::set<std::string> seen;
    // Counts only chosen contents, because the None case continues before the increment; this is
    // the index the sampling uses.
    long phpIndex = 0;
    auto wall = Clock::now();
    for (int i = 3; i < argc; ++i) {
        std::error_code ec;
        // The error_code forms keep an unreadable entry from throwing; an entry whose error is set
        // is skipped at the next line.
        for (auto it = fs::recursive_directory_iterator(argv[i], fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec || !it->is_regular_file(ec)) continue;
            std::string path = it->path().string();
            ++t.files;
            CXString hash;
            auto start = Clock::now();
            // Hashing is timed for every file, but only PHP and script-encoded ASP kinds go
            // further.
            int kind = fileoperator.GetFileHash(path.c_str(), hash, true);
            t.hashing += Since(start);
            if (kind != FILEHASH_PHP && kind != FILEHASH_ENC_ASP) continue;
            if (!seen.insert(std::string(hash)).second) continue;
            ++t.distinct;
            if (kind == FILEHASH_ENC_ASP) {
                ++t.asp;
                scrdec_opr holder;
                int len = 0;
                start = Clock::now();
                // Decoded content is rescanned only when a buffer with a positive length comes
                // back; ASP pages never reach the decision or execution.
                char* buf = holder.get_scrdec_buf(path.c_str(), len);
                t.aspDecoding += Since(start);
                if (buf && len > 0) Rescan(rules, buf, size_t(len), t);
                continue;
            }
            ++t.php;
            CXString code;
            start = Clock::now();
            bool ok = fileoperator.ExtractCode(path.c_str(), code);
            t.decoding += Since(start);
            if (!ok) continue;
            ++t.decoded;
            t.renderingBytes += code.size();
            Rescan(rules, code.data(), code.size(), t);
            std::string content = ReadAll(path);
            if (sample == -2) {
                // Settled by the fast pass or by the rendering: never executed either way.
                if (Matches(rules, content.data(), content.size()) || Matches(rules, code.data(), code.size())) continue;
                EXEC_REASON decided = DecidePhpExecution(content, std::string_view(code.data(), code.size()));
                CXString output;
                ++t.auditRuns;
                if (!Execute(dist, path, output)) continue;
                // The output is wrapped in PHP open and close tags before rescanning, in the same
                // form as the sampled branch below.
                CXString rendering = "<?php\r\n" + output + "\r\n?>";
                if (!Matches(rules, rendering.data(), rendering.size())) continue;
                ++t.execOnlyFinds[ExecReasonName(decided)];
                // Only finds whose decision was None are listed, since those are the ones the
                // decision would have skipped.
                if (decided == EXEC_REASON::None) t.missed.push_back(path);
                continue;
            }
            start = Clock::now();
            EXEC_REASON reason = DecidePhpExecution(content, std::string_view(code.data(), code.size()));
            t.deciding += Since(start);
            ++t.reasons[ExecReasonName(reason)];
            if (reason == EXEC_REASON::None) continue;
            t.chosen.push_back(std::string(ExecReasonName(reason)) + "  " + path);
            bool run = sample == 0 || (sample > 0 && phpIndex % sample == 0);
            ++phpIndex;
            if (!run) continue;
            CXString output;
            start = Clock::now();
            bool out = Execute(dist, path, output);
            t.executing += Since(start);
            // Counted whether or not Execute succeeded; only a successful run counts in withOutput
            // and gets a rescan.
            ++t.executed;
            if (out) {
                ++t.withOutput;
                CXString rendering = "<?php\r\n" + output + "\r\n?>";
                Rescan(rules, rendering.data(), rendering.size(), t);
            }
        }
    }
    double total = Since(wall);
    printf("files %ld, distinct PHP contents %ld, script-encoded pages %ld\n", t.files, t.php, t.asp);
    printf("decoded %ld (rendering %.1f MiB), executed %ld (%ld with output), rule matches in renderings %ld\n",
           t.decoded, t.renderingBytes / 1048576.0, t.executed, t.withOutput, t.matches);
    printf("hash+kind     %8.2f s\n", t.hashing);
    // Divides by distinct PHP contents, including those that failed to decode; zero contents
    // prints 0.
    printf("deobfuscation %8.2f s  (%.2f ms per PHP content)\n", t.decoding, t.php ? 1000 * t.decoding / t.php : 0);
    printf("rescans       %8.2f s\n", t.rescans);
    printf("script enc.   %8.2f s\n", t.aspDecoding);
    printf("decision      %8.2f s\n", t.deciding);
    printf("execution     %8.2f s  (%.1f ms per executed file)\n", t.executing,
           t.executed ? 1000 * t.executing / t.executed : 0);
    long chosen = long(t.chosen.size());
    // Mean time per executed file times the chosen count: 10 executed in 2 s with 100 chosen
    // prints 20.0 s. Printed only when sampling skipped some chosen contents.
    if (t.executed && t.executed < chosen)
        printf("execution of every chosen content, extrapolated: %.1f s\n", t.executing / t.executed * chosen);
    // The same mean scaled to every decoded content, as if each were executed without a decision.
    if (t.executed)
        printf("execution of every decoded content (no decision), extrapolated: %.1f s\n",
               t.executing / t.executed * t.decoded);
    for (const auto& [name, count] : t.reasons) printf("decision %-26s %6ld\n", name.c_str(), count);
    if (sample == -2) {
        printf("audit: %ld unsettled contents executed; found only by execution, by decision:\n", t.auditRuns);
        for (const auto& [name, count] : t.execOnlyFinds) printf("  %-26s %6ld\n", name.c_str(), count);
        for (const std::string& path : t.missed) printf("  missed by the decision: %s\n", path.c_str());
    }
    // At most the first 40 chosen contents are listed.
    for (size_t i = 0; i < t.chosen.size() && i < 40; ++i) printf("  chosen: %s\n", t.chosen[i].c_str());
    printf("wall          %8.2f s\n", total);

    // The fixed parts of one execution.
    const int n = 20;
    // The probe holds only "<?php", so the three timings below measure start-up cost rather than
    // script work.
    std::string probe = "/tmp/teva-deep-profile-empty.php";
    if (FILE* f = fopen(probe.c_str(), "w")) {
        fputs("<?php\n", f);
        fclose(f);
    }
    // The system interpreter with -n, which loads no ini file.
    double bare = MeanRun("/usr/bin/php", {"-n", probe}, n);
    // The sandbox alone: bwrap binds / read-only, unshares every namespace and runs /bin/true.
    double sandbox = MeanRun("/usr/bin/bwrap", {"--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true"}, n);
    // The distribution's launcher on the same probe, paying both the interpreter start and the
    // sandbox start.
    double launcher = MeanRun((dist + "/php").c_str(), {"-c", dist + "/php.ini", probe}, n);
    remove(probe.c_str());
    printf("one empty script: interpreter alone %.1f ms, sandbox start alone %.1f ms, launcher (both) %.1f ms\n",
           1000 * bare, 1000 * sandbox, 1000 * launcher);
    scrdec_opr::release_scrdec();
    yr_rules_destroy(rules);
    yr_finalize();
    return 0;
}
