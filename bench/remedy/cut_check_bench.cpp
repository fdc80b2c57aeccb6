// Plans N checked cuts, as a cleaning of N injected pages does (every page different, each cut
// checked by the sandbox's launcher), and prints the outcomes with the wall and CPU time spent,
// the launcher's children included.
//
//   teva-cut-check-bench LAUNCHER_DIR [N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "remedy/code_cut.h"
#include "remedy/php_syntax_check.h"

namespace {

double CpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage use{};
        getrusage(who, &use);
        total += use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

const char* Name(CodeCut cut) {
    switch (cut) {
        case CodeCut::DeleteFile: return "delete";
        case CodeCut::Rewrite: return "rewrite";
        case CodeCut::NotFound: return "not found";
        case CodeCut::Unsafe: return "refused";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LAUNCHER_DIR [N]\n", argv[0]);
        return 2;
    }
    SetPhpLauncherDir(argv[1]);
    const int n = argc > 2 ? atoi(argv[2]) : 50;
    const std::string injected = "@eval($_POST['x']);";
    std::map<std::string, int> outcomes;
    std::string lastWhy;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = CpuSeconds();
    for (int i = 0; i < n; ++i) {
        std::string page = "<?php\n$page = " + std::to_string(i) + ";\n" + injected + "\necho $page;\n";
        std::string rewritten, why;
        CodeCut cut = PlanCheckedCodeCut(page, injected, rewritten, why);
        ++outcomes[Name(cut)];
        if (!why.empty()) lastWhy = why;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = CpuSeconds() - cpuStart;
    printf("%d cuts: %.3f s wall, %.3f s CPU (%.1f ms wall each)\n", n, wall, cpu, wall * 1000 / n);
    for (const auto& [name, count] : outcomes) printf("  %s: %d\n", name.c_str(), count);
    if (!lastWhy.empty()) printf("  last reason: %s\n", lastWhy.c_str());
    return 0;
}
