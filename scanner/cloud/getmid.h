// Machine identity: the MAC address of the first non-loopback interface with an IPv4 address,
// and the machine identifier (mid) the cloud service knows the machine by, an MD5 derived from
// that MAC text and the system disk's identity.
#pragma once

#include <cstddef>

#include "kolt/stdcstring.h"

// 0 and the MAC as "xx:xx:xx:xx:xx:xx" in mac_addr (at most *len bytes, *len set to the text's
// length); -1 when no interface qualified (*len unchanged). The last failure's reason goes to
// errbuf.
int getmac(char* mac_addr, size_t* len, char* errbuf, size_t errbuflen);

// Writes the 32 lower-case hex digits of the raw mid and a zero into mid (at least 33 bytes),
// sets *midlen to 32 when given. Never fails: missing pieces fall back to fixed input.
int getmid(char* mid, size_t* midlen);

// "linux-" followed by the raw mid, computed anew on every call.
CXString GetWritedMid2();

// The pieces of getmid, exposed for tests.
namespace mid_detail {

inline constexpr size_t kDigestInputSize = 256;

// Opens the whole disk under the mount table's first usable root ("/") line: the device with
// its trailing digits removed. Returns the descriptor (device named in *device) or -1.
int OpenRootDisk(const char* mtabPath, CXString* device);

// How many bytes of the 256-byte digest input (MAC text first, zeros after) the mid covers:
// the MAC text, or 32 zero bytes without one; with a disk serial of serialLen characters that
// many zero bytes more. Always within the buffer.
size_t DigestLength(bool haveMac, size_t macLen, int serialLen);

}  // namespace mid_detail
