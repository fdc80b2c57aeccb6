// Diagnostics on standard output, filtered by one process-wide level that each call site tests.
#pragma once

#include <cstdio>

#include "kolt/stdcstring.h"

class CXLog {
public:
    enum LOG_LEVEL {
        LOG_None = 0,
        LOG_Emergency = 1,
        LOG_Alert = 2,
        LOG_Critical = 3,
        LOG_Error = 4,
        LOG_Warning = 5,
        LOG_Notice = 6,
        LOG_Infomation = 7,
        LOG_Debug = 8,
        LOG_Max = 9,
    };

    static int m_snDefaultDbgLevel;
    static FILE* m_sfpLog;

    // Writes the text and a line feed; the caller has already tested the level.
    static int PrintOnly(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Prints level-filtered text in one line: tests the level before anything is formatted.
#define XLOG_PRINT(level, ...)                                       \
    do {                                                             \
        if (CXLog::m_snDefaultDbgLevel >= (level)) CXLog::PrintOnly((level), __VA_ARGS__); \
    } while (0)

void Log(const CXString& msg);
void Log(const CXString& a, const CXString& b);
