// teva-hashlist: builds the hash list from text lists of content hashes.
//
//   teva-hashlist [--black FILE] [--white FILE] [--zip FILE] OUTPUT
//
// Writes OUTPUT in the vul.dat layout (known-bad keys from --black, white-listed keys from
// --white, each content hash turned into its hash key) and, with --zip, the package holding it as
// "vul.dat". Without lists it writes a valid empty hash list. A content hash on both lists is an
// error: the list would both report and skip the same file.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "analysis/vul_writer.h"
#include "hash_lists.h"

namespace {

struct Options {
    std::string black, white, zip, output;
};

bool ParseOptions(int argc, char** argv, Options& opts) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string* target = arg == "--black" ? &opts.black : arg == "--white" ? &opts.white
                            : arg == "--zip"   ? &opts.zip   : nullptr;
        if (target) {
            if (++i == argc) return false;
            *target = argv[i];
        } else if (opts.output.empty() && !arg.starts_with("--")) {
            opts.output = arg;
        } else {
            return false;
        }
    }
    return !opts.output.empty();
}

bool ReadList(const std::string& path, std::vector<std::string>& hashes, std::string& error) {
    if (path.empty()) return true;
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    return ReadContentHashes(in, path, hashes, error);
}

bool FirstCommonHash(const std::vector<std::string>& a, const std::vector<std::string>& b, std::string& common) {
    std::set<std::string> inA(a.begin(), a.end());
    for (const auto& hash : b)
        if (inA.count(hash)) {
            common = hash;
            return true;
        }
    return false;
}

int Fail(const std::string& error) {
    fprintf(stderr, "teva-hashlist: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    if (!ParseOptions(argc, argv, opts)) {
        fprintf(stderr, "usage: teva-hashlist [--black FILE] [--white FILE] [--zip FILE] OUTPUT\n");
        return 2;
    }
    std::vector<std::string> black, white;
    std::string error, common;
    if (!ReadList(opts.black, black, error) || !ReadList(opts.white, white, error)) return Fail(error);
    if (FirstCommonHash(black, white, common)) return Fail("on both lists: " + common);
    std::vector<std::string> blackKeys = ToHashKeys(black), whiteKeys = ToHashKeys(white);
    if (!WriteVulList(opts.output, blackKeys, whiteKeys, error)) return Fail(error);
    if (!opts.zip.empty() && !PackVulZip(opts.output, opts.zip, error)) return Fail(error);
    printf("%s: %zu known-bad, %zu white-listed\n", opts.output.c_str(), blackKeys.size(), whiteKeys.size());
    return 0;
}
