// The statement level of the deobfuscator: PHP blocks are cut into statements (comments and
// control heads skipped), assignments are recorded in the variable map, and each statement's
// rendering is appended to the output.
#include <cctype>
#include <cstring>

#include "analysis/php_decoder.h"
#include "analysis/php_syntax.h"

const char* const php_end_flag = "?>";
const char* const php_space = " \t\r\n";
const char* const php_sentence_pass = "@{}();";
const char* const php_comment_beg = "/*";
const char* const php_comment_end = "*/";
const char* const php_cpplike_comment = "//";
const char* const php_perllike_comment = "#";
const char* const php_sentence_end = ";";
const char* const php_other_operator = "+-*/><!=";
const char* const digital_oprand = "0123456789";
const char* const digital_oprator = "+-*/|^&()";

CXMapStringToString mapPhpVarValue;

namespace phpdec {
namespace {
thread_local long long t_budget = kBudget;
thread_local int t_depth = 0;
std::map<std::string, PhpArray> g_arrays;
}  // namespace

std::map<std::string, PhpArray>& Arrays() { return g_arrays; }

void ResetLimits() {
    t_budget = kBudget;
    t_depth = 0;
    g_arrays.clear();
}

bool Charge(size_t bytes) {
    t_budget -= static_cast<long long>(bytes) + 1;
    return t_budget > 0;
}

bool Exhausted() { return t_budget <= 0; }

void AppendValue(std::string& out, std::string_view value) {
    if (out.size() >= kMaxValue) return;
    size_t room = kMaxValue - out.size();
    out.append(value.data(), value.size() < room ? value.size() : room);
    Charge(value.size());
}

DepthGuard::DepthGuard() { ++t_depth; }
DepthGuard::~DepthGuard() { --t_depth; }
bool DepthGuard::TooDeep() const { return t_depth > kMaxDepth; }
}  // namespace phpdec

namespace {

const char* const kControlHeads[] = {"if", "for", "while", "switch", "foreach", "else"};

bool IsOneOf(char c, const char* set) { return c != '\0' && strchr(set, c) != nullptr; }

bool StartsWith(const char* p, const char* prefix) { return strncmp(p, prefix, strlen(prefix)) == 0; }

bool IsControlHead(const char* p) {
    for (const char* head : kControlHeads)
        if (StartsWith(p, head)) return true;
    return false;
}

// The ")" closing the "(" at open, nesting counted, quotes ignored; nullptr when the text ends.
const char* MatchingParen(const char* open) {
    int depth = 0;
    const char* p = open;
    for (; *p; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')' && --depth == 0) {
            break;
        }
    }
    phpdec::Charge(static_cast<size_t>(p - open));
    return *p ? p : nullptr;
}

const char* Find(const char* from, const char* what) {
    const char* hit = strstr(from, what);
    phpdec::Charge(hit ? static_cast<size_t>(hit - from) : strlen(from));
    return hit;
}

// The position behind a control head, or nullptr when its parentheses are incomplete.
const char* SkipControlHead(const char* p) {
    const char* open = strchr(p, '(');
    if (!open) return nullptr;
    const char* close = MatchingParen(open);
    if (!close) return nullptr;
    p = close + 1;
    while (IsOneOf(*p, php_space)) ++p;
    if (*p == '{') ++p;
    return p;
}

// Cuts one block comment [begin, stop) out of the statement text.
void CutComment(std::string& stmt, size_t begin, size_t stop) { stmt.erase(begin, stop - begin); }

enum class StatementCut { Ok, Unreadable };

