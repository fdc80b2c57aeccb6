// The Caddy configuration reader on generated configuration trees (see config_tree.h): a
// Caddyfile with its imports kept inside the tree or, when the input's first byte is 'J', a
// JSON configuration made of the rest of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool json = !input.empty() && input[0] == 'J';
    if (json) input.remove_prefix(1);
    const std::string main = json ? "caddy/caddy.json" : "caddy/Caddyfile";
    tree.Build(input, main,
               [](const std::string& content) { return fuzz_config::KeepPathsInTree(content, tree.Root(), {"import"}); });
    fuzz_config::CheckReader([&](ConfigFindings& found, std::string& error) {
        return ReadCaddySetup({tree / main, json, "/work", {{"ROOT", "/srv/env"}}}, found, error);
    });
    return 0;
}
