// Execution of suspicious PHP files in the sandbox: the launcher is probed once, then run per
// file with an empty environment and the time limits of the deep pass.
#include "engine/deep_exec.h"

#include <cerrno>
#include <mutex>

#include "engine/registries.h"
#include "kolt/stdxstringList.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"

namespace {

constexpr UINT kProbeMs = 15000;

CXString Launcher() { return GetAppPath() + "/php"; }

bool Probe() {
    CXString answer;
    CXStringList args;
    args.AddTail("--probe");
    bool ran = RunShell3(Launcher().c_str(), args, answer, kProbeMs);
    bool confined = ran && (answer.rfind("bwrap", 0) == 0 || answer.rfind("namespaces", 0) == 0);
    if (confined)
        XLOG_PRINT(CXLog::LOG_Debug, "php sandbox: %s", answer.c_str());
    else
        XLOG_PRINT(CXLog::LOG_Debug, "php sandbox unavailable, php files are not executed");
    return confined;
}

}  // namespace

bool PhpSandboxAvailable() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = Probe(); });
    return available;
}

bool TakePhpExecTurn() {
    if (g_phpExecSpentMs.load() < UINT64(g_phpExecBudgetSec) * 1000) return true;
    ++g_phpExecSkipped;
    return false;
}

void ChargePhpExec(UINT64 ms) { g_phpExecSpentMs += ms; }

bool RunPhpFile(const char* path, CXString& result, std::vector<TRACED_SINK>* sinks) {
    CXStringList args;
    // What the file evaluates is printed too, so packed layers reach the rules; request sources
    // answer markers, so gated code runs and what reaches a sink is reported.
    args.AddTail("--trace");
    args.AddTail("-c");
    args.AddTail(GetAppPath() + "/php.ini");
    args.AddTail(path);
    static const char* const kNoEnvironment[] = {nullptr};
    errno = 0;
    if (RunShell2(Launcher().c_str(), args, result, kPhpExecFirstOutputMs, kPhpExecTotalMs, kNoEnvironment)) {
        std::vector<TRACED_SINK> found = TakeTracedSinks(result);
        if (sinks) *sinks = std::move(found);
        return true;
    }
    XLOG_PRINT(CXLog::LOG_Debug, "phpexcute errorcode is %d\n", errno);
    return false;
}
