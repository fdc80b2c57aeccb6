// A chain of directories "d/d/d/..." far deeper than any path the system calls accept, built
// and removed one level at a time through descriptors (path-based tools fail on it).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

// Creates top (inside parent) with `levels` directories "d" below it and writes file with
// content into the deepest one; returns the file's path relative to parent.
inline std::string MakeDeepChain(const std::string& parent, const std::string& top, int levels,
                                 const std::string& file, const std::string& content) {
    std::string rel = top;
    if (mkdir((parent + "/" + top).c_str(), 0755) != 0) throw std::runtime_error("mkdir top");
    int fd = open((parent + "/" + top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
        rel += "/d";
    }
    if (fd < 0) throw std::runtime_error("deep chain");
    int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0 && write(out, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (out >= 0) close(out);
    close(fd);
    if (!ok) throw std::runtime_error("deep file");
    return rel + "/" + file;
}

// Removes what MakeDeepChain built: each round moves the second level up beside top, empties
// and removes top, and gives the moved directory top's name.
inline void RemoveDeepChain(const std::string& parent, const std::string& top, const std::string& file) {
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return;
    const std::string moved = top + ".next";
    for (;;) {
        int fd = openat(parentFd, top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) break;
        bool more = renameat(fd, "d", parentFd, moved.c_str()) == 0;
        unlinkat(fd, file.c_str(), 0);
        close(fd);
        unlinkat(parentFd, top.c_str(), AT_REMOVEDIR);
        if (!more || renameat(parentFd, moved.c_str(), parentFd, top.c_str()) != 0) break;
    }
    close(parentFd);
}
