// Owners for C handles: unique_ptr with a stateless deleter that calls the library's release
// function, so no code path releases a handle by hand.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

template <auto F>
struct CFree {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p) F(p);
    }
};

using FilePtr = std::unique_ptr<FILE, CFree<fclose>>;

// A getline() buffer: grown by the library, freed once at the end.
struct CLineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    CLineBuffer() = default;
    CLineBuffer(const CLineBuffer&) = delete;
    CLineBuffer& operator=(const CLineBuffer&) = delete;
    ~CLineBuffer() { free(data); }
};

// A file descriptor owned until destruction or until another one is moved in.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
