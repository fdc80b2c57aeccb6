// What each rule costs the fast pass: loads the files of directory trees into memory once (the
// sizes the scan reads), then scans them with the whole rule set, with each rule file alone and
// with each rule alone, and prints the CPU time of every set, the most expensive first. A rule's
// own cost is its time alone less the time of a set with one rule that matches nothing (the walk
// of the bytes that every set pays).
//
//   teva-rule-cost [--fast-mode] [--whole] [--strings] [--atoms] [--list] [--sample N] [--top N] [--runs N]
//                  <file.yar>... -- <dir>...
//
// --fast-mode scans with the engine's fast matching (one match per string) for comparison;
// --whole measures only the whole set; --strings also each string alone (a rule matching when
// that string does); --atoms counts the places each string is verified at (deterministic);
// --list prints every matching rule of every file instead; --sample N loads every N-th file only; --runs N keeps the best of N runs.
#include <sys/stat.h>
#include <yara.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/yara_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kScanSizeLimit = 1 << 20;
using YrCompiler = std::unique_ptr<YR_COMPILER, CFree<yr_compiler_destroy>>;

struct Options {
    bool fastMode = false;
    size_t top = 30;
    int runs = 1;
    size_t sample = 1;     // every n-th file
    bool wholeOnly = false;
    bool strings = false;  // also each string alone
    bool atoms = false;    // count the engine's verifications per string instead of timing
    bool list = false;     // list every matching rule of every file instead of timing
    std::vector<std::string> ruleFiles;
    std::vector<std::string> dirs;
};

struct RuleSource {
    std::string name;  // rule name, or file name for a whole file
    std::string text;
};

struct Cost {
    std::string name;
    double seconds = 0;
    long matches = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> LoadTrees(const std::vector<std::string>& dirs, size_t sample, size_t& bytes,
                                   std::vector<std::string>* paths = nullptr) {
    std::vector<std::string> contents;
    bytes = 0;
    size_t seen = 0;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            uintmax_t size = it->file_size(ec);
            if (ec || size == 0 || size >= kScanSizeLimit || seen++ % sample != 0) continue;
            contents.push_back(ReadAll(it->path().string()));
            if (paths) paths->push_back(it->path().string());
            bytes += contents.back().size();
        }
    }
    return contents;
}

bool IsRuleStart(const std::string& line) {
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) return false;
    for (const char* word : {"private ", "global "})
        while (line.compare(p, strlen(word), word) == 0) p += strlen(word);
    return line.compare(p, 5, "rule ") == 0;
}

std::string RuleName(const std::string& line) {
    size_t p = line.find("rule ") + 5;
    size_t e = line.find_first_of(" \t:{", p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// Cuts a rule file at each rule header; what precedes the first rule (imports) is kept with every
// rule.
std::vector<RuleSource> SplitRules(const std::string& text) {
    std::vector<RuleSource> rules;
    std::string prologue;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (IsRuleStart(line)) rules.push_back({RuleName(line), prologue});
        (rules.empty() ? prologue : rules.back().text) += line + "\n";
    }
    return rules;
}

// Each string definition of a rule as a rule of its own that matches when the string does.
std::vector<RuleSource> SplitStrings(const RuleSource& rule) {
    std::vector<RuleSource> strings;
    std::istringstream in(rule.text);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        size_t eq = line.find('=');
        if (p == std::string::npos || line[p] != '$' || eq == std::string::npos) continue;
        std::string id = line.substr(p, line.find_first_of(" \t=", p) - p);
        std::string def = "$s " + line.substr(eq);
        strings.push_back({rule.name + ":" + id, "rule s { strings: " + def + "\n condition: $s }\n"});
    }
    return strings;
}

YrRules Compile(const std::string& text, const std::string& name) {
    YR_COMPILER* raw = nullptr;
    if (yr_compiler_create(&raw) != ERROR_SUCCESS) return nullptr;
    YrCompiler compiler(raw);
    if (yr_compiler_add_string(raw, text.c_str(), nullptr) != 0) {
        fprintf(stderr, "%s: does not compile alone\n", name.c_str());
        return nullptr;
    }
    YR_RULES* rules = nullptr;
    if (yr_compiler_get_rules(raw, &rules) != ERROR_SUCCESS) return nullptr;
    return YrRules(rules);
}

int CountMatches(YR_SCAN_CONTEXT*, int message, void*, void* data) {
    if (message == CALLBACK_MSG_RULE_MATCHING) ++*static_cast<long*>(data);
    return CALLBACK_CONTINUE;
}

double ThreadCpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The best CPU time of the runs over every content, and the matches of one run.
Cost Measure(const RuleSource& source, const std::vector<std::string>& contents, const Options& opt) {
    Cost cost{source.name, -1, 0};
    YrRules rules = Compile(source.text, source.name);
    if (!rules) return cost;
    YR_SCANNER* raw = nullptr;
    if (yr_scanner_create(rules.get(), &raw) != ERROR_SUCCESS) return cost;
    YrScanner scanner(raw);
    yr_scanner_set_flags(raw, SCAN_FLAGS_NO_TRYCATCH | (opt.fastMode ? SCAN_FLAGS_FAST_MODE : 0));
    for (int run = 0; run < opt.runs; ++run) {
        long matches = 0;
        yr_scanner_set_callback(raw, CountMatches, &matches);
        double start = ThreadCpu();
        for (const auto& content : contents)
            yr_scanner_scan_mem(raw, reinterpret_cast<const uint8_t*>(content.data()), content.size());
        double spent = ThreadCpu() - start;
        if (cost.seconds < 0 || spent < cost.seconds) cost.seconds = spent;
        cost.matches = matches;
    }
    return cost;
}

// The atoms of each string: the byte paths from the automaton's root to the states that list the
// string's matches.
void CollectAtoms(const YR_RULES* r, uint32_t tableSize, uint32_t state, std::string& path,
                  std::vector<std::vector<std::string>>& atoms) {
    for (uint32_t m = r->ac_match_table[state]; m != 0;) {
        const YR_AC_MATCH* match = &r->ac_match_pool[m - 1];
        atoms[match->string->idx].push_back(path);
        m = match->next ? uint32_t(match->next - r->ac_match_pool) + 1 : 0;
    }
    for (uint32_t c = 0; c < 256; ++c) {
        if (state + c + 1 >= tableSize) break;
        YR_AC_TRANSITION t = r->ac_transition_table[state + c + 1];
        if (YR_AC_INVALID_TRANSITION(t, c + 1) || YR_AC_NEXT_STATE(t) == YR_AC_ROOT_STATE) continue;
        path.push_back(char(c));
        CollectAtoms(r, tableSize, YR_AC_NEXT_STATE(t), path, atoms);
        path.pop_back();
    }
}

std::string Printable(const std::string& atom) {
    std::string out;
    for (unsigned char c : atom) {
        char hex[8];
        snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
        out += hex;
    }
    return out;
}

// Walks the compiled rule set's Aho-Corasick automaton over every content the way the scan does
// and counts, for each string, how often one of its atoms was reached: each is a verification of
// the string at that place (a regular expression or hexadecimal string runs its matcher there).
// Deterministic, unlike times on a shared machine.
void CountAtomHits(const std::string& all, const std::vector<std::string>& contents, size_t top) {
    YrRules rules = Compile(all, "(all)");
    if (!rules) return;
    const YR_RULES* r = rules.get();
    std::vector<unsigned long> hits(r->num_strings, 0);
    unsigned long total = 0;
    for (const auto& content : contents) {
        uint32_t state = YR_AC_ROOT_STATE;
        for (size_t i = 0; i <= content.size(); ++i) {
            for (uint32_t m = r->ac_match_table[state]; m != 0;) {
                const YR_AC_MATCH* match = &r->ac_match_pool[m - 1];
                if (match->backtrack <= i) {
                    ++hits[match->string->idx];
                    ++total;
                }
                m = match->next ? uint32_t(match->next - r->ac_match_pool) + 1 : 0;
            }
            if (i == content.size()) break;
            uint32_t index = uint8_t(content[i]) + 1;
            YR_AC_TRANSITION transition = r->ac_transition_table[state + index];
            while (YR_AC_INVALID_TRANSITION(transition, index)) {
                if (state == YR_AC_ROOT_STATE) {
                    transition = 0;
                    break;
                }
                state = YR_AC_NEXT_STATE(r->ac_transition_table[state]);
                transition = r->ac_transition_table[state + index];
            }
            state = YR_AC_NEXT_STATE(transition);
        }
    }
    std::vector<uint32_t> order(r->num_strings);
    for (uint32_t i = 0; i < r->num_strings; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return hits[a] > hits[b]; });
    std::vector<std::vector<std::string>> atoms(r->num_strings);
    std::string path;
    YR_RULES_STATS stats;
    if (yr_rules_get_stats(rules.get(), &stats) == ERROR_SUCCESS)
        CollectAtoms(r, stats.ac_tables_size, YR_AC_ROOT_STATE, path, atoms);
    printf("== verifications per string (%lu in all), with the string's first atoms\n", total);
    for (size_t i = 0; i < order.size() && i < top; ++i) {
        const YR_STRING* string = &r->strings_table[order[i]];
        const char* kind = STRING_IS_HEX(string) ? "hex" : STRING_IS_REGEXP(string) ? "regexp" : "text";
        std::string shown;
        for (size_t a = 0; a < atoms[order[i]].size() && a < 6; ++a) shown += " [" + Printable(atoms[order[i]][a]) + "]";
        printf("%10lu  %-6s %s:%s %zu atoms:%s\n", hits[order[i]], kind, r->rules_table[string->rule_idx].identifier,
               string->identifier, atoms[order[i]].size(), shown.c_str());
    }
}

