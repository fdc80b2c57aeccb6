// CXUtils: clocks, time texts, splitting, GUIDs and the build compiler.
#include "kolt/xutils.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Empty fields are kept and counted: "a,,b" with "," gives "a", "", "b" and 3, "a," gives "a" and
// "", and an empty string gives one empty entry.
int CXUtils::split(const char* pszStr, const char* pszDelims, CXStringList* pList) {
    assert(pszStr && pszDelims && pList);
    int n = 0;
    const char* start = pszStr;
    for (;;) {
        size_t len = strcspn(start, pszDelims);
        pList->AddTail(CXString(start, len));
        ++n;
        if (!start[len]) break;
        start += len + 1;
    }
    return n;
}

UINT CXUtils::GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from the monotonic clock, which wall-clock changes do not move; the value wraps
    // past the UINT range, so callers should compare differences.
    return static_cast<UINT>(static_cast<UINT64>(ts.tv_sec) * 1000u + static_cast<UINT64>(ts.tv_nsec) / 1000000u);
}

BOOL CXUtils::GetCurrentTimeTv(struct timeval* pTv) {
    assert(pTv);
    return gettimeofday(pTv, nullptr) == 0;
}

UINT64 CXUtils::GetCurrentTimeNs64() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    // Wall-clock time with microsecond resolution, scaled to nanoseconds; 0 when the clock cannot
    // be read.
    return static_cast<UINT64>(tv.tv_sec) * 1000000000ull + static_cast<UINT64>(tv.tv_usec) * 1000ull;
}

BOOL CXUtils::LocalTime(const time_t* pTime, struct tm* pTm) {
    assert(pTime && pTm);
    return localtime_r(pTime, pTm) != nullptr;
}

std::string CXUtils::UtcText(time_t t, const char* format) {
    struct tm parts;
    if (!gmtime_r(&t, &parts)) return "";
    char text[64];
    // strftime returns 0 when the text would not fit in 64 bytes, so an over-long result comes
    // back empty.
    size_t n = strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

int CXUtils::GetLastError() { return errno; }

GUID CXUtils::ParseGuid(const char* pszUuid) {
    GUID guid{};
    char text[37] = {0};
    strncpy(text, pszUuid, 36);
    unsigned d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    unsigned long long d5 = 0;
    // Any text not in the 8-4-4-4-12 hexadecimal form returns the value-initialised GUID.
    if (sscanf(text, "%8x-%4x-%4x-%4x-%12llx", &d1, &d2, &d3, &d4, &d5) != 5) return guid;
    guid.Data1 = d1;
    guid.Data2 = static_cast<uint16_t>(d2);
    guid.Data3 = static_cast<uint16_t>(d3);
    // The fourth group fills the first two bytes high byte first, e.g. "89ab" gives 0x89 then
    // 0xab; the last group fills the remaining six bytes the same way.
    guid.Data4[0] = static_cast<uint8_t>(d4 >> 8);
    guid.Data4[1] = static_cast<uint8_t>(d4);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
    return guid;
}

GUID CXUtils::BuildGuid() {
    FILE* fp = fopen("/proc/sys/kernel/random/uuid", "re");
    if (!fp) {
        printf("Read UUID failed\n");
        return GUID{};
    }
    char text[37] = {0};
    // The kernel file holds the 36-character text followed by a newline; reading 36 bytes leaves
    // the newline out.
    size_t n = fread(text, 1, 36, fp);
    fclose(fp);
    text[n] = 0;
    return ParseGuid(text);
}

CXString CXUtils::GetCompilerVersion() {
    CXString version;
#if defined(__clang__)
    version.Fmt("clang %s", __clang_version__);
#elif defined(__GNUC__)
    version.Fmt("gcc %s", __VERSION__);
#else
    version = "unknown compiler";
#endif
    // Removes trailing whitespace from the compiler's version text.
    version.TrimRight();
    return version;
}
