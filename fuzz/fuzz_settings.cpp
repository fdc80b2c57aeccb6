// Fuzz target for the settings file reader: any bytes must load without a fault, and what
// Save writes must load back to exactly what was saved (the layout is its own fixed point).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kolt/xsettings.h"

namespace {

// An in-memory file with a path, so Load and Save work on it as on any file.
struct MemFile {
    int fd = memfd_create("settings", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void Put(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    }
    std::string Get() const {
        std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
        if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
        return text;
    }
};

std::string LoadAndSave(MemFile& in, MemFile& out) {
    CXSettings settings;
    if (!settings.Load(in.path.c_str(), 512)) abort();
    if (!settings.Save(out.path.c_str())) abort();
    return out.Get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemFile input, first, second;
    input.Put(data, size);
    std::string saved = LoadAndSave(input, first);
    if (LoadAndSave(first, second) != saved) abort();
    return 0;
}