void PrintCosts(const char* title, std::vector<Cost> costs, double base, size_t top) {
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.seconds > b.seconds; });
    printf("== %s (CPU seconds; own = less the %.3f s of a rule matching nothing)\n", title, base);
    for (size_t i = 0; i < costs.size() && i < top; ++i)
        printf("%8.3f s  own %8.3f s  %6ld matches  %s\n", costs[i].seconds, costs[i].seconds - base,
               costs[i].matches, costs[i].name.c_str());
}

bool ParseOptions(int argc, char** argv, Options& opt) {
    bool dirs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--fast-mode") opt.fastMode = true;
        else if (arg == "--top" && i + 1 < argc) opt.top = std::stoul(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) opt.runs = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--sample" && i + 1 < argc) opt.sample = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--whole") opt.wholeOnly = true;
        else if (arg == "--strings") opt.strings = true;
        else if (arg == "--atoms") opt.atoms = true;
        else if (arg == "--list") opt.list = true;
        else if (arg == "--") dirs = true;
        else (dirs ? opt.dirs : opt.ruleFiles).push_back(arg);
    }
    return !opt.ruleFiles.empty() && !opt.dirs.empty();
}

int PrintRule(YR_SCAN_CONTEXT*, int message, void* rule, void* path) {
    if (message == CALLBACK_MSG_RULE_MATCHING)
        printf("%s\t%s\n", static_cast<YR_RULE*>(rule)->identifier, static_cast<const std::string*>(path)->c_str());
    return CALLBACK_CONTINUE;
}

// Every rule that matches each file, one "rule TAB path" line each: two rule sets that should
// decide alike are compared by the sorted lists.
int ListMatches(const std::string& all, const Options& opt) {
    size_t bytes = 0;
    std::vector<std::string> paths;
    std::vector<std::string> contents = LoadTrees(opt.dirs, opt.sample, bytes, &paths);
    YrRules rules = Compile(all, "(all)");
    if (!rules) return 2;
    for (size_t i = 0; i < contents.size(); ++i)
        yr_rules_scan_mem(rules.get(), reinterpret_cast<const uint8_t*>(contents[i].data()), contents[i].size(),
                          SCAN_FLAGS_NO_TRYCATCH, PrintRule, &paths[i], 0);
    return 0;
}

int Run(const Options& opt) {
    if (opt.list) {
        std::string all;
        for (const auto& path : opt.ruleFiles) all += ReadAll(path) + "\n";
        return ListMatches(all, opt);
    }
    size_t bytes = 0;
    std::vector<std::string> contents = LoadTrees(opt.dirs, opt.sample, bytes);
    printf("%zu files, %.1f MB in memory\n", contents.size(), double(bytes) / 1e6);
    double base = Measure({"(nothing)", "rule nothing { strings: $a = \"\\x00\\x01\\x02\\x03\\xfe\\xfd\" condition: $a }"},
                          contents, opt).seconds;
    std::string all;
    std::vector<Cost> files, rules, strings;
    for (const auto& path : opt.ruleFiles) {
        std::string text = ReadAll(path);
        all += text + "\n";
        if (opt.wholeOnly || opt.atoms) continue;
        files.push_back(Measure({fs::path(path).filename().string(), text}, contents, opt));
        for (const auto& rule : SplitRules(text)) {
            rules.push_back(Measure(rule, contents, opt));
            if (!opt.strings) continue;
            for (const auto& string : SplitStrings(rule)) strings.push_back(Measure(string, contents, opt));
        }
    }
    if (opt.atoms) {
        CountAtomHits(all, contents, opt.top);
        return 0;
    }
    Cost whole = Measure({"(all)", all}, contents, opt);
    printf("whole set: %.3f s CPU, %ld matches (%.1f MB/s); bytes walk alone %.3f s\n", whole.seconds, whole.matches,
           double(bytes) / 1e6 / whole.seconds, base);
    PrintCosts("rule files", files, base, opt.top);
    PrintCosts("rules", rules, base, opt.top);
    PrintCosts("strings", strings, base, opt.top);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        fprintf(stderr, "usage: %s [--fast-mode] [--whole] [--strings] [--atoms] [--list] [--sample N] [--top N] [--runs N] <file.yar>... -- <dir>...\n", argv[0]);
        return 2;
    }
    CYaraLibrary library;
    if (library.Status() != ERROR_SUCCESS) return 2;
    return Run(opt);
}
