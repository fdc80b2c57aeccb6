// Machine identity: the mid's form and stability, the digest input bounds, the root-disk search.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "analysis/md5.h"
#include "cloud/getmid.h"
#include "support/test_tempdir.h"

TEST(GetMid, IsStableLowerCaseHexWithPrefix) {
    char mid[33];
    size_t len = 0;
    EXPECT_EQ(getmid(mid, &len), 0);
    EXPECT_EQ(len, 32u);
    EXPECT_TRUE(std::regex_match(mid, std::regex("[0-9a-f]{32}")));
    CXString written = GetWritedMid2();
    EXPECT_EQ(written, CXString("linux-") + mid);
    EXPECT_EQ(written.size(), 38u);
    EXPECT_EQ(GetWritedMid2(), written);
}

TEST(GetMid, MacTextFormWhenAnInterfaceQualifies) {
    char mac[32] = {0};
    size_t len = sizeof mac;
    char err[256];
    if (getmac(mac, &len, err, sizeof err) != 0) GTEST_SKIP() << "no interface with an IPv4 address";
    EXPECT_EQ(len, 17u);
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")));

    // Without a readable disk identity the mid is the MD5 of the MAC text alone, or of 32 zero
    // bytes without a MAC; with one, of the MAC and as many zero bytes as the serial is long.
    char mid[33];
    getmid(mid, nullptr);
    std::string expectMacOnly = md5(mac, 17);
    bool matchesSomeForm = expectMacOnly == mid;
    for (int n = 1; n <= 60 && !matchesSomeForm; ++n) {
        std::string input(mac, 17);
        input.append(static_cast<size_t>(n), '\0');
        matchesSomeForm = md5(input) == mid;
    }
    EXPECT_TRUE(matchesSomeForm);
}

TEST(GetMid, DigestLengthStaysInsideTheInputBuffer) {
    struct Case {
        bool haveMac;
        size_t macLen;
        int serial;
        size_t expected;
    } cases[] = {
        {true, 17, -1, 17},  {false, 256, -1, 32}, {true, 17, 20, 37},
        {false, 256, 20, 52}, {false, 256, 492, 256}, {true, 17, 0, 17},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mid_detail::DigestLength(c.haveMac, c.macLen, c.serial), c.expected) << c.serial;
    // Only the loopback and no disk: the MD5 of 32 zero bytes.
    EXPECT_EQ(md5(std::string(32, '\0')), "70bc8f4b72a86921468bf8e8441dce51");
}

TEST(GetMid, RootDiskSearchSkipsDevicesThatCannotBeOpened) {
    TempDir dir;
    std::string mtab = dir.file("mtab");
    {
        std::ofstream out(mtab);
        out << "proc /proc proc rw 0 0\n"
            << "/nonexistent/sda1 / ext4 rw 0 0\n"
            << "short\n"
            << "/dev/null / x rw 0 0\n"   // not reached: the next-to-last line already opens
            << "/dev/zero12 /var ext4 rw 0 0\n";
    }
    CXString device;
    int fd = mid_detail::OpenRootDisk(mtab.c_str(), &device);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(device, "/dev/null");

    std::string partition = dir.file("mtab2");
    {
        std::ofstream out(partition);
        out << "/dev/null42 / ext4 rw 0 0\n";
    }
    fd = mid_detail::OpenRootDisk(partition.c_str(), &device);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(device, "/dev/null");
    EXPECT_EQ(mid_detail::OpenRootDisk(dir.file("none").c_str(), &device), -1);
}
