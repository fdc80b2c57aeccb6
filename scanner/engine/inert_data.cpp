// Data files the fast pass hashes but does not run the rules over.
#include "engine/inert_data.h"

#include <strings.h>

#include <array>
#include <cstring>

namespace {
// Formats that web applications ship in bulk (translation tables alone are close to half the
// bytes of a large wiki). Markup and text formats are left out: pages, templates and dropped
// ".txt" payloads are what kits consist of.
constexpr std::array<std::string_view, 19> kDataExtensions = {
    "json", "css", "map", "less", "scss", "sass", "mo", "png", "jpg", "jpeg",
    "gif", "ico", "webp", "bmp", "woff", "woff2", "ttf", "eot", "otf"};

// The tag openings after '<' that start code on some server: "<?" (PHP, also "<?=" and XML
// declarations, which are then read like any other file), "<%" (ASP, ASP.NET, JSP),
// "<script" (PHP's and ASP.NET's server-side script tag), "<jsp:" (JSP documents), "<cf"
// (ColdFusion) and "<!--#" (server-side includes, whose exec runs commands).
bool OpensCodeAt(const char* p, size_t left) {
    if (left >= 2 && (p[1] == '?' || p[1] == '%')) return true;
    if (left >= 7 && strncasecmp(p + 1, "script", 6) == 0) return true;
    if (left >= 5 && strncasecmp(p + 1, "jsp:", 4) == 0) return true;
    if (left >= 3 && strncasecmp(p + 1, "cf", 2) == 0) return true;
    return left >= 5 && memcmp(p + 1, "!--#", 4) == 0;
}
}  // namespace

bool HasDataExtension(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    for (std::string_view known : kDataExtensions)
        if (ext.size() == known.size() && strncasecmp(ext.data(), known.data(), ext.size()) == 0) return true;
    return false;
}

bool OpensServerCode(const char* data, size_t len) {
    size_t start = len >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;  // a byte-order mark
    if (len - start >= 2 && data[start] == '#' && data[start + 1] == '!') return true;
    const char* end = data + len;
    for (const char* p = data; (p = static_cast<const char*>(memchr(p, '<', end - p))) != nullptr; ++p)
        if (OpensCodeAt(p, end - p)) return true;
    return false;
}

bool IsInertData(std::string_view path, const char* data, size_t len) {
    return HasDataExtension(path) && !OpensServerCode(data, len);
}
