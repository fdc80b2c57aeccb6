// Times written for mail headers, reports and file names are UTC whatever the machine's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kolt/xutils.h"

TEST(UtcText, IsUtcInAnyZoneAndEmptyWhenTooLong) {
    const char* saved = getenv("TZ");
    std::string before = saved ? saved : "";
    setenv("TZ", "XST-5:30", 1);  // a POSIX zone: needs no zone files
    tzset();
    const time_t t = 86400 + 3661;
    EXPECT_EQ(CXUtils::UtcText(t, "%Y-%m-%dT%H:%M:%SZ"), "1970-01-02T01:01:01Z");
    EXPECT_EQ(CXUtils::UtcText(t, "%a, %d %b %Y %H:%M:%S +0000"), "Fri, 02 Jan 1970 01:01:01 +0000");
    EXPECT_EQ(CXUtils::UtcText(t, std::string(70, 'x').c_str()), "");
    if (saved) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
