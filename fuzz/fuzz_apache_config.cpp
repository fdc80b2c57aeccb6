// The Apache configuration reader on generated configuration trees (see config_tree.h): the
// fixed files and directories of the fallback read, symbolic link loops included. What it
// finds must be well formed, the same on a second read, and survive de-duplication as the
// scan does it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"
#include "discovery/web_server_detector.h"

using Info = CWebServerDectector::WebConfigInfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    tree.Build(std::string_view(reinterpret_cast<const char*>(data), size), "apache2/apache2.conf",
               [](const std::string& content) { return content; });

    DiscoveryPaths paths;
    paths.procRoot = tree / "proc";
    paths.apacheHttpdConf = tree / "httpd/conf/httpd.conf";
    paths.apacheDebianConf = tree / "apache2/apache2.conf";
    paths.apacheHttpdDir = tree / "httpd";
    paths.apacheDebianDir = tree / "apache2";

    Info first, second;
    CWebServerDectector(paths).ReadApacheDefaults(first);
    CWebServerDectector(paths).ReadApacheDefaults(second);
    if (first.webList.items() != second.webList.items() || first.hostList.items() != second.hostList.items())
        __builtin_trap();

    // Values are single words: the directive line held exactly two.
    for (const CXString& root : first.webList)
        if (root.empty() || root.find_first_of(" \t\n") != CXString::npos) __builtin_trap();
    for (const CXString& host : first.hostList)
        if (!CWebServerDectector::IsValidHost(host) || host.find_first_of(" \t\n") != CXString::npos)
            __builtin_trap();

    fuzz_config::CheckUnique(first.webList);
    fuzz_config::CheckUnique(first.hostList);
    return 0;
}
