// getmac, getmid and GetWritedMid2.
#include "cloud/getmid.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis/md5.h"
#include "kolt/cfree.h"
#include "kolt/xestring.h"

namespace {

constexpr unsigned long kHdioGetIdentity = 0x030d;
constexpr size_t kDriveIdSize = 512;    // struct hd_driveid
constexpr size_t kSerialOffset = 20;    // its serial_no field
constexpr size_t kNoMacFillLength = 32;

using IfAddrs = std::unique_ptr<ifaddrs, CFree<freeifaddrs>>;

// Closes on scope exit, so each continue in getmac releases that interface's socket.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

void RecordError(char* errbuf, size_t errbuflen, const char* what) {
    // Each failure overwrites the buffer, so after a full loop it holds the last failure only.
    if (errbuf && errbuflen) snprintf(errbuf, errbuflen, "%s: %s", what, strerror(errno));
}

// Length of the zero-terminated text at serial_no, which may run into the following fields.
int SerialLength(int diskFd) {
    // Zeroed so the text search below stops within the buffer even when the ioctl fills little.
    unsigned char id[kDriveIdSize] = {0};
    if (ioctl(diskFd, kHdioGetIdentity, id) != 0) return -1;
    // Bounded by the rest of the buffer, so at most 492 characters; -1 when the ioctl fails.
    return static_cast<int>(strnlen(reinterpret_cast<const char*>(id + kSerialOffset), kDriveIdSize - kSerialOffset));
}

}  // namespace

int getmac(char* mac_addr, size_t* len, char* errbuf, size_t errbuflen) {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        RecordError(errbuf, errbuflen, "getifaddrs error");
        return -1;
    }
    IfAddrs list(raw);
    for (ifaddrs* ifa = raw; ifa; ifa = ifa->ifa_next) {
        // Skips entries without an address and every interface whose name starts with "lo".
        if (!ifa->ifa_addr || strncmp(ifa->ifa_name, "lo", 2) == 0) continue;
        // Cleared per candidate so a message from an earlier interface does not outlive a later
        // attempt.
        if (errbuf && errbuflen) memset(errbuf, 0, errbuflen);
        Fd sock{socket(ifa->ifa_addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (sock.fd < 0) {
            RecordError(errbuf, errbuflen, "create socket failed");
            continue;
        }
        ifreq hw{}, addr{};
        strncpy(hw.ifr_name, ifa->ifa_name, IFNAMSIZ - 1);
        strncpy(addr.ifr_name, ifa->ifa_name, IFNAMSIZ - 1);
        // The interface needs both a hardware address and an address for its family; otherwise the
        // next entry is tried.
        if (ioctl(sock.fd, SIOCGIFHWADDR, &hw) != 0 || ioctl(sock.fd, SIOCGIFADDR, &addr) != 0) {
            RecordError(errbuf, errbuflen, "ioctl error");
            continue;
        }
        const unsigned char* b = reinterpret_cast<const unsigned char*>(hw.ifr_hwaddr.sa_data);
        char text[18];
        // Eighteen bytes hold the 17 characters of six hex pairs and their terminator.
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        // Success is returned even when no output buffer is given; the text is cut to *len bytes.
        if (mac_addr && len && *len) {
            snprintf(mac_addr, *len, "%s", text);
            *len = strlen(mac_addr);
        }
        return 0;
    }
    return -1;
}

namespace mid_detail {

int OpenRootDisk(const char* mtabPath, CXString* device) {
    // "e" opens the mount table close-on-exec.
    FilePtr mtab(fopen(mtabPath, "re"));
    if (!mtab) return -1;
    char line[256];
    while (fgets(line, sizeof line, mtab.get())) {
        line[strcspn(line, "\n")] = 0;
        char* fields[8];
        // Only lines with at least two fields whose second field is exactly "/" are considered.
        if (XStrSplitA(line, fields, 8, ' ') < 2 || strcmp(fields[1], "/") != 0) continue;
        // A partition names its whole disk once its number is removed.
        size_t n = strlen(fields[0]);
        while (n > 0 && fields[0][n - 1] >= '0' && fields[0][n - 1] <= '9') --n;
        // "/dev/sda1" becomes "/dev/sda".
        fields[0][n] = 0;
        int fd = open(fields[0], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A device that cannot be opened sends the search on to the next root line.
        if (fd < 0) continue;
        if (device) *device = fields[0];
        return fd;
    }
    return -1;
}

size_t DigestLength(bool haveMac, size_t macLen, int serialLen) {
    // A 17-character MAC and a 20-character serial give 37; no MAC and that serial give 52; the
    // cap keeps the result within 256.
    size_t length = haveMac ? macLen : kNoMacFillLength;
    if (serialLen > 0) length += static_cast<size_t>(serialLen);
    return length < kDigestInputSize ? length : kDigestInputSize;
}

}  // namespace mid_detail

int getmid(char* mid, size_t* midlen) {
    unsigned char input[mid_detail::kDigestInputSize] = {0};
    char errbuf[256];
    // Starts at the buffer size so getmac may write its text straight into input; on success it
    // holds 17.
    size_t macLen = sizeof input;
    bool haveMac = getmac(reinterpret_cast<char*>(input), &macLen, errbuf, sizeof errbuf) == 0;

    int serialLen = -1;
    int disk = mid_detail::OpenRootDisk("/etc/mtab", nullptr);
    if (disk >= 0) {
        serialLen = SerialLength(disk);
        close(disk);
    }

    // Only the serial number's length counts, not its characters: the bytes after the MAC
    // text stay zero.
    size_t length = mid_detail::DigestLength(haveMac, macLen, serialLen);
    // Without a MAC the whole buffer is zero, so the mid then depends only on the serial length.
    if (haveMac) memset(input + macLen, 0, sizeof input - macLen);
    else memset(input, 0, sizeof input);
    CXString hex = md5(input, length);
    // Copies the 32 hex digits and their terminator, hence the 33-byte minimum of mid.
    memcpy(mid, hex.c_str(), 33);
    if (midlen) *midlen = 32;
    return 0;
}

CXString GetWritedMid2() {
    char mid[33] = {0};
    getmid(mid, nullptr);
    // Always 38 characters: the prefix and the 32 hex digits.
    return CXString("linux-") + mid;
}
