// libFuzzer target for what tevacloud parses out of requests: form bodies and queries, the
// Base64 host report, uploaded zip archives and the listen address. The first byte picks the
// parser; the rest is its input. Round trips that must hold are checked, not just crashes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive.h"
#include "form.h"
#include "options.h"
#include "signing.h"

using namespace tevacloud;

namespace {

void FuzzForm(std::string_view text) {
    FormFields fields, again;
    if (!ParseForm(text, fields)) return;
    // The stored canonical form reads back as the same fields.
    if (!ParseForm(EncodeForm(fields), again) || again != fields) __builtin_trap();
}

void FuzzBase64(std::string_view text) {
    std::string bytes, back;
    if (!Base64Decode(text, bytes)) return;
    if (!Base64Decode(Base64Encode(bytes), back) || back != bytes) __builtin_trap();
}

void FuzzArchive(std::string_view bytes) {
    int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        std::vector<ArchiveMember> members;
        ArchiveLimits limits{50, 1u << 20};
        if (ReadArchiveMembers("/proc/self/fd/" + std::to_string(fd), limits, members) == ArchiveStatus::Ok) {
            if (members.empty() || members.size() > limits.maxMembers) __builtin_trap();
            for (const ArchiveMember& m : members)
                if (m.content.size() > limits.maxMemberBytes) __builtin_trap();
        }
    }
    close(fd);
}

void FuzzListen(std::string_view text) {
    std::string host = "127.0.0.1";
    int port = -1;
    if (ParseListenAddress(std::string(text), host, port) && (port < 0 || port > 65535 || host.empty()))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: FuzzForm(input); break;
        case 1: FuzzBase64(input); break;
        case 2: FuzzArchive(input); break;
        default: FuzzListen(input); break;
    }
    return 0;
}
