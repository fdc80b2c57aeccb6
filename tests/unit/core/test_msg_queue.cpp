// The file queue: blocking, ordering, the quit mark every consumer sees, re-creation, and
// several consumers draining one queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/file_msg_queue.h"

namespace {

// Builds a scan message for /www/f<n>.php, so the number can be read back from the path.
FILEQUEUE_MSG Msg(int n) { return MakeFileScanMsg(("/www/f" + std::to_string(n) + ".php").c_str()); }

// atoi stops at the ".php" after the digits, so /www/f12.php gives 12.
int NumberOf(const FILEQUEUE_MSG& m) { return atoi(m.szFilePath + strlen("/www/f")); }

// Pops until the quit mark, collecting message numbers; returns them.
std::vector<int> Drain(CFileMsgQueue& q) {
    std::vector<int> got;
    FILEQUEUE_MSG m;
    while (q.Pop(&m)) got.push_back(NumberOf(m));
    return got;
}

}  // namespace

TEST(FileMsgQueue, MessageLayout) {
    FILEQUEUE_MSG m = MakeFileScanMsg("/a");
    // The first four bytes of nType hold the letters FMN and a zero byte, the command is 1, and
    // the path buffer ends in a zero byte.
    EXPECT_EQ(memcmp(&m.nType, "FMN\0", 4), 0);
    EXPECT_EQ(m.nCmd, 1u);
    EXPECT_STREQ(m.szFilePath, "/a");
    EXPECT_EQ(m.szFilePath[sizeof m.szFilePath - 1], 0);
    EXPECT_EQ(TakeMsgPath(m), "/a");
    // A path longer than the message travels whole, as a heap copy the consumer takes over.
    std::string longPath(5000, 'p');
    m = MakeFileScanMsg(longPath.c_str());
    // A path of 5000 bytes leaves the inline buffer empty; TakeMsgPath returns the heap copy and
    // sets pszLongPath to null.
    EXPECT_EQ(m.szFilePath[0], 0);
    EXPECT_EQ(TakeMsgPath(m), longPath);
    EXPECT_EQ(m.pszLongPath, nullptr);
}

TEST(FileMsgQueue, QuitReleasesEveryBlockedConsumer) {
    CFileMsgQueue q;
    ASSERT_TRUE(q.Create(64));
    std::atomic<int> quitSeen{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
            FILEQUEUE_MSG m;
            if (!q.Pop(&m)) ++quitSeen;
        });
    // The pause lets all three consumers block in Pop before the quit mark arrives; Pop returns
    // false for the mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(q.NotifyQuit(XSEM_WAIT_FOREVER));
    for (auto& t : consumers) t.join();
    EXPECT_EQ(quitSeen.load(), 3);
    FILEQUEUE_MSG m;
    // Popping the mark does not remove it, so one mark releases any number of consumers and any
    // later pop.
    EXPECT_EQ(q.PopEx(&m, sizeof m), XMSGQ_POP_QUIT);  // the mark stays
}

TEST(FileMsgQueue, QuitComesBehindPendingMessages) {
    CFileMsgQueue q;
    ASSERT_TRUE(q.Create(64));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.Push(Msg(i)));
    ASSERT_TRUE(q.NotifyQuit(XSEM_WAIT_FOREVER));
    // The quit mark takes a slot of its own behind the ten messages, hence 11.
    EXPECT_EQ(q.GetPendingCount(), 11u);
    std::vector<std::vector<int>> got(3);
    std::vector<std::thread> consumers;
    // Each consumer drains until it pops the mark, which comes only after all ten messages.
    for (int i = 0; i < 3; ++i) consumers.emplace_back([&, i] { got[i] = Drain(q); });
    for (auto& t : consumers) t.join();
    std::vector<int> all;
    for (auto& g : got) {
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));  // each consumer sees write order
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int> expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    // Together the consumers saw 0 to 9 exactly once each.
    EXPECT_EQ(all, expected);
}

