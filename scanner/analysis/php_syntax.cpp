// Lexical helpers of the deobfuscator: closing quotes and brackets, top-level splitting,
// double-quoted strings and character-code arithmetic.
#include "analysis/php_syntax.h"

#include <cctype>
#include <cstdint>

#include "kolt/utf8.h"

namespace phpsyn {
namespace {

using std::string_view;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of one hex digit in either case, or -1. Callers test the sign, and compare against a
// base to keep a digit within binary, octal or decimal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escape at inner[i] == '\\'; returns the index behind it.
size_t Escape(string_view inner, size_t i, std::string& out) {
    // A backslash as the last byte stays a literal backslash.
    if (i + 1 >= inner.size()) {
        out += '\\';
        return i + 1;
    }
    char c = inner[i + 1];
    switch (c) {
    case 'n': out += '\n'; return i + 2;
    case 't': out += '\t'; return i + 2;
    case 'r': out += '\r'; return i + 2;
    case 'v': out += '\v'; return i + 2;
    case 'e': out += '\x1b'; return i + 2;
    case 'f': out += '\f'; return i + 2;
    // Only these three bytes are unescaped; any escape not handled here keeps its backslash, so
    // "\q" stays two bytes.
    case '\\': case '$': case '"': out += c; return i + 2;
    default: break;
    }
    if (c >= '0' && c <= '7') {
        unsigned v = 0;
        size_t j = i + 1;
        // Takes up to three octal digits and keeps the low byte: "\101" gives 'A' (65), and "\400"
        // gives 256 & 0xFF = 0.
        for (; j < inner.size() && j < i + 4 && inner[j] >= '0' && inner[j] <= '7'; ++j) v = v * 8 + unsigned(inner[j] - '0');
        out += static_cast<char>(v & 0xFF);
        return j;
    }
    // One or two hex digits follow "\x": "\x4g" gives byte 4 followed by 'g'. A "\x" with no digit
    // falls through to the literal pair.
    if (c == 'x' && i + 2 < inner.size() && HexDigit(inner[i + 2]) >= 0) {
        unsigned v = unsigned(HexDigit(inner[i + 2]));
        size_t j = i + 3;
        if (j < inner.size() && HexDigit(inner[j]) >= 0) v = v * 16 + unsigned(HexDigit(inner[j++]));
        out += static_cast<char>(v);
        return j;
    }
    if (c == 'u' && i + 2 < inner.size() && inner[i + 2] == '{') {
        size_t close = inner.find('}', i + 3);
        if (close != string_view::npos && close > i + 3 && close - i - 3 <= 6) {
            unsigned long cp = 0;
            bool ok = true;
            for (size_t j = i + 3; j < close; ++j) {
                int d = HexDigit(inner[j]);
                if (d < 0) ok = false;
                cp = cp * 16 + unsigned(d < 0 ? 0 : d);
            }
            if (ok && cp <= 0x10FFFF) {
                AppendUtf8(out, cp);
                return close + 1;
            }
        }
    }
    out += '\\';
    out += c;
    return i + 2;
}

// The end of a simple interpolation "$name" with one optional "[...]" index.
size_t SimpleVariableEnd(string_view inner, size_t i) {
    // i is at the '$'. The index ends at the first ']', with no nesting, so "$a[1]x" ends before
    // the 'x'.
    size_t j = i + 1;
    while (j < inner.size() && IsIdentifierByte(inner[j])) ++j;
    if (j < inner.size() && inner[j] == '[') {
        size_t close = inner.find(']', j);
        if (close != string_view::npos) j = close + 1;
    }
    return j;
}

// Recursive descent over one integer expression.
class IntegerParser {
public:
    // operand turns variables and calls into integers. It is held by reference, so it must outlive
    // the parser; nested parsers share it.
    IntegerParser(string_view text, const std::function<bool(string_view, long long&)>& operand)
        : t_(text), operand_(operand) {}

    bool Parse(long long& v) {
        if (!Level(0, v)) return false;
        Blanks();
        // The whole text must be consumed, so "1 2" fails on the trailing "2".
        return pos_ == t_.size();
    }

private:
    void Blanks() {
        while (pos_ < t_.size() && IsBlank(t_[pos_])) ++pos_;
    }

