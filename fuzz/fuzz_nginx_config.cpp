// The Nginx configuration reader on generated configuration trees (see config_tree.h): the main
// file and whatever it includes, kept inside the tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    tree.Build(std::string_view(reinterpret_cast<const char*>(data), size), "nginx/nginx.conf",
               [](const std::string& content) { return fuzz_config::KeepPathsInTree(content, tree.Root(), {"include"}); });
    fuzz_config::CheckReader([](ConfigFindings& found, std::string& error) {
        return ReadNginxSetup({tree / "nginx/nginx.conf", tree / "prefix"}, found, error);
    });
    return 0;
}
