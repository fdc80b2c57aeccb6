// -p, -c, -d and -D. Each calls into the module that does the work.
#include "app/oneshot_commands.h"

#include "analysis/xphp_output.h"
#include "remedy/manual_handle.h"

void RunExtractCodeCommand(const char* pszPath) { WriteExtractedCode(pszPath); }

void RunManualHandleCommand(const char* pszTarget, int nMode) {
    ManualHandleBD(CXString(pszTarget), nMode, FALSE);
}
