/*
 * Rewrites every way of opening PHP code into the long "<?php" form. One left-to-right pass copies
 * text outside PHP unchanged and tests each '<' for an opening. When it finds one, it copies the
 * code up to the closing tag as written, so tag-like text inside code is not read again. The
 * helpers do case-insensitive prefix tests and searches, and measure a script tag whose language
 * attribute names php. A result is returned only when at least one opening was respelled.
 */
#include "analysis/php_open_tags.h"

#include <strings.h>

#include <cctype>

namespace {

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    // The size check comes first, so the comparison never reads past the end; at must not exceed
    // text.size(), or the unsigned subtraction wraps.
    return text.size() - at >= word.size() && strncasecmp(text.data() + at, word.data(), word.size()) == 0;
}

size_t FindNoCase(std::string_view text, size_t from, std::string_view word) {
    // Only positions holding '<' are tried, so a word that does not begin with '<' is never found.
    for (size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1))
        if (StartsWithNoCase(text, i, word)) return i;
    return std::string_view::npos;
}

// "<script language=php>" or with the value quoted: the length of the opening tag, else 0.
size_t PhpScriptTagLength(std::string_view text, size_t at) {
    if (!StartsWithNoCase(text, at, "<script")) return 0;
    size_t close = text.find('>', at);
    // A tag with no '>', or longer than 200 bytes, is not taken as a php script tag.
    if (close == std::string_view::npos || close - at > 200) return 0;
    std::string tag(text.substr(at, close - at));
    for (char& c : tag) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t lang = tag.find("language");
    if (lang == std::string::npos) return 0;
    // 8 is the length of "language"; in "<script language = 'php'>" v lands on the '='.
    size_t v = tag.find_first_not_of(" \t\r\n", lang + 8);
    if (v == std::string::npos || tag[v] != '=') return 0;
    v = tag.find_first_not_of(" \t\r\n\"'", v + 1);
    // The full tag length, '>' included: "<script language=php>" gives 20 + 1 = 21.
    return v != std::string::npos && tag.compare(v, 3, "php") == 0 ? close - at + 1 : 0;
}

}  // namespace

std::optional<std::string> SpellPhpOpenTagsLong(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 64);
    bool changed = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        out.append(text.substr(i, lt - i));
        std::string_view closing = "?>";
        size_t body = lt;
        if (StartsWithNoCase(text, lt, "<?php") || StartsWithNoCase(text, lt, "<?xml")) {
            out.append(text.substr(lt, 5));
            body = lt + 5;
        } else if (StartsWithNoCase(text, lt, "<?=")) {
            out.append("<?php echo ");
            body = lt + 3;
            changed = true;
        } else if (StartsWithNoCase(text, lt, "<?")) {
            out.append("<?php ");
            body = lt + 2;
            changed = true;
        } else if (size_t tag = PhpScriptTagLength(text, lt)) {
            out.append("<?php ");
            body = lt + tag;
            // A script block ends at "</script", matched case-insensitively, and its closing tag
            // is written as "?>" below.
            closing = "</script";
            changed = true;
        } else {
            // A '<' that opens no PHP is copied, and the scan resumes right behind it.
            out.push_back('<');
            i = lt + 1;
            continue;
        }
        // The code up to its closing tag is copied as written: a "<?" inside it is data.
        size_t end = closing == "?>" ? text.find(closing, body) : FindNoCase(text, body, closing);
        // An unclosed block runs to the end of the text, copied with no closing tag added.
        if (end == std::string_view::npos) {
            out.append(text.substr(body));
            i = text.size();
            break;
        }
        out.append(text.substr(body, end - body));
        if (closing == "?>") {
            out.append("?>");
            i = end + 2;
        } else {
            size_t gt = text.find('>', end);
            out.append("?>");
            // Skips the rest of "</script ...>" up to its '>'; with no '>', nothing after
            // "</script" is copied.
            i = gt == std::string_view::npos ? text.size() : gt + 1;
        }
    }
    // Reached when no '<' is left: the trailing text is copied as is.
    if (i < text.size()) out.append(text.substr(i));
    if (!changed) return std::nullopt;
    return out;
}
