// A recursive-descent reading of one expression with PHP's precedence for the operators that
// build strings: "|" below "^" below "&" below "." below the unary "~". Anything else (a call
// it does not know, a variable without a constant value, arithmetic outside chr()) makes the
// whole expression unknown, so a value is only ever one PHP would compute too.
#include "analysis/php_constant_fold.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "analysis/php_codecs.h"
#include "analysis/php_syntax.h"

namespace {

// Names and values longer than this are data, not a name being put together.
constexpr size_t kValueLimit = 64 * 1024;
// Limit on nesting. Unary raises m_depth and each inner Folder inherits it, so one count covers
// nested "~", "@", "&", parentheses and call arguments. Past 48 levels the value is unknown, which
// keeps recursion bounded on input like "~~~~...'a'" or deeply nested brackets.
constexpr int kDepthLimit = 48;

bool IsOp(const PhpToken& t, std::string_view op) { return t.kind == PhpTok::Op && t.text == op; }

// Holds a cursor m_pos over tokens [m_pos, m_end). Each level method consumes the tokens it reads
// and returns a value, or nullopt when unknown. A parenthesised group and each call argument are
// folded by a fresh Folder over that sub-range, with its own end and the depth reached so far.
class Folder {
public:
    Folder(std::string_view text, const std::vector<PhpToken>& t, const PhpVariableValue& variable)
        : m_text(text), m_t(t), m_variable(variable) {}

    // Every token of [b, e) must be consumed. For "'a' 'b'", Or stops at the second literal, m_pos
    // is not e, and the whole is unknown.
    std::optional<std::string> Whole(size_t b, size_t e) {
        m_end = e;
        m_pos = b;
        auto v = Or();
        if (!v || m_pos != e) return std::nullopt;
        return v;
    }

private:
    std::string_view m_text;
    const std::vector<PhpToken>& m_t;
    const PhpVariableValue& m_variable;
    // Index of the next unread token; never read at or past m_end.
    size_t m_pos = 0;
    // Exclusive end of the span being folded. Sub-range Folders use a smaller end, so At and
    // Closing never see the outer expression's tokens.
    size_t m_end = 0;
    int m_depth = 0;

    using Value = std::optional<std::string>;
    using Combine = std::string (*)(std::string_view, std::string_view);

    // Bounded by m_end, so an operator just past a sub-range's end is never taken as part of it.
    bool At(std::string_view op) const { return m_pos < m_end && IsOp(m_t[m_pos], op); }

