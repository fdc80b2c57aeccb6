// Owners for C handles: unique_ptr with a stateless deleter that calls the library's release
// function, so no code path releases a handle by hand.
#pragma once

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