TEST(FileMsgQueue, FullQueueBlocksTheProducer) {
    CFileMsgQueue q;
    ASSERT_TRUE(q.Create(64));
    // 64 pushes fill every slot of a ring created with 64.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(q.Push(Msg(i)));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        q.Push(Msg(64));
        pushed = true;
    });
    // After 100 ms the 65th push must still be waiting for a free slot.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(pushed.load());
    FILEQUEUE_MSG m;
    // Popping the oldest message, number 0, frees the slot the producer is waiting for.
    ASSERT_TRUE(q.Pop(&m));
    EXPECT_EQ(NumberOf(m), 0);
    producer.join();
    EXPECT_TRUE(pushed.load());
    // The 63 messages left plus the late push give 64 again.
    EXPECT_EQ(q.GetPendingCount(), 64u);
}

TEST(FileMsgQueue, SecondCreateKeepsTheRingAndDestroyStartsAfresh) {
    CFileMsgQueue q;
    ASSERT_TRUE(q.Create(4));
    ASSERT_TRUE(q.Push(Msg(7)));
    // A second Create on a live queue fails and leaves the ring and its message in place.
    EXPECT_FALSE(q.Create(64));
    EXPECT_EQ(q.GetPendingCount(), 1u);
    ASSERT_TRUE(q.NotifyQuit(XSEM_WAIT_FOREVER));
    q.Destroy();
    // After Destroy, Create builds an empty ring again.
    ASSERT_TRUE(q.Create(64));
    EXPECT_EQ(q.GetPendingCount(), 0u);
    ASSERT_TRUE(q.Push(Msg(8)));
    FILEQUEUE_MSG m;
    ASSERT_TRUE(q.Pop(&m));
    EXPECT_EQ(NumberOf(m), 8);
}

TEST(FileMsgQueue, QuitTimesOutOnAFullQueue) {
    CXMsgQueue q;
    // Two slots of eight bytes each, which the two pushes fill.
    ASSERT_TRUE(q.Create(2, 8));
    ASSERT_TRUE(q.Push("a", 1));
    ASSERT_TRUE(q.Push("b", 1));
    // With no free slot for the mark, NotifyQuit gives up after its timeout and returns false; one
    // pop makes room for it.
    EXPECT_FALSE(q.NotifyQuit(20));
    char c;
    // PopEx returns the number of bytes copied.
    EXPECT_EQ(q.PopEx(&c, 1), 1);
    EXPECT_TRUE(q.NotifyQuit(20));
}

TEST(MsgQueue, LengthsAndPopExCodes) {
    CXMsgQueue q;
    ASSERT_TRUE(q.Create(8, 8));
    EXPECT_FALSE(q.Push("123456789", 9));  // longer than a slot: refused, nothing stored
    EXPECT_EQ(q.GetPendingCount(), 0u);
    ASSERT_TRUE(q.Push("12345678", 8));
    ASSERT_TRUE(q.Push("abc", 3));
    ASSERT_TRUE(q.Push("xyz", 3));
    char buf[16] = {0};
    EXPECT_EQ(q.PopEx(buf, 4), 4);  // the smaller of asked and stored
    EXPECT_EQ(std::string(buf, 4), "1234");
    EXPECT_EQ(q.PopEx(buf, 16), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_FALSE(q.Pop(buf, 8));  // stored message shorter than asked
    // The failed Pop still took "xyz" off the queue, so the next pop meets the quit mark instead.
    ASSERT_TRUE(q.NotifyQuit(XSEM_WAIT_FOREVER));
    EXPECT_EQ(q.PopEx(buf, 8), XMSGQ_POP_QUIT);
    EXPECT_FALSE(q.Pop(buf, 8));
}

TEST(FileMsgQueue, ThreeConsumersDrainTenThousandMessagesExactlyOnce) {
    // Ten thousand messages through 64 slots keep the producer blocking and waking while three
    // consumers compete.
    constexpr int kMessages = 10000;
    CFileMsgQueue q;
    ASSERT_TRUE(q.Create(64));
    std::vector<std::atomic<int>> seen(kMessages);
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
            FILEQUEUE_MSG m;
            while (q.Pop(&m)) ++seen[NumberOf(m)];
        });
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(q.Push(Msg(i)));
    // The mark queues behind every message, so the consumers finish the backlog before they stop.
    ASSERT_TRUE(q.NotifyQuit(XSEM_WAIT_FOREVER));
    for (auto& t : consumers) t.join();
    int wrong = 0;
    // Each message must have been counted exactly once, so none was lost and none was delivered
    // twice.
    for (int i = 0; i < kMessages; ++i) wrong += seen[i].load() != 1;
    EXPECT_EQ(wrong, 0);
}
