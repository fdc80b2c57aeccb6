// Lexical absolute paths for the roots and output files named on the command line.
#include "app/absolute_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

std::string CurrentDirectory() {
    std::vector<char> buf(4096);
    // The buffer doubles while getcwd reports ERANGE, up to past 1 MiB. Any other failure, or a
    // longer directory, makes "/" the base.
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

}  // namespace

std::string AbsoluteByName(const std::string& name) {
    if (name.empty()) return name;
    std::string whole = name[0] == '/' ? name : CurrentDirectory() + "/" + name;
    std::vector<std::string> parts;
    size_t from = 0;
    // The loop uses <= so the part after the last slash is read too. Empty parts and "." are
    // dropped, and ".." removes the part before it but never climbs above the root. For example,
    // "/a/../../b" gives "/b", and "x//./y" from /home gives "/home/x/y".
    while (from <= whole.size()) {
        size_t slash = whole.find('/', from);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(from, slash - from);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        from = slash + 1;
    }
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out;
}
