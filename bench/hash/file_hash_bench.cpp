// Hashes every file named on standard input (one path a line) with the scanner's content
// hash, as the enumeration does, and prints "<files> <hashed> <seconds>" on standard output.
// With -p it prints "<hash>  <path>" per file instead, to compare with md5sum.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "analysis/file_name.h"

int main(int argc, char** argv) {
    bool print = argc > 1 && strcmp(argv[1], "-p") == 0;
    std::vector<std::string> paths;
    for (std::string line; std::getline(std::cin, line);) paths.push_back(line);

    auto start = std::chrono::steady_clock::now();
    size_t hashed = 0;
    CXString hash;
    for (const std::string& path : paths) {
        if (fileoperator.GetFileHash(path.c_str(), hash, true) != FILEHASH_NONE) ++hashed;
        if (print) printf("%s  %s\n", hash.c_str(), path.c_str());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!print) printf("%zu %zu %.6f\n", paths.size(), hashed, seconds);
    return 0;
}
