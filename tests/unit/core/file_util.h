// Writing and reading whole files in tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// Binary mode with truncation leaves the file holding exactly these bytes, zero bytes included.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Copies every byte up to the end of the stream, zero bytes included.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
