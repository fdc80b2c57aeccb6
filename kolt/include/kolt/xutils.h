// Small utilities: splitting into a string list, clocks, local and UTC time, the last system error,
// random GUIDs and the compiler that built the program.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

class CXUtils {
public:
    // Appends every piece between the characters of pszDelims to pList, empty pieces included
    // (also a final one after a trailing delimiter). Returns the number of pieces.
    static int split(const char* pszStr, const char* pszDelims, CXStringList* pList);

    // Milliseconds of the monotonic clock; wraps at 32 bits.
    static UINT GetTickCount();
    static BOOL GetCurrentTimeTv(struct timeval* pTv);
    // Wall-clock nanoseconds since the epoch (microsecond resolution).
    static UINT64 GetCurrentTimeNs64();
    // Thread-safe local broken-down time.
    static BOOL LocalTime(const time_t* pTime, struct tm* pTm);
    // The time in UTC as strftime's format writes it (at most 63 bytes; empty past that).
    static std::string UtcText(time_t t, const char* format);
    static int GetLastError();

    // A random GUID from the kernel's UUID source; all zero (after "Read UUID failed") when
    // that cannot be read.
    static GUID BuildGuid();
    // GUID from the first 36 characters of UUID text (8-4-4-4-12 hexadecimal digits).
    static GUID ParseGuid(const char* pszUuid);

    // Name and version of the compiler that built the program.
    static CXString GetCompilerVersion();
};
