// The script run with its dynamic code shown: the hook (show_code.php, compiled in) ends in
// __halt_compiler, and the examined script follows it as the hook's data. When requests are
// traced, request_trace.php (compiled in too) comes first.
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include "analysis/sandbox/php_sandbox.h"
#include "analysis/sandbox/sandbox_child.h"

namespace sandbox {
namespace {

constexpr std::string_view kHook =
#include "show_code_hook.inc"
    ;
constexpr std::string_view kTraceHook =
#include "request_trace_hook.inc"
    ;

}  // namespace

int ScriptWithCodeShown(int scriptFd, bool traceRequests) {
    int out = memfd_create("shown", MFD_CLOEXEC);
    if (out < 0) return -1;
    // The script's first byte must follow __halt_compiler's semicolon directly.
    std::string_view hook = kHook.substr(0, kHook.find_last_not_of(" \t\r\n") + 1);
    bool ok = (!traceRequests || WriteAll(out, kTraceHook.data(), kTraceHook.size())) &&
              WriteAll(out, hook.data(), hook.size()) && lseek(scriptFd, 0, SEEK_SET) == 0;
    char buf[65536];
    while (ok) {
        ssize_t n = read(scriptFd, buf, sizeof buf);
        if (n == 0) break;
        ok = n > 0 && WriteAll(out, buf, static_cast<size_t>(n));
    }
    if (!ok || lseek(out, 0, SEEK_SET) != 0) {
        close(out);
        return -1;
    }
    return out;
}

}  // namespace sandbox
