// Duration wording: seconds up to a minute, then minutes, hours and days with two decimals.
#include "app/time_text.h"

#include <cstdio>

#include "kolt/xestring.h"

void normalizeTime(UINT nTimeCost, char* szBuffer) {
    constexpr UINT kHour = 60 * 60;
    constexpr UINT kDay = 24 * kHour;
    constexpr size_t kTextLimit = 63;  // 62 characters and the terminator
    if (!szBuffer) return;
    if (nTimeCost <= 60) {
        snprintf(szBuffer, kTextLimit, "%lu seconds", (unsigned long)nTimeCost);
        return;
    }
    double value;
    const char* unit;
    if (nTimeCost <= kHour) {
        value = nTimeCost / 60.0;
        unit = "minites";
    } else if (nTimeCost <= kDay) {
        value = double(nTimeCost) / kHour;
        unit = "hours";
    } else {
        value = double(nTimeCost) / kDay;
        unit = "days";
    }
    char number[32];
    XFormatFloatA(value, 2, number, sizeof(number));
    snprintf(szBuffer, kTextLimit, "%s %s", number, unit);
}
