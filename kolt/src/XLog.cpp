// CXLog::PrintOnly and the debug trace Log.
#include "kolt/xlog.h"

#include <cstdarg>

#include "kolt/xescape.h"

int CXLog::m_snDefaultDbgLevel = CXLog::LOG_Error;
FILE* CXLog::m_sfpLog = stdout;

int CXLog::PrintOnly(int /*level*/, const char* fmt, ...) {
    FILE* out = m_sfpLog ? m_sfpLog : stdout;
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(out, fmt, ap);
    va_end(ap);
    // Text and line end are two writes; lines of other threads may fall between them.
    fputc('\n', out);
    fflush(out);
    return n;
}

void Log(const CXString& msg) {
    // The traces name scanned files, whose names may hold line breaks and terminal escapes.
    if (CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug)
        CXLog::PrintOnly(CXLog::LOG_Debug, "%s", EscapeControls(msg.c_str()).c_str());
}

void Log(const CXString& a, const CXString& b) { Log(a + b); }
