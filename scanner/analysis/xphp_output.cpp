// Writes the deobfuscated rendering of one file next to it, for the -p command.
#include "analysis/xphp_output.h"

#include "analysis/file_name.h"
#include "kolt/xfile.h"

XphpOutcome WriteExtractedCode(const char* pszPath) {
    if (!pszPath || !*pszPath) return XphpOutcome::kNoCode;
    CXString code;
    if (!fileoperator.ExtractCode(pszPath, code)) return XphpOutcome::kNoCode;
    CXString target(pszPath);
    target += ".xphp";
    // Run as root in a directory others can write: a link planted at the target is replaced,
    // never followed.
    return XReplaceFile(target.c_str(), code.data(), code.size(), 0644) ? XphpOutcome::kWritten : XphpOutcome::kNotWritten;
}