    static std::string Concat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }
    static std::string Xor(std::string_view a, std::string_view b) { return XorStrings(a, b); }
    // Only as long as the shorter operand, like XorStrings: "ab" & "c" is one byte, 'a' & 'c'.
    static std::string And(std::string_view a, std::string_view b) {
        std::string out(std::min(a.size(), b.size()), '\0');
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] & b[i]);
        return out;
    }
    // "|" keeps the longer operand's extra bytes.
    static std::string Or(std::string_view a, std::string_view b) {
        // Starts as a copy of the longer operand so its extra bytes survive. The loop ORs the
        // shared prefix: "ab" | "c" gives ('a'|'c') followed by 'b'.
        std::string out(a.size() > b.size() ? a : b);
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out[i] = static_cast<char>(a[i] | b[i]);
        return out;
    }

    // Folds a left-associative chain of one operator: "a"."b"."c" folds as ("a"."b")."c". An
    // unknown left operand skips the loop and is returned as nullopt. An unknown right operand, or
    // a result over kValueLimit, makes the whole chain unknown.
    Value Binary(Value (Folder::*operand)(), std::string_view op, Combine combine) {
        Value left = (this->*operand)();
        while (left && At(op)) {
            ++m_pos;
            Value right = (this->*operand)();
            if (!right) return std::nullopt;
            left = combine(*left, *right);
            if (left->size() > kValueLimit) return std::nullopt;
        }
        return left;
    }

    // Each level takes the next tighter level as its operand, and that gives the precedence. For
    // "'a'.'b'^'c'", XorLevel's operands come through ConcatLevel, so ("a"."b") is XORed with "c".
    Value Or() { return Binary(&Folder::XorLevel, "|", &Folder::Or); }
    Value XorLevel() { return Binary(&Folder::AndLevel, "^", &Folder::Xor); }
    Value AndLevel() { return Binary(&Folder::ConcatLevel, "&", &Folder::And); }
    Value ConcatLevel() { return Binary(&Folder::Unary, ".", &Folder::Concat); }

    Value Unary() {
        // An empty span, or nesting past kDepthLimit, makes the operand unknown.
        if (m_pos >= m_end || ++m_depth > kDepthLimit) return std::nullopt;
        Value v;
        if (At("@") || At("&")) {  // a silenced call, a reference taken
            ++m_pos;
            v = Unary();
        } else if (At("-") && m_pos + 1 < m_end && m_t[m_pos + 1].kind == PhpTok::Num) {
            v = "-" + m_t[m_pos + 1].text;
            m_pos += 2;
        } else if (At("~")) {
            ++m_pos;
            // The operand of "~" is read as another Unary, so "~~'a'" inverts twice and gives "a".
            v = Unary();
            if (v)
                for (char& c : *v) c = static_cast<char>(~c);
        } else {
            v = Primary();
        }
        --m_depth;
        return v;
    }

    // Index of the bracket closing the one at open, within the expression.
    size_t Closing(size_t open) const {
        // Counts "(" and "[" together, without telling the kinds apart. A bracket left open within
        // the span gives m_end, which each caller treats as unknown.
        int depth = 0;
        for (size_t i = open; i < m_end; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[")) ++depth;
            if ((IsOp(m_t[i], ")") || IsOp(m_t[i], "]")) && --depth == 0) return i;
        }
        return m_end;
    }

    Value Primary() {
        const PhpToken& tok = m_t[m_pos];
        switch (tok.kind) {
        case PhpTok::Str:
            ++m_pos;
            return Literal(tok);
        case PhpTok::Num:
            ++m_pos;
            // A number keeps its text as written. "0x73" stays "0x73", and Number or Integer read
            // it when a function needs an integer.
            return tok.text;
        case PhpTok::Var: {
            size_t next = m_pos + 1;
            // An empty callback makes every variable unknown. The callback sets next past the
            // variable and any indexes it consumed.
            Value v = m_variable ? m_variable(m_pos, m_end, next) : std::nullopt;
            m_pos = next;
            // a variable holding a function's name, called
            if (v && m_pos < m_end && IsOp(m_t[m_pos], "(")) {
                std::string name = *v;
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return Call(name, m_pos);
            }
            return v;
        }
        case PhpTok::Op:
            if (tok.text == "(") {
                // A parenthesised group is folded on its own by a fresh Folder, which must consume
                // every token inside. Folding then goes on behind the ")".
                size_t close = Closing(m_pos);
                if (close >= m_end) return std::nullopt;
                Folder inner(m_text, m_t, m_variable);
                inner.m_depth = m_depth;
                Value v = inner.Whole(m_pos + 1, close);
                m_pos = close + 1;
                return v;
            }
            return std::nullopt;
        case PhpTok::Ident:
            // An identifier followed by "(" is a call; alone, it is read as a bare word.
            if (m_pos + 1 < m_end && IsOp(m_t[m_pos + 1], "(")) return Call();
            return BareWord();
        default:
            return std::nullopt;
        }
    }

    // A name standing alone: old interpreters read an undefined constant as its own name, in the
    // case it is written in (the token holds it lower-cased), and packers build names from them.
    Value BareWord() {
        const PhpToken& tok = m_t[m_pos];
        // true, false, null and namespaced names have values other than their own text, so they
        // stay unknown.
        if (tok.text == "true" || tok.text == "false" || tok.text == "null" || tok.text.find('\\') != std::string::npos)
            return std::nullopt;
        // A name followed by "::" or "\" is a class or namespace part, not a constant standing
        // alone.
        if (m_pos + 1 < m_end && (IsOp(m_t[m_pos + 1], "::") || IsOp(m_t[m_pos + 1], "\\"))) return std::nullopt;
        if (tok.offset + tok.text.size() > m_text.size()) return std::nullopt;
        // The written text is taken from the source at the token's offset. Each written byte must
        // lower-case to the token's byte, so the token really covers that text. The case as
        // written is returned: "SyStem" stays "SyStem".
        std::string_view written = m_text.substr(tok.offset, tok.text.size());
        for (size_t k = 0; k < written.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(written[k])) != static_cast<unsigned char>(tok.text[k]))
                return std::nullopt;
        ++m_pos;
        return std::string(written);
    }

    // A literal's bytes: a double-quoted one keeps its escapes in the token.
    std::string Literal(const PhpToken& tok) const {
        // The source byte at the token's offset tells a double-quoted literal apart. Its escapes
        // are decoded by phpsyn::DoubleQuotedValue, with a callback that gives an empty string for
        // each part it is handed.
        if (tok.offset < m_text.size() && m_text[tok.offset] == '"')
            return phpsyn::DoubleQuotedValue(tok.text, [](std::string_view) { return std::string(); });
        return tok.text;
    }

    // The argument spans of the call whose "(" is at open and ")" at close.
    std::vector<std::pair<size_t, size_t>> Spans(size_t open, size_t close) const {
        // Walks from behind "(" up to and including the ")". Nested brackets are jumped over with
        // Closing, and each top-level "," or the final ")" ends a span. Empty spans are dropped,
        // so "f()" has none. "f(a, g(b, c))" has two spans: "a" and "g(b, c)".
        std::vector<std::pair<size_t, size_t>> spans;
        size_t from = open + 1;
        for (size_t i = from; i <= close; ++i) {
            if (i < close && (IsOp(m_t[i], "(") || IsOp(m_t[i], "["))) {
                i = Closing(i);
                continue;
            }
            if (i == close || IsOp(m_t[i], ",")) {
                if (from < i) spans.push_back({from, i});
                from = i + 1;
            }
        }
        return spans;
    }

    // Each argument folded; false when one is unknown.
    bool Fold(const std::vector<std::pair<size_t, size_t>>& spans, std::vector<std::string>& out) {
        // Each argument is folded by its own Folder at the current depth. The results are pushed
        // in order, so a[0] is the first argument.
        for (auto [b, e] : spans) {
            Folder inner(m_text, m_t, m_variable);
            inner.m_depth = m_depth;
            Value v = inner.Whole(b, e);
            if (!v) return false;
            out.push_back(std::move(*v));
        }
        return true;
    }

    // An integer argument as PHP writes character codes ("0x73", "100+15", "ord('a')+18").
    std::optional<long long> Integer(std::pair<size_t, size_t> span) const {
        // Works on the source text from the first token's offset to the offset of the token that
        // ends the span, or to the end of the text. phpsyn::IntegerValue does the arithmetic, and
        // the ord lambda supplies operands such as ord('a').
        size_t from = m_t[span.first].offset;
        size_t to = span.second < m_t.size() ? m_t[span.second].offset : m_text.size();
        if (from >= to || to > m_text.size()) return std::nullopt;
        long long value = 0;
        // ord('a'): the code of a quoted character
        auto ord = [](std::string_view operand, long long& code) {
            operand = phpsyn::Trim(operand);
            // The shortest form is "ord('a')", 8 bytes. The quoted text must open and close with
            // the same quote, and its first byte is taken: ord('ab') is 97.
            if (operand.size() < 8 || operand.substr(0, 4) != "ord(" || operand.back() != ')') return false;
            std::string_view inner = phpsyn::Trim(operand.substr(4, operand.size() - 5));
            if (inner.size() < 3 || (inner[0] != '\'' && inner[0] != '"') || inner.back() != inner[0]) return false;
            code = static_cast<unsigned char>(inner[1]);
            return true;
        };
        if (!phpsyn::IntegerValue(m_text.substr(from, to - from), ord, value)) return std::nullopt;
        return value;
    }

    static long long Number(const std::string& s) {
        char* end = nullptr;
        // Base 0 lets "0x10" read as 16 and "010" as 8. Text that does not start with a number
        // reads as 0.
        return std::strtoll(s.c_str(), &end, 0);
    }

    // Follows PHP's substr. A negative start counts from the end and is clamped at 0, and a
    // negative length drops that many bytes from the end. For "abcdef": start -2 gives "ef"; start
    // 1 with length -2 gives end 4, so "bcd"; start 9 gives "".
    static std::string Substr(const std::string& s, long long start, std::optional<long long> length) {
        long long n = static_cast<long long>(s.size());
        if (start < 0) start = std::max(0LL, n + start);
        if (start >= n) return {};
        long long end = n;
        if (length) end = *length < 0 ? n + *length : std::min(n, start + *length);
        if (end <= start) return {};
        return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    }

    // The identifier's token text is the name; the "(" follows it.
    Value Call() { return Call(m_t[m_pos].text, m_pos + 1); }

    // The call of name whose "(" is at open.
    Value Call(std::string name, size_t open) {
        size_t close = Closing(open);
        if (close >= m_end) return std::nullopt;
        // The cursor moves behind ")" before any argument is looked at. The enclosing level then
        // goes on after the call, even when the call's value turns out unknown.
        m_pos = close + 1;
        std::vector<std::pair<size_t, size_t>> spans = Spans(open, close);
        if (name == "chr") {
            if (spans.size() != 1) return std::nullopt;
            std::optional<long long> code = Integer(spans[0]);
            if (!code) return std::nullopt;
            // chr of arithmetic read from the source. The double modulo maps any code into 0..255:
            // chr(-1) is byte 255, chr(300) is byte 44.
            return std::string(1, static_cast<char>(((*code % 256) + 256) % 256));
        }
        std::vector<std::string> a;
        // Every other function needs every argument known and at least one argument. s is the
        // first argument, and several branches change it in place before returning it.
        if (!Fold(spans, a) || a.empty()) return std::nullopt;
        std::string& s = a[0];
        if (name == "strrev") return std::string(s.rbegin(), s.rend());
        if (name == "str_rot13") {
            str_rot13(s);
            return s;
        }
        if (name == "strtolower" || name == "strtoupper") {
            for (char& c : s)
                c = static_cast<char>(name == "strtolower" ? std::tolower(static_cast<unsigned char>(c))
                                                           : std::toupper(static_cast<unsigned char>(c)));
            return s;
        }
        if (name == "ucfirst" || name == "lcfirst") {
            if (!s.empty())
                s[0] = static_cast<char>(name == "ucfirst" ? std::toupper(static_cast<unsigned char>(s[0]))
                                                           : std::tolower(static_cast<unsigned char>(s[0])));
            return s;
        }
        // Only the one-argument forms, so trim with a list of characters stays unknown.
        if ((name == "trim" || name == "strval") && a.size() == 1) {
            if (name == "strval") return s;
            std::string_view t = phpsyn::Trim(s);
            return std::string(t);
        }
        if (name == "substr" && (a.size() == 2 || a.size() == 3)) {
            std::optional<long long> length;
            if (a.size() == 3) length = Number(a[2]);
            return Substr(s, Number(a[1]), length);
        }
        if (name == "base64_decode") return Base64_Decode(s);
        // substr_replace(s, replacement, start[, length]). Start is clamped into 0..n, and end
        // never falls below start. "abcdef", "X", 1, 2 gives start 1 and end 3, so "aXdef".
        if (name == "substr_replace" && (a.size() == 3 || a.size() == 4)) {
            long long n = static_cast<long long>(s.size());
            long long start = Number(a[2]);
            if (start < 0) start = std::max(0LL, n + start);
            start = std::min(start, n);
            long long length = a.size() == 4 ? Number(a[3]) : n;
            long long end = length < 0 ? std::max(start, n + length) : std::min(n, start + length);
            return s.substr(0, size_t(start)) + a[1] + s.substr(size_t(end));
        }
        // Only the "H*" and "H" formats; the second argument is the hex text.
        if (name == "pack" && a.size() == 2 && (a[0] == "H*" || a[0] == "H")) {
            std::string out;
            if (!HexToBytes(a[1], out)) return std::nullopt;
            return out;
        }
        if (name == "gzinflate" || name == "gzuncompress") {
            std::string out = Inflate(s, name == "gzinflate" ? ZlibFraming::Raw : ZlibFraming::Zlib, kValueLimit);
            // An empty result, whether the data is not in that framing or it inflates to nothing,
            // counts as unknown.
            if (out.empty()) return std::nullopt;
            return out;
        }
        if (name == "hex2bin") {
            std::string out;
            if (!HexToBytes(s, out)) return std::nullopt;
            return out;
        }
        if (name == "str_repeat" && a.size() == 2) {
            long long times = Number(a[1]);
            // A negative count, or a result over kValueLimit, is refused before anything is built.
            if (times < 0 || s.size() * static_cast<size_t>(times) > kValueLimit) return std::nullopt;
            std::string out;
            for (long long k = 0; k < times; ++k) out += s;
            return out;
        }
        if (name == "str_replace" && a.size() == 3) {
            // An empty search text returns the subject unchanged. The search then resumes behind
            // each inserted replacement, so replacement text is never searched again: replacing
            // "a" with "aa" in "aa" gives "aaaa".
            if (a[0].empty()) return a[2];
            std::string out = a[2];
            for (size_t at = 0; (at = out.find(a[0], at)) != std::string::npos; at += a[1].size())
                out.replace(at, a[0].size(), a[1]);
            return out;
        }
        // Any function not named above makes the value unknown.
        return std::nullopt;
    }
};

}  // namespace

std::optional<std::string> FoldConstantString(std::string_view text, const std::vector<PhpToken>& tokens, size_t b,
                                              size_t e, const PhpVariableValue& variable) {
    // An empty span, or one running past the tokens, is unknown.
    if (b >= e || e > tokens.size()) return std::nullopt;
    return Folder(text, tokens, variable).Whole(b, e);
}
