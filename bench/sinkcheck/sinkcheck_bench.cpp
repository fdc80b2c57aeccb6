// teva-sinkcheck-bench: times the request-to-sink check over every PHP-named file of the trees
// given, as the deep pass runs it on the code as written, and lists the slowest files and any
// finding. Usage: teva-sinkcheck-bench <dir or file>...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/taint_check.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lower-cases the extension first, so "X.PHP" or "a.Inc" count too; a file with no extension has
// an empty one and is never taken.
bool PhpNamed(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".php" || ext == ".inc" || ext == ".phtml" || ext == ".php5" || ext == ".php7";
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A path given directly as a regular file is taken as it is, whatever its name or size; only files
// found by walking a directory must be PHP-named and under 1 MiB.
void Collect(const fs::path& root, std::vector<fs::path>& out) {
    std::error_code ec;
    if (fs::is_regular_file(root, ec)) {
        out.push_back(root);
        return;
    }
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        // An error while walking ends the walk of this root, but the files already collected from
        // it stay in the list.
        if (ec) break;
        // When file_size fails it returns the largest uintmax_t value, so that file fails the size
        // test and is skipped. 1u << 20 is 1048576 bytes.
        if (it->is_regular_file(ec) && PhpNamed(it->path()) && it->file_size(ec) < (1u << 20)) out.push_back(it->path());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <dir or file>...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) Collect(argv[i], files);
    std::vector<std::pair<double, std::string>> times;
    double total = 0;
    size_t bytes = 0, findings = 0;
    for (const fs::path& path : files) {
        std::string text = ReadAll(path);
        bytes += text.size();
        // Only FindRequestToSink is timed, so the time to read the file counts toward neither the
        // total nor the per-file time.
        auto start = Clock::now();
        auto found = FindRequestToSink(text);
        double spent = std::chrono::duration<double>(Clock::now() - start).count();
        total += spent;
        times.emplace_back(spent, path.string());
        if (found) {
            ++findings;
            printf("finding: %s: %s\n", path.c_str(), RequestSinkDescription(*found).c_str());
        }
    }
    // Sorting through reverse iterators puts the longest time first; files with equal times then
    // come in descending path order.
    std::sort(times.rbegin(), times.rend());
    // The rate is printed as 0 when no time was measured, for example when no file was found.
    printf("files %zu, %.1f MiB, check %.2f s (%.1f MiB/s), findings %zu\n", files.size(), bytes / 1048576.0, total,
           total > 0 ? bytes / 1048576.0 / total : 0, findings);
    for (size_t i = 0; i < times.size() && i < 5; ++i) printf("slowest %8.1f ms  %s\n", times[i].first * 1000, times[i].second.c_str());
    return 0;
}