// Cuts the statement that starts at start and whose quote-aware end is semi out of the text:
// block comments inside it are removed; a ";" inside a comment moves the end behind it.
StatementCut CutStatement(const char* start, const char* semi, const char* firstComment,
                          std::string& stmt, const char*& next) {
    if (!firstComment || firstComment >= semi) {
        stmt.assign(start, semi);
        next = semi + 1;
        return StatementCut::Ok;
    }
    const char* close = Find(firstComment + 2, php_comment_end);
    if (!close) return StatementCut::Unreadable;
    if (close < semi) {
        stmt.assign(start, semi);
        next = semi + 1;
        for (;;) {
            size_t open = stmt.find(php_comment_beg);
            if (open == std::string::npos) return StatementCut::Ok;
            size_t end = stmt.find(php_comment_end, open + 2);
            if (end == std::string::npos) return StatementCut::Unreadable;
            CutComment(stmt, open, end + 2);
        }
    }
    const char* realEnd = strchr(close + 2, ';');
    if (!realEnd) return StatementCut::Unreadable;
    phpdec::Charge(static_cast<size_t>(realEnd - close));
    stmt.assign(start, realEnd);
    CutComment(stmt, static_cast<size_t>(firstComment - start), static_cast<size_t>(close + 2 - start));
    next = realEnd + 1;
    return StatementCut::Ok;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const char* GetPhpSentenceEnd(const char* text) {
    bool inSingle = false, inDouble = false;
    const char* p = text;
    for (; *p; ++p) {
        bool escaped = p > text && p[-1] == '\\';
        if (*p == '\'' && !escaped) {
            inSingle = !inSingle;
        } else if (*p == '"' && !escaped) {
            inDouble = !inDouble;
        } else if (*p == ';' && !inSingle && !inDouble) {
            break;
        }
    }
    phpdec::Charge(static_cast<size_t>(p - text));
    return p;
}

bool php_decode(char*& pos, const char* end, CXString& out) {
    bool endSeen = false, stopped = false;
    const char* commentFrom = nullptr;  // the first "/*" at or after commentFrom is nextComment
    const char* nextComment = nullptr;
    std::string stmt;
    for (;;) {
        if (*pos == '\0' || endSeen) {
            if (endSeen) out += php_end_flag;
            return true;
        }
        if (stopped || phpdec::Exhausted() || out.size() > phpdec::kMaxRendering) return false;

        while (IsOneOf(*pos, php_space) || IsOneOf(*pos, php_sentence_pass)) ++pos;
        if (*pos == '\0' || pos >= end) {
            endSeen = true;
            continue;
        }
        if (StartsWith(pos, php_comment_beg)) {
            const char* close = Find(pos + 2, php_comment_end);
            if (close) pos += close + 2 - pos; else stopped = true;
        } else if (StartsWith(pos, php_cpplike_comment) || StartsWith(pos, php_perllike_comment)) {
            const char* lineEnd = strchr(pos, '\n');
            if (!lineEnd) lineEnd = strchr(pos, '\r');
            phpdec::Charge(lineEnd ? static_cast<size_t>(lineEnd - pos) : strlen(pos));
            if (lineEnd) pos += lineEnd + 1 - pos; else stopped = true;
        } else if (StartsWith(pos, php_end_flag)) {
            pos += 2;
            endSeen = true;
        } else if (*pos == '=') {
            stopped = true;
        } else if (IsControlHead(pos)) {
            const char* behind = SkipControlHead(pos);
            if (behind) pos += behind - pos; else stopped = true;
        } else {
            const char* semi = GetPhpSentenceEnd(pos);
            if (*semi == '\0') {
                stopped = true;
                continue;
            }
            if (!commentFrom || (nextComment && nextComment < pos)) {
                nextComment = Find(pos, php_comment_beg);
                commentFrom = pos;
            }
            const char* next = nullptr;
            if (CutStatement(pos, semi, nextComment, stmt, next) == StatementCut::Unreadable) return false;
            out += process_php_sentence(stmt);
            out += ";\r\n";
            pos += next - pos;
        }
    }
}

namespace {
// The '=' of an assignment: the first one outside quotes and brackets, with a variable (or an
// element of one) on its left. An '=' inside a call's argument, as in the padding of
// eval(base64_decode('...==')), belongs to the argument, not to an assignment.
size_t FindAssignment(std::string_view s) {
    size_t start = 0;
    while (start < s.size() && IsBlank(s[start])) ++start;
    if (start >= s.size() || s[start] != '$') return std::string_view::npos;
    char quote = '\0';
    int depth = 0;
    for (size_t i = start; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = '\0';
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == '=' && depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}
}  // namespace

namespace {
// Records the items of an array value under "key[item key]", one level deep.
void StoreItems(const std::string& key, phpdec::PhpArray items) {
    for (const auto& item : items) mapPhpVarValue.SetAt((key + "[" + item.first + "]").c_str(), CXString(item.second));
    phpdec::Arrays()[key] = std::move(items);
}

// "key[index] = value": the item of the array at key is set (added when new).
void SetItem(const std::string& key, const std::string& index, const std::string& value) {
    phpdec::PhpArray& items = phpdec::Arrays()[key];
    for (auto& item : items)
        if (item.first == index) {
            item.second = value;
            return;
        }
    if (items.size() < phpdec::kMaxArrayItems) items.emplace_back(index, value);
}

// Records an assignment under the variable's key ("" when the name cannot be resolved, then
// under the name as written). An array value also records each item under "name[key]";
// "name[] = v" and "name[k] = v" add to the array at name. Returns the key.
std::string StoreAssignment(std::string_view name, std::string_view rhs, const CXString& value) {
    std::string key;
    std::string_view base = name;
    bool push = name.size() > 2 && name.substr(name.size() - 2) == "[]";
    if (push) base.remove_suffix(2);
    if (!variable_key(base, key)) {
        mapPhpVarValue.SetAt(std::string(name).c_str(), value);
        return std::string();
    }
    auto& arrays = phpdec::Arrays();
    if (push) {
        std::string index = std::to_string(arrays[key].size());
        SetItem(key, index, value);
        key += "[" + index + "]";
    } else if (key.back() == ']') {
        size_t open = key.rfind('[');
        if (open != std::string::npos) SetItem(key.substr(0, open), key.substr(open + 1, key.size() - open - 2), value);
    }
    mapPhpVarValue.SetAt(key.c_str(), value);
    phpdec::PhpArray items;
    if (!rhs.empty() && array_value(rhs, items))
        StoreItems(key, std::move(items));
    else
        arrays.erase(key);
    return key;
}
}  // namespace

namespace {
// "function name(params) { return expr" (the statement ends at the return's ";"): a function
// that only returns an expression is recorded, so its calls render as that expression.
void RecordReturningFunction(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (s.compare(i, 8, "function") != 0) return;
    i += 8;
    size_t nameBegin = i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == nameBegin) return;
    nameBegin = i;
    while (i < s.size() && phpsyn::IsIdentifierByte(s[i])) ++i;
    std::string name(s.substr(nameBegin, i - nameBegin));
    if (name.empty() || i >= s.size() || s[i] != '(') return;
    size_t close = phpsyn::ClosingBracket(s.substr(i));
    if (close == std::string_view::npos) return;
    std::string_view params = s.substr(i + 1, close - 1);
    i += close + 1;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size() || s[i] != '{') return;
    ++i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (s.compare(i, 6, "return") != 0 || i + 6 >= s.size() || phpsyn::IsIdentifierByte(s[i + 6])) return;
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string definition(params);
    definition += '\n';
    definition += s.substr(i + 6);
    mapPhpVarValue.SetAt(FunctionKey(name).c_str(), CXString(definition));
}
}  // namespace

CXString process_php_sentence(std::string_view s) {
    RecordReturningFunction(s);
    size_t eq = FindAssignment(s);
    if (eq == std::string_view::npos) return calc_element(s);

    char before = eq > 0 ? s[eq - 1] : '\0';
    bool append = before == '.';
    if (!append && (IsOneOf(before, php_other_operator) || (eq + 1 < s.size() && s[eq + 1] == '=')))
        return CXString(std::string(s));

    std::string_view name = s.substr(0, append ? eq - 1 : eq);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    std::string_view rhs = s.substr(eq + 1);
    while (!rhs.empty() && IsBlank(rhs.front())) rhs.remove_prefix(1);

    CXString value;
    if (append) {
        std::string joined(name);
        joined += '.';
        joined += rhs;
        value = calc_element(joined);
    } else {
        value = calc_element(rhs);
    }
    std::string written(name);
    std::string key = StoreAssignment(name, append ? std::string_view() : rhs, value);

    // The name as written, unless it was a variable variable: then the one it resolved to.
    bool indirect = written.size() > 1 && (written[1] == '$' || written[1] == '{');
    CXString rendering(indirect && !key.empty() ? key : written);
    rendering += '=';
    rendering += value;
    return rendering;
}
