// teva-rulecheck: runs the compiled rules over files and directory trees the way the fast pass
// handles them (first matching rule, its metadata, the one-shot whole-file test) and prints one
// line per judged file and a summary per rule and YARA type. Used to evaluate the rule set.
//
//   teva-rulecheck [--all] <static.dat> <file or directory>...
//
// Lines: outcome TAB yaratype TAB rule TAB path; "--all" also lists files no rule matched.
// Files that are empty or 1 MiB and larger are skipped, as the scan skips them.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rule_verdict.h"

namespace fs = std::filesystem;

namespace {

constexpr off_t kScanSizeLimit = 1 << 20;

struct Summary {
    unsigned long files = 0;
    unsigned long errors = 0;
    std::map<Outcome, unsigned long> byOutcome;
    std::map<std::pair<std::string, int>, unsigned long> findingsByRule;  // (rule, YARA type)
    std::map<std::string, unsigned long> suspiciousByRule;
};

struct Walker {
    const CompiledRules& rules;
    bool listAll;
    Summary summary;
    std::set<std::pair<dev_t, ino_t>> seenDirs;  // stops symbolic-link cycles

    void JudgeFile(const std::string& path) {
        RuleVerdict verdict;
        std::string error;
        summary.files++;
        if (!rules.Judge(path, verdict, error)) {
            summary.errors++;
            fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        summary.byOutcome[verdict.outcome]++;
        if (verdict.outcome == Outcome::Finding) summary.findingsByRule[{verdict.rule, verdict.yaraType}]++;
        if (verdict.outcome == Outcome::Suspicious) summary.suspiciousByRule[verdict.rule]++;
        if (verdict.outcome != Outcome::None || listAll)
            printf("%s\t%d\t%s\t%s\n", OutcomeName(verdict.outcome), verdict.yaraType,
                   verdict.rule.empty() ? "-" : verdict.rule.c_str(), path.c_str());
    }

    void Visit(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return;  // dangling link or vanished entry
        if (S_ISREG(st.st_mode)) {
            if (st.st_size > 0 && st.st_size < kScanSizeLimit) JudgeFile(path);
            return;
        }
        if (!S_ISDIR(st.st_mode) || !seenDirs.insert({st.st_dev, st.st_ino}).second) return;
        std::error_code ec;
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(path, fs::directory_options::skip_permission_denied, ec))
            entries.push_back(entry.path().string());
        std::sort(entries.begin(), entries.end());  // stable output for comparisons
        for (const auto& entry : entries) Visit(entry);
    }
};

void PrintSummary(const Summary& s) {
    printf("# files\t%lu\n# scan errors\t%lu\n", s.files, s.errors);
    for (const auto& [outcome, count] : s.byOutcome) printf("# outcome\t%s\t%lu\n", OutcomeName(outcome), count);
    for (const auto& [key, count] : s.findingsByRule)
        printf("# finding\t%s\t%d\t%lu\n", key.first.c_str(), key.second, count);
    for (const auto& [rule, count] : s.suspiciousByRule) printf("# suspicious\t%s\t%lu\n", rule.c_str(), count);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool listAll = !args.empty() && args.front() == "--all";
    if (listAll) args.erase(args.begin());
    if (args.size() < 2) {
        fprintf(stderr, "usage: teva-rulecheck [--all] <static.dat> <file or directory>...\n");
        return 2;
    }
    YaraLibrary yara;
    if (!yara.ok()) {
        fprintf(stderr, "cannot initialise libyara\n");
        return 1;
    }
    CompiledRules rules;
    std::string error;
    if (!rules.Load(args[0], error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Walker walker{rules, listAll, {}, {}};
    for (size_t i = 1; i < args.size(); ++i) walker.Visit(args[i]);
    PrintSummary(walker.summary);
    return walker.summary.errors == 0 ? 0 : 1;
}
