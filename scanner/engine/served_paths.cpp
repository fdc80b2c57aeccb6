// The run's followed links, by target.
#include "engine/served_paths.h"

#include <map>
#include <mutex>

namespace {
// Keys are real paths of followed link targets, values the path each is served by; one mutex
// covers every read and write of the map.
struct ServedPaths {
    std::mutex lock;
    std::map<std::string, std::string> byReal;
};

ServedPaths& Paths() {
    static ServedPaths paths;
    return paths;
}
}  // namespace

void RecordServedPath(const std::string& realPath, const std::string& servedPath) {
    ServedPaths& paths = Paths();
    std::lock_guard<std::mutex> guard(paths.lock);
    paths.byReal.emplace(realPath, servedPath);
}

std::string ServedPathOf(const std::string& realPath) {
    ServedPaths& paths = Paths();
    std::lock_guard<std::mutex> guard(paths.lock);
    if (paths.byReal.empty()) return {};
    // Tries the whole path, then each prefix that ends before a '/', longest first, so only whole
    // components match: with "/a" mapped to "/srv/x", "/a/b/c" tries "/a/b/c", then "/a/b", and
    // returns "/srv/x/b/c".
    for (size_t end = realPath.size(); end != std::string::npos && end > 0; end = realPath.rfind('/', end - 1)) {
        auto it = paths.byReal.find(realPath.substr(0, end));
        if (it != paths.byReal.end()) return it->second + realPath.substr(end);
    }
    return {};
}

void ClearServedPaths() {
    ServedPaths& paths = Paths();
    std::lock_guard<std::mutex> guard(paths.lock);
    paths.byReal.clear();
}
