// CPU use from /proc/stat deltas, and the limiter thread that republishes it every second.
#include "engine/cpu_limit.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

std::atomic<CCpuLimitThread*> sg_pCpuLimit{nullptr};

void get_cpuoccupy_from(const char* pszStatFile, CPU_OCCUPY* pOccupy) {
    if (!pOccupy) return;
    memset(pOccupy, 0, sizeof(*pOccupy));
    FILE* fp = pszStatFile ? fopen(pszStatFile, "r") : nullptr;
    if (!fp) return;
    char line[256] = {0};
    if (fgets(line, sizeof(line), fp)) {
        CPU_OCCUPY sample;
        memset(&sample, 0, sizeof(sample));
        if (sscanf(line, "%19s %u %u %u %u %u %u %u", sample.name, &sample.user, &sample.nice,
                   &sample.system, &sample.idle, &sample.lowait, &sample.irq, &sample.softirq) > 0)
            *pOccupy = sample;
    }
    fclose(fp);
}

void get_cpuoccupy(CPU_OCCUPY* pOccupy) { get_cpuoccupy_from("/proc/stat", pOccupy); }

CSystemUtil::CPU_RATE CSystemUtil::RateBetween(const CPU_OCCUPY& a, const CPU_OCCUPY& b) {
    // Unsigned differences, so a counter that wrapped still gives its true delta.
    unsigned int user = b.user - a.user, nice = b.nice - a.nice, system = b.system - a.system;
    unsigned int idle = b.idle - a.idle, lowait = b.lowait - a.lowait, irq = b.irq - a.irq;
    unsigned int softirq = b.softirq - a.softirq;
    double total = double(user) + nice + system + idle + lowait + irq + softirq;
    CPU_RATE rate{0.0f, 0.0f};
    if (total == 0) return rate;
    rate.fIdle = float(idle / total);
    rate.fUse = float((double(user) + nice + system) / total);
    return rate;
}

CSystemUtil::CPU_RATE CSystemUtil::GetCpuRate(UINT nTimeOutMs) {
    CPU_OCCUPY first, second;
    get_cpuoccupy(&first);
    usleep(useconds_t(nTimeOutMs) * 1000);
    get_cpuoccupy(&second);
    return RateBetween(first, second);
}

BOOL CCpuLimitThread::Start(UINT nLimitPercent) {
    m_nLimitPercent = (nLimitPercent < 1 || nLimitPercent > 100) ? 30 : nLimitPercent;
    m_bStop = FALSE;
    return CreateThread(&CCpuLimitThread::Loop, this);
}

int CCpuLimitThread::Loop(void* self) { return static_cast<CCpuLimitThread*>(self)->Run(); }

int CCpuLimitThread::Run() {
    // The one-second interval is slept in slices so that the end of a scan never waits a
    // whole measurement for the limiter to notice m_bStop.
    constexpr int kSlices = 20;
    while (!m_bStop) {
        CPU_OCCUPY first, second;
        get_cpuoccupy(&first);
        for (int i = 0; i < kSlices && !m_bStop; ++i) usleep(1000 * 1000 / kSlices);
        if (m_bStop) break;
        get_cpuoccupy(&second);
        m_nCurrentPercent = UINT(CSystemUtil::RateBetween(first, second).fUse * 100 + 0.5);
    }
    return 0;
}
