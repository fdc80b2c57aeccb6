// The Nginx configuration reader on generated configuration trees (see config_tree.h): the
// main file, the files and wildcard directories it includes, and the fixed conf.d directory.
// Absolute include targets are re-rooted into the tree and ".." in include lines is broken
// up, so nothing outside the tree is ever read. What the reader finds must be well formed, the
// same on a second read, and survive de-duplication as the scan does it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"
#include "discovery/web_server_detector.h"

using Info = CWebServerDectector::WebConfigInfo;

namespace {

// Every "include" followed by blanks and a '/' gets the tree's root before the '/'.
std::string KeepIncludesInTree(const std::string& content, const std::string& root) {
    std::string out;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        size_t next = end == std::string::npos ? content.size() : end + 1;
        std::string line = content.substr(pos, next - pos);
        pos = next;
        if (line.find("include") != std::string::npos) {
            for (size_t dots; (dots = line.find("..")) != std::string::npos;) line[dots + 1] = '_';
            for (size_t at = line.find("include"); at != std::string::npos; at = line.find("include", at + 1)) {
                size_t target = line.find_first_not_of(" \t\r", at + 7);
                if (target != std::string::npos && line[target] == '/') line.insert(target, root);
            }
        }
        out += line;
    }
    return out;
}

Info Read(const fuzz_config::CConfigTree& tree, BOOL& found) {
    DiscoveryPaths paths;
    paths.procRoot = tree / "proc";
    paths.nginxConf = tree / "nginx/nginx.conf";
    paths.nginxConfD = tree / "nginx/conf.d/";
    Info info;
    found = CWebServerDectector(paths).ReadNginxConfigDir(paths.nginxConf.c_str(), info);
    return info;
}

// The reader follows every include line, a file as often as it is named, so its work grows
// with the number of include lines times the size of what they name. A handful of lines reach
// every path of it; more only make an input too slow for the time limit.
constexpr size_t kMaxIncludeLines = 16;

size_t IncludeLines(std::string_view input) {
    size_t count = 0;
    for (size_t at = input.find("include"); at != std::string_view::npos;) {
        ++count;
        size_t end = input.find('\n', at);
        at = end == std::string_view::npos ? end : input.find("include", end + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (IncludeLines(input) > kMaxIncludeLines) return 0;
    tree.Build(input, "nginx/nginx.conf",
               [](const std::string& content) { return KeepIncludesInTree(content, tree.Root()); });

    BOOL foundFirst = FALSE, foundSecond = FALSE;
    Info first = Read(tree, foundFirst);
    Info second = Read(tree, foundSecond);
    if (foundFirst != foundSecond || first.webList.items() != second.webList.items() ||
        first.hostList.items() != second.hostList.items())
        __builtin_trap();
    if (!foundFirst && (!first.webList.IsEmpty() || !first.hostList.IsEmpty())) __builtin_trap();

    // A root is the absolute path of its line up to the first ';'; a name never spans a ';'.
    for (const CXString& root : first.webList)
        if (!root.starts_with('/') || root.find_first_of(";\n") != CXString::npos) __builtin_trap();
    for (const CXString& host : first.hostList)
        if (!CWebServerDectector::IsValidHost(host) || host.find_first_of(";\n") != CXString::npos)
            __builtin_trap();

    fuzz_config::CheckUnique(first.webList);
    fuzz_config::CheckUnique(first.hostList);

    // The block reader and the include-directory helper on the raw text as well.
    CWebServerDectector::GetPathFromNgixServerSection(CXString(std::string(input)));
    CWebServerDectector::GetConfigDir(CXString(std::string(input.substr(0, input.find('\n')))));
    return 0;
}
