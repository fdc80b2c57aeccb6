// The Apache configuration reader on generated configuration trees (see config_tree.h): the
// main file, -C and -c directives, and the files and directories it includes, kept inside the
// tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    tree.Build(std::string_view(reinterpret_cast<const char*>(data), size), "apache2/apache2.conf",
               [](const std::string& content) {
                   return fuzz_config::KeepPathsInTree(content, tree.Root(), {"include", "serverroot"});
               });
    fuzz_config::CheckReader([](ConfigFindings& found, std::string& error) {
        ApacheSetup setup{tree / "apache2", "apache2.conf", {"Define PRE /pre"}, {"DocumentRoot ${PRE}/post"}, {}};
        return ReadApacheSetup(setup, found, error);
    });
    return 0;
}
