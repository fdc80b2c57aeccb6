// Writes the deobfuscated rendering of one file next to it, for the -p command.
#include "analysis/xphp_output.h"

#include <cstdio>

#include "analysis/file_name.h"
#include "kolt/cfree.h"

bool WriteExtractedCode(const char* pszPath) {
    if (!pszPath || !*pszPath) return false;
    CXString code;
    if (!fileoperator.ExtractCode(pszPath, code)) return false;
    CXString target(pszPath);
    target += ".xphp";
    FilePtr f(fopen(target.c_str(), "wb"));
    if (!f) return false;
    return fwrite(code.data(), 1, code.size(), f.get()) == code.size();
}
