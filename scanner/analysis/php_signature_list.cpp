// A list counts when it holds at least kMinItems items and nothing else: quoted literals, each
// alone or after a literal key. A text that evaluates strings, or calls through a variable,
// might run an item, so there no list counts at all.
#include "analysis/php_signature_list.h"

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "analysis/php_tokens.h"

namespace {

constexpr size_t kMinItems = 8;
// Matches shorter than this (an open tag, a lone call name) only anchor a rule; the longer ones
// carry what it found.
constexpr size_t kTellingMatch = 6;

bool IsOp(const PhpToken& t, std::string_view op) { return t.kind == PhpTok::Op && t.text == op; }

// Calls that run a string as code or a command, or call what they are handed.
const std::set<std::string> kRunsStrings = {"eval", "assert", "create_function", "preg_replace", "preg_filter",
                                            "call_user_func", "call_user_func_array", "array_map", "array_filter",
                                            "array_walk", "usort", "uasort", "uksort", "register_shutdown_function",
                                            "system", "exec", "shell_exec", "passthru", "popen", "proc_open",
                                            "pcntl_exec"};

bool RunsBuiltCode(const std::vector<PhpToken>& t) {
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (!IsOp(t[i + 1], "(")) continue;
        if (t[i].kind == PhpTok::Ident && kRunsStrings.count(t[i].text)) return true;
        bool member = i > 0 && (IsOp(t[i - 1], "->") || IsOp(t[i - 1], "::"));
        if (t[i].kind == PhpTok::Var && !member) return true;  // $f(...)
        if (IsOp(t[i], "]")) return true;  // $a[0](...): a call of a list item
    }
    for (const PhpToken& tok : t)
        if (tok.kind == PhpTok::Backtick) return true;
    return false;
}

// The span of a quote-delimited literal token in the text, quotes included (read from the
// text: the token holds the value, escapes decoded).
bool QuotedSpan(std::string_view text, const PhpToken& tok, size_t& begin, size_t& end) {
    if (tok.kind != PhpTok::Str || tok.offset >= text.size()) return false;
    char quote = text[tok.offset];
    if (quote != '\'' && quote != '"') return false;
    size_t i = tok.offset + 1;
    while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    begin = tok.offset;
    end = i + 1;
    return true;
}

}  // namespace

PhpSignatureLists::PhpSignatureLists(std::string_view text) {
    std::vector<PhpToken> t = TokenizePhp(text);
    if (RunsBuiltCode(t)) return;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        bool arrayCall = t[i].kind == PhpTok::Ident && t[i].text == "array" && IsOp(t[i + 1], "(");
        bool bracket = IsOp(t[i], "[") && !(i > 0 && (t[i - 1].kind == PhpTok::Var || IsOp(t[i - 1], "]") ||
                                                     IsOp(t[i - 1], ")") || IsOp(t[i - 1], "}")));
        if (!arrayCall && !bracket) continue;
        size_t open = arrayCall ? i + 1 : i;
        const char* closing = arrayCall ? ")" : "]";
        List list{t[open].offset, 0, {}};
        size_t j = open + 1;
        bool onlyLiterals = true;
        while (j < t.size() && !IsOp(t[j], closing)) {
            size_t b = 0;
            size_t e = 0;
            // key => 'item'
            if (j + 2 < t.size() && (t[j].kind == PhpTok::Str || t[j].kind == PhpTok::Num) && IsOp(t[j + 1], "=>")) j += 2;
            if (!QuotedSpan(text, t[j], b, e)) {
                onlyLiterals = false;
                break;
            }
            list.items.push_back({b, e});
            ++j;
            if (j < t.size() && IsOp(t[j], ",")) ++j;
        }
        if (!onlyLiterals || j >= t.size() || list.items.size() < kMinItems) continue;
        list.end = t[j].offset + 1;
        m_lists.push_back(std::move(list));
        i = j;
    }
}

bool PhpSignatureLists::Holds(size_t begin, size_t end) const {
    for (const List& list : m_lists) {
        if (begin < list.begin || end > list.end) continue;
        for (const auto& [b, e] : list.items)
            if (begin > b && begin < e) return true;
    }
    return false;
}

bool MatchedOnlyPatternList(YR_SCAN_CONTEXT* context, const YR_RULE* rule, std::string_view text) {
    if (text.find("<?") == std::string_view::npos) return false;
    std::optional<PhpSignatureLists> lists;
    bool any = false;
    const YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string) {
        // libyara packs match records without regard to alignment: each is read through a copy
        YR_MATCH match;
        for (const YR_MATCH* at = context->matches[string->idx].head; at; at = match.next) {
            memcpy(&match, at, sizeof(match));
            if (match.match_length < 0 || static_cast<size_t>(match.match_length) < kTellingMatch) continue;
            size_t begin = static_cast<size_t>(match.base + match.offset);
            if (!lists) lists.emplace(text);
            if (!lists->Holds(begin, begin + static_cast<size_t>(match.match_length))) return false;
            any = true;
        }
    }
    return any;
}
