// The CPU limiter: a background thread that measures machine-wide CPU use once a second from
// the kernel's statistics, so the deep scan can back off on a busy production server.
#pragma once

#include <atomic>

#include "kolt/types.h"
#include "kolt/xthread.h"

// One sample of the aggregate "cpu" line of /proc/stat.
struct CPU_OCCUPY {
    char name[20];
    unsigned int user;
    unsigned int nice;
    unsigned int system;
    unsigned int idle;
    unsigned int lowait;
    unsigned int irq;
    unsigned int softirq;
};

// Clears the record and fills it from the first line of /proc/stat (left zero when unreadable).
void get_cpuoccupy(CPU_OCCUPY* pOccupy);
// Same from another file, for tests.
void get_cpuoccupy_from(const char* pszStatFile, CPU_OCCUPY* pOccupy);

class CSystemUtil {
public:
    struct CPU_RATE {
        float fUse;   // user + nice + system share of the interval
        float fIdle;  // idle share of the interval
    };

    virtual ~CSystemUtil() = default;
    // Two samples nTimeOutMs apart.
    CPU_RATE GetCpuRate(UINT nTimeOutMs);
    // The rate of the interval between two samples (both 0 when no tick passed).
    static CPU_RATE RateBetween(const CPU_OCCUPY& first, const CPU_OCCUPY& second);
};

class CCpuLimitThread : public CXThread {
public:
    ~CCpuLimitThread() override = default;

    // A limit outside 1..100 becomes 30.
    BOOL Start(UINT nLimitPercent);
    int Run() override;

    // TRUE when the last measurement is above the limit (equality does not throttle).
    BOOL IsBusy() const { return m_nCurrentPercent.load() > m_nLimitPercent.load(); }
    UINT GetLimit() const { return m_nLimitPercent.load(); }
    UINT GetCurrent() const { return m_nCurrentPercent.load(); }

    std::atomic<UINT> m_nLimitPercent{30};
    std::atomic<UINT> m_nCurrentPercent{0};
    std::atomic<BOOL> m_bStop{FALSE};

private:
    static int Loop(void* self);
};

// Published by the scan run while it lives; read by the deep-scan workers.
extern std::atomic<CCpuLimitThread*> sg_pCpuLimit;
