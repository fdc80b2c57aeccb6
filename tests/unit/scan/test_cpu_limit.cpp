// The CPU limiter: use computed from two /proc/stat samples, the limit's range, throttling
// only above the limit, and an unreadable statistics file.
#include <gtest/gtest.h>

#include "engine/cpu_limit.h"
#include "scan_fixture.h"

namespace {
CPU_OCCUPY Sample(unsigned user, unsigned nice, unsigned system, unsigned idle, unsigned iowait) {
    CPU_OCCUPY s{};
    s.user = user;
    s.nice = nice;
    s.system = system;
    s.idle = idle;
    s.lowait = iowait;
    return s;
}
}  // namespace

TEST(CpuLimit, RateOfAnInterval) {
    CSystemUtil::CPU_RATE r = CSystemUtil::RateBetween(Sample(100, 0, 50, 800, 50), Sample(120, 5, 75, 870, 80));
    // 50 busy ticks of 150.
    EXPECT_FLOAT_EQ(r.fUse, 50.0f / 150.0f);
    EXPECT_FLOAT_EQ(r.fIdle, 70.0f / 150.0f);
    CSystemUtil::CPU_RATE none = CSystemUtil::RateBetween(Sample(1, 1, 1, 1, 1), Sample(1, 1, 1, 1, 1));
    EXPECT_EQ(none.fUse, 0.0f);
    // A counter that wrapped between the samples still gives its true difference.
    CSystemUtil::CPU_RATE wrapped = CSystemUtil::RateBetween(Sample(0xFFFFFFF0u, 0, 0, 0, 0), Sample(0x10, 0, 0, 32, 0));
    EXPECT_FLOAT_EQ(wrapped.fUse, 0.5f);
}

TEST(CpuLimit, ReadsTheAggregateLineAndToleratesAMissingFile) {
    ScanTempTree t;
    std::string stat = t.write("stat", "cpu  10 2 30 400 5 6 7 0 0 0\ncpu0 1 1 1 1 1 1 1\n");
    CPU_OCCUPY s;
    get_cpuoccupy_from(stat.c_str(), &s);
    EXPECT_STREQ(s.name, "cpu");
    EXPECT_EQ(s.user, 10u);
    EXPECT_EQ(s.system, 30u);
    EXPECT_EQ(s.softirq, 7u);
    get_cpuoccupy_from(t.path("absent").c_str(), &s);
    EXPECT_EQ(s.user, 0u);
    EXPECT_EQ(s.idle, 0u);
}

TEST(CpuLimit, LimitRangeAndThrottleOnlyAboveTheLimit) {
    for (UINT given : {0u, 150u}) {
        CCpuLimitThread limiter;
        ASSERT_TRUE(limiter.Start(given));
        EXPECT_EQ(limiter.GetLimit(), 30u);
        EXPECT_FALSE(limiter.IsBusy());  // nothing measured yet
        limiter.m_bStop = TRUE;
        limiter.Wait();
    }
    CCpuLimitThread limiter;
    limiter.m_nLimitPercent = 30;
    limiter.m_nCurrentPercent = 30;
    EXPECT_FALSE(limiter.IsBusy());
    limiter.m_nCurrentPercent = 31;
    EXPECT_TRUE(limiter.IsBusy());
}
