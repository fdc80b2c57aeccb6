// -p, -c, -d and -D. Each calls into the module that does the work.
#include "app/oneshot_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/scanned_file.h"
#include "analysis/xphp_output.h"
#include "app/absolute_path.h"
#include "app/exit_status.h"
#include "kolt/xescape.h"
#include "remedy/manual_handle.h"

// The file is read as a scan reads it (no link followed, regular files only), so what cannot be
// rendered or written is said with its reason and ends with status 2.
int RunExtractCodeCommand(const char* pszPath) {
    CScannedFile file;
    if (!file.Open(pszPath)) {
        const char* why = errno == ELOOP ? "it is a link, which is not followed"
                          : errno == EINVAL ? "it is no regular file"
                                            : strerror(errno);
        fprintf(stderr, "tevascan: cannot read %s: %s\n", EscapeControls(pszPath).c_str(), why);
        return kExitError;
    }
    file.Close();
    // A readable file without PHP code has nothing to render: that is no failure.
    if (WriteExtractedCode(pszPath) != XphpOutcome::kNotWritten) return kExitClean;
    fprintf(stderr, "tevascan: cannot write %s.xphp: %s\n", EscapeControls(pszPath).c_str(), strerror(errno));
    return kExitError;
}

// A file is named as the findings record it: by its absolute path.
int RunManualHandleCommand(const char* pszTarget, int nMode) {
    std::string target = pszTarget;
    if (target.find('/') != std::string::npos) target = AbsoluteByName(target);
    return ManualHandleBD(CXString(target), nMode, FALSE);
}
