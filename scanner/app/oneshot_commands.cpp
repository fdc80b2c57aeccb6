// -p, -c, -d and -D. Each calls into the module that does the work.
#include "app/oneshot_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/xphp_output.h"
#include "app/exit_status.h"
#include "remedy/manual_handle.h"

int RunExtractCodeCommand(const char* pszPath) {
    int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fprintf(stderr, "tevascan: cannot read %s: %s\n", pszPath, strerror(errno));
        return kExitError;
    }
    close(fd);
    // A readable file without PHP code has nothing to render: that is no failure.
    WriteExtractedCode(pszPath);
    return kExitClean;
}

int RunManualHandleCommand(const char* pszTarget, int nMode) { return ManualHandleBD(CXString(pszTarget), nMode, FALSE); }