    // Binary operators by precedence, lowest first.
    int OperatorAt(int level) {
        Blanks();
        if (pos_ >= t_.size()) return 0;
        char c = t_[pos_];
        char n = pos_ + 1 < t_.size() ? t_[pos_ + 1] : '\0';
        switch (level) {
        // Returns the operator's byte length, or 0 when there is none at this level. Compound
        // assignments and "||" or "&&" are refused, so Parse then fails with text left over.
        case 0: return c == '|' && n != '|' && n != '=' ? 1 : 0;
        case 1: return c == '^' && n != '=' ? 1 : 0;
        case 2: return c == '&' && n != '&' && n != '=' ? 1 : 0;
        // Shifts are two bytes long, and Apply tells them apart by their first byte.
        case 3: return (c == '<' && n == '<') || (c == '>' && n == '>') ? 2 : 0;
        // Doubled signs are refused, so "1--2" fails while "1 - -2" gives 3.
        case 4: return (c == '+' || c == '-') && n != '=' && n != c ? 1 : 0;
        // The power operator "**" is refused as well.
        case 5: return (c == '*' || c == '/' || c == '%') && n != '=' && n != '*' ? 1 : 0;
        }
        return 0;
    }

    bool Level(int level, long long& v) {
        if (level > 5) return Unary(v);
        if (!Level(level + 1, v)) return false;
        // Left-associative: each operator folds the next operand into v, so "10-3-2" gives
        // (10-3)-2 = 5.
        for (int len; (len = OperatorAt(level)) != 0;) {
            char op = t_[pos_];
            pos_ += size_t(len);
            long long r = 0;
            if (!Level(level + 1, r)) return false;
            if (!Apply(op, v, r)) return false;
        }
        return true;
    }

    static bool Apply(char op, long long& v, long long r) {
        // |, ^, &, <<, + , - and * run in unsigned arithmetic, so overflow wraps, and shift counts
        // are masked to 0..63.
        unsigned long long a = static_cast<unsigned long long>(v), b = static_cast<unsigned long long>(r);
        switch (op) {
        case '|': v = static_cast<long long>(a | b); return true;
        case '^': v = static_cast<long long>(a ^ b); return true;
        case '&': v = static_cast<long long>(a & b); return true;
        case '<': v = static_cast<long long>(a << (b & 63)); return true;
        case '>': v = v >> (b & 63); return true;
        case '+': v = static_cast<long long>(a + b); return true;
        case '-': v = static_cast<long long>(a - b); return true;
        case '*': v = static_cast<long long>(a * b); return true;
        case '/': case '%':
            // Division or remainder by zero, and INT64_MIN by -1, fail the whole expression.
            // Otherwise the result truncates toward zero: -7/2 = -3 and -7%2 = -1.
            if (r == 0 || (r == -1 && v == INT64_MIN)) return false;
            v = op == '/' ? v / r : v % r;
            return true;
        }
        return false;
    }

    bool Unary(long long& v) {
        Blanks();
        if (pos_ >= t_.size()) return false;
        char c = t_[pos_];
        if (c == '-' || c == '+' || c == '~') {
            ++pos_;
            if (!Unary(v)) return false;
            // Negation goes through unsigned subtraction, so negating INT64_MIN wraps back to
            // itself.
            if (c == '-') v = static_cast<long long>(0ULL - static_cast<unsigned long long>(v));
            if (c == '~') v = ~v;
            return true;
        }
        if (c == '(') {
            // A parenthesized group is parsed by a fresh parser over its inside, which must be a
            // complete expression: "(1+2)*3" gives 9.
            size_t close = ClosingBracket(t_.substr(pos_));
            if (close == string_view::npos) return false;
            IntegerParser inner(t_.substr(pos_ + 1, close - 1), operand_);
            pos_ += close + 1;
            return inner.Parse(v);
        }
        if (isdigit(static_cast<unsigned char>(c))) return Number(v);
        return Operand(v);
    }

