// The Tomcat configuration reader on generated trees (see config_tree.h): server.xml and the
// context files beside it under conf/Catalina/<host>/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_config::CConfigTree tree;
    tree.Build(std::string_view(reinterpret_cast<const char*>(data), size), "tomcat/conf/server.xml",
               [](const std::string& content) { return content; });
    fuzz_config::CheckReader([](ConfigFindings& found, std::string& error) {
        return ReadTomcatSetup({tree / "tomcat", tree / "home", tree / "tomcat/conf/server.xml"}, found, error);
    });
    return 0;
}
