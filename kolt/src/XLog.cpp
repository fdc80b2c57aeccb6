// CXLog::PrintOnly and the debug trace Log.
#include "kolt/xlog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kolt/xescape.h"

int CXLog::m_snDefaultDbgLevel = CXLog::LOG_Error;
FILE* CXLog::m_sfpLog = stdout;

namespace {

// The formatted text, however long.
std::string Format(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

}  // namespace

int CXLog::PrintOnly(int /*level*/, const char* fmt, ...) {
    FILE* out = m_sfpLog ? m_sfpLog : stdout;
    va_list ap;
    va_start(ap, fmt);
    std::string text = Format(fmt, ap);
    va_end(ap);
    // Lines name scanned files and quote their content: whatever came from a file is written as
    // visible escapes, so no file can forge a line or drive the terminal. Only the line ends the
    // format itself put at the end are kept.
    size_t body = text.find_last_not_of("\r\n");
    body = body == std::string::npos ? 0 : body + 1;
    std::string line = EscapeControls(std::string_view(text).substr(0, body)) + text.substr(body) + "\n";
    // One write per line, so lines of other threads never fall inside it.
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
    return static_cast<int>(text.size());
}

void Log(const CXString& msg) {
    // The traces name scanned files, whose names may hold line breaks and terminal escapes.
    if (CXLog::m_snDefaultDbgLevel >= CXLog::LOG_Debug)
        CXLog::PrintOnly(CXLog::LOG_Debug, "%s", msg.c_str());
}

void Log(const CXString& a, const CXString& b) { Log(a + b); }