    bool Number(long long& v) {
        int base = 10;
        // A leading 0 picks the base: "0x" is hex, "0b" binary and "0o" octal. Otherwise the 0
        // counts as an octal digit, so "017" is 15.
        if (t_[pos_] == '0' && pos_ + 1 < t_.size()) {
            char k = static_cast<char>(tolower(static_cast<unsigned char>(t_[pos_ + 1])));
            if (k == 'x') base = 16, pos_ += 2;
            else if (k == 'b') base = 2, pos_ += 2;
            else if (k == 'o') base = 8, pos_ += 2;
            else base = 8;
        }
        unsigned long long acc = 0;
        size_t start = pos_;
        for (; pos_ < t_.size(); ++pos_) {
            char d = t_[pos_];
            // Underscores are skipped, so "1_000" is 1000.
            if (d == '_') continue;
            int digit = HexDigit(d);
            if (digit < 0 || digit >= base) break;
            acc = acc * unsigned(base) + unsigned(digit);
        }
        // With no digit read, the number fails, except in base 8: "0o" alone yields 0.
        if (pos_ == start && base != 8) return false;
        // A number followed directly by a letter, digit or '.' is refused. So "1.5", and "09"
        // (which stops at the '9'), fail the expression.
        if (pos_ < t_.size() && (isalnum(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '.')) return false;
        v = static_cast<long long>(acc);
        return true;
    }

    // A variable with its indexes, or a name with its call parentheses.
    bool Operand(long long& v) {
        size_t start = pos_;
        if (t_[pos_] == '$') ++pos_;
        while (pos_ < t_.size() && IsIdentifierByte(t_[pos_])) ++pos_;
        // A bare "$", or a byte that cannot start a name, is not an operand.
        if (pos_ == start || (pos_ == start + 1 && t_[start] == '$')) return false;
        Blanks();
        // Call parentheses and index brackets are skipped as balanced groups. The callback gets
        // the whole trimmed text, such as "$a[1]" or "ord('x')".
        while (pos_ < t_.size() && (t_[pos_] == '(' || t_[pos_] == '[')) {
            size_t close = ClosingBracket(t_.substr(pos_));
            if (close == string_view::npos) return false;
            pos_ += close + 1;
        }
        return operand_(Trim(t_.substr(start, pos_ - start)), v);
    }

    string_view t_;
    const std::function<bool(string_view, long long&)>& operand_;
    size_t pos_ = 0;
};

}  // namespace

// Bytes from 0x80 up count, so a name may hold multi-byte UTF-8 characters.
bool IsIdentifierByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return isalnum(u) || c == '_' || u >= 0x80;
}

string_view Trim(string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

// text[0] is the opening quote, and each byte after a backslash is skipped. An unclosed quote
// gives npos.
size_t ClosingQuote(string_view text) {
    if (text.empty()) return string_view::npos;
    char quote = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == quote) return i;
    }
    return string_view::npos;
}

size_t ClosingBracket(string_view text) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Quoted and backtick strings are skipped whole, so brackets inside them do not count; an
        // unclosed quote makes the result npos.
        if (c == '\'' || c == '"' || c == '`') {
            size_t close = ClosingQuote(text.substr(i));
            if (close == string_view::npos) return string_view::npos;
            i += close;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
            return i;
        }
    }
    return string_view::npos;
}

// Splits at separator outside quotes and brackets, trimming each part. n separators give n+1
// parts, and empty text gives one empty part.
std::vector<string_view> SplitTopLevel(string_view text, string_view separator) {
    std::vector<string_view> parts;
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            size_t close = ClosingQuote(text.substr(i));
            // At an unclosed quote the scan stops, and the rest becomes the last part.
            if (close == string_view::npos) break;
            i += close;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (depth == 0 && text.compare(i, separator.size(), separator) == 0 &&
                   !(separator == "^" && i + 1 < text.size() && text[i + 1] == '=')) {
            // With "^" as separator, a "^" followed by '=' is not a split point.
            parts.push_back(Trim(text.substr(from, i - from)));
            // i moves to the separator's last byte, so the loop's ++i lands just behind it.
            i += separator.size() - 1;
            from = i + 1;
        }
    }
    parts.push_back(Trim(text.substr(from)));
    return parts;
}

// Decodes escapes and passes each interpolation's text to variable, inserting its result in place.
std::string DoubleQuotedValue(string_view inner, const std::function<std::string(string_view)>& variable) {
    std::string out;
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size();) {
        char c = inner[i];
        if (c == '\\') {
            i = Escape(inner, i, out);
        } else if (c == '$' && i + 1 < inner.size() && (isalpha(static_cast<unsigned char>(inner[i + 1])) ||
                                                        inner[i + 1] == '_' || static_cast<unsigned char>(inner[i + 1]) >= 0x80)) {
            // The simple form "$name" or "$name[...]"; the callback gets the text with its '$'.
            size_t end = SimpleVariableEnd(inner, i);
            out += variable(inner.substr(i, end - i));
            i = end;
        } else if ((c == '{' && i + 1 < inner.size() && inner[i + 1] == '$') ||
                   (c == '$' && i + 1 < inner.size() && inner[i + 1] == '{')) {
            // For "{$a}" the callback gets "$a" without braces; for "${a}" it gets "${a}" whole.
            // An unbalanced brace leaves the byte as literal text.
            size_t open = c == '{' ? i : i + 1;
            size_t close = ClosingBracket(inner.substr(open));
            if (close == string_view::npos) {
                out += c;
                ++i;
                continue;
            }
            string_view text = c == '{' ? inner.substr(open + 1, close - 1) : inner.substr(i, close + 2);
            out += variable(text);
            i = open + close + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The text is trimmed first. The call fails unless it is one whole integer expression whose
// operands all resolve.
bool IntegerValue(string_view text, const std::function<bool(string_view, long long&)>& operand, long long& value) {
    IntegerParser parser(Trim(text), operand);
    return parser.Parse(value);
}

}  // namespace phpsyn
