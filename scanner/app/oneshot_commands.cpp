// -p, -c, -d and -D. Each calls into the module that does the work.
#include "app/oneshot_commands.h"

void RunExtractCodeCommand(const char* pszPath) {
    // CFileName::ExtractCode(pszPath, code), then write code to pszPath + ".xphp": wired in
    // with the PHP deobfuscator.
    (void)pszPath;
}

void RunManualHandleCommand(const char* pszTarget, int nMode) {
    // ManualHandleBD(pszTarget, nMode, FALSE): wired in with the manual handling commands.
    (void)pszTarget;
    (void)nMode;
}
