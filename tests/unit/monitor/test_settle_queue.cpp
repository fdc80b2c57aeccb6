// The settle queue: a burst on one path is handed out once, after the path has been quiet for
// the settle delay, and a path that never goes quiet still comes out after the longest wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "monitor/settle_queue.h"

namespace {
struct Touch {
    const char* path;
    int64_t at;
};

struct Case {
    const char* name;
    std::vector<Touch> touches;
    int64_t takeAt;
    std::vector<std::string> expected;  // sorted
};

TEST(SettleQueue, HandsOutSettledPathsOnce) {
    // settle 100 ms, longest wait 500 ms
    const std::vector<Case> cases = {
        {"not yet quiet", {{"a", 0}}, 99, {}},
        {"quiet for the delay", {{"a", 0}}, 100, {"a"}},
        {"ten writes are one", {{"a", 0}, {"a", 10}, {"a", 20}, {"a", 30}, {"a", 40}, {"a", 50}, {"a", 60}, {"a", 70}, {"a", 80}, {"a", 90}}, 190, {"a"}},
        {"a later write postpones", {{"a", 0}, {"a", 80}}, 150, {}},
        {"written without pause: the longest wait", {{"a", 0}, {"a", 90}, {"a", 180}, {"a", 270}, {"a", 360}, {"a", 450}}, 500, {"a"}},
        {"paths apart", {{"a", 0}, {"b", 50}}, 120, {"a"}},
        {"both due", {{"b", 0}, {"a", 10}}, 200, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SettleQueue q(100, 500);
        for (const Touch& t : c.touches) q.Touch(t.path, t.at);
        std::vector<std::string> ready = q.TakeReady(c.takeAt);
        std::sort(ready.begin(), ready.end());
        EXPECT_EQ(ready, c.expected) << c.name;
        std::set<std::string> touched;
        for (const Touch& t : c.touches) touched.insert(t.path);
        EXPECT_EQ(q.Pending(), touched.size() - ready.size()) << c.name << ": one entry per path";
        EXPECT_TRUE(q.TakeReady(c.takeAt).empty()) << c.name << ": handed out twice";
    }
}

TEST(SettleQueue, NextDueIsTheEarliest) {
    SettleQueue q(100, 500);
    EXPECT_EQ(q.NextDue(), -1);
    q.Touch("a", 40);
    q.Touch("b", 10);
    EXPECT_EQ(q.NextDue(), 110);
    q.TakeReady(110);
    EXPECT_EQ(q.NextDue(), 140);
    EXPECT_EQ(q.Pending(), 1u);
}
}  // namespace
