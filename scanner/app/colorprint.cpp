// CColorPrint: ANSI-coloured printf.
#include "app/colorprint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kTextBuffer = 4096;
constexpr char kReset[] = "\033[0m";

// Shared by every CColorPrint object, so one call to UseColours affects all output. It is atomic
// so that printing threads see a switch without a lock.
std::atomic<bool> s_colours{true};

int PrintColored(UINT color, const char* fmt, va_list ap) {
    char text[kTextBuffer];
    // vsnprintf writes at most 4095 characters plus the terminator but returns the full formatted
    // length, so the result can exceed what was printed.
    int n = vsnprintf(text, sizeof text, fmt, ap);
    // After a formatting error the buffer's content is not defined, so an empty text is printed
    // instead.
    if (n < 0) text[0] = 0;
    if (s_colours.load())
        printf("%s%s%s", CColorPrint::Prefix(color), text, kReset);
    else
        fputs(text, stdout);
    return n;
}

}  // namespace

const char* CColorPrint::Prefix(UINT color) {
    // Only the low four bits choose the prefix, and the background bits are ignored. For example,
    // 0x22 (green background and green text) masks to 2 and gets the green prefix. White (7) and
    // intensity (8) fall to the default.
    switch (color & ColorText_Mask) {
        case 1: return "\033[0;32;34m";
        case 2: return "\033[0;32;32m";
        case 4: return "\033[0;32;31m";
        default: return "\033[m";
    }
}

void CColorPrint::UseColours(bool on) { s_colours.store(on); }

bool CColorPrint::ColoursOn() { return s_colours.load(); }

int CColorPrint::Printf(const char* pFmt, ...) {
    va_list ap;
    va_start(ap, pFmt);
    int n = PrintColored(m_nColorMask, pFmt, ap);
    va_end(ap);
    return n;
}

int CColorPrint::Printf(UINT color, const char* pFmt, ...) {
    va_list ap;
    va_start(ap, pFmt);
    int n = PrintColored(color, pFmt, ap);
    va_end(ap);
    return n;
}
