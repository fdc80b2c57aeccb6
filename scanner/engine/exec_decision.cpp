// The execution decision of the deep pass: one scan over a text for calls, variable functions and
// encoded runs, then a rule over the signals of the content and of its rendering.
#include "engine/exec_decision.h"

#include <cctype>
#include <cstring>

namespace {

enum class CallKind { Other, EvalLike, Callback, Unpacking, Decoding, Halt, ByteChr, ByteOrd };

struct NamedCall {
    const char* name;
    CallKind kind;
};

// Function names compared case-insensitively, as PHP does.
constexpr NamedCall kCalls[] = {
    {"eval", CallKind::EvalLike},
    {"assert", CallKind::EvalLike},
    {"create_function", CallKind::EvalLike},
    {"call_user_func", CallKind::Callback},
    {"call_user_func_array", CallKind::Callback},
    {"array_map", CallKind::Callback},
    {"array_filter", CallKind::Callback},
    {"array_walk", CallKind::Callback},
    {"array_walk_recursive", CallKind::Callback},
    {"array_reduce", CallKind::Callback},
    {"usort", CallKind::Callback},
    {"uasort", CallKind::Callback},
    {"uksort", CallKind::Callback},
    {"iterator_apply", CallKind::Callback},
    {"register_shutdown_function", CallKind::Callback},
    {"register_tick_function", CallKind::Callback},
    {"ob_start", CallKind::Callback},
    {"preg_replace_callback", CallKind::Callback},
    {"gzinflate", CallKind::Unpacking},
    {"gzuncompress", CallKind::Unpacking},
    {"gzdecode", CallKind::Unpacking},
    {"bzdecompress", CallKind::Unpacking},
    {"convert_uudecode", CallKind::Unpacking},
    {"str_rot13", CallKind::Decoding},
    {"base64_decode", CallKind::Decoding},
    {"hex2bin", CallKind::Decoding},
    {"__halt_compiler", CallKind::Halt},
    {"chr", CallKind::ByteChr},
    {"ord", CallKind::ByteOrd},
    {"hexdec", CallKind::ByteOrd},
    {"base_convert", CallKind::ByteOrd},
};

// The longest name above; longer identifiers are never compared.
constexpr size_t kLongestName = 26;
// Bytes behind __halt_compiler that count as carried data.
constexpr size_t kHaltedDataBytes = 64;

// ASCII classes without the C library's locale lookups: this runs over every byte of every file.
bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAsciiHex(unsigned char c) { return IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool IsIdentChar(unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c >= 0x80; }
bool IsEncodedChar(unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '/' || c == '='; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipSpaces(std::string_view t, size_t i) {
    while (i < t.size() && IsSpace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}

// Most identifiers of a file are none of the names: rejected by length and first letter before
// any comparison.
constexpr size_t kShortestName = 3;

bool MayBeNamed(std::string_view ident) {
    if (ident.size() < kShortestName || ident.size() > kLongestName) return false;
    switch (tolower(static_cast<unsigned char>(ident[0]))) {
        case 'e': case 'a': case 'c': case 'u': case 'i': case 'r': case 'o':
        case 'p': case 'g': case 'b': case 's': case 'h': case '_': return true;
        default: return false;
    }
}

CallKind KindOf(std::string_view ident) {
    if (!MayBeNamed(ident)) return CallKind::Other;
    char lower[kLongestName + 1];
    for (size_t i = 0; i < ident.size(); ++i) lower[i] = char(tolower(static_cast<unsigned char>(ident[i])));
    std::string_view name(lower, ident.size());
    for (const NamedCall& call : kCalls)
        if (name == call.name) return call.kind;
    return CallKind::Other;
}

// Past one balanced [...] or {...} group starting at i (which holds the opening bracket); npos
// when it does not close within a short distance.
size_t SkipGroup(std::string_view t, size_t i) {
    constexpr size_t kMaxGroup = 256;
    char open = t[i], close = open == '[' ? ']' : '}';
    int depth = 0;
    for (size_t j = i; j < t.size() && j - i < kMaxGroup; ++j) {
        if (t[j] == open) ++depth;
        if (t[j] == close && --depth == 0) return j + 1;
    }
    return std::string_view::npos;
}

// At a '$': a call through a variable ($f(, $a['k'](, $o->{...}( is left out) or a variable
// variable ($$name, ${expr}).
bool VariableFunctionAt(std::string_view t, size_t i) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '$' || t[j] == '{')) return true;
    size_t start = j;
    while (j < t.size() && IsIdentChar(static_cast<unsigned char>(t[j]))) ++j;
    if (j == start) return false;
    j = SkipSpaces(t, j);
    while (j < t.size() && (t[j] == '[' || t[j] == '{')) {
        j = SkipGroup(t, j);
        if (j == std::string_view::npos) return false;
        j = SkipSpaces(t, j);
    }
    return j < t.size() && t[j] == '(';
}

// Length of the escaped byte (\x41 or \101) at i, or 0.
size_t EscapedByteAt(std::string_view t, size_t i) {
    if (t[i] != '\\' || i + 3 >= t.size()) return 0;
    if ((t[i + 1] == 'x' || t[i + 1] == 'X') && IsAsciiHex(static_cast<unsigned char>(t[i + 2])) &&
        IsAsciiHex(static_cast<unsigned char>(t[i + 3])))
        return 4;
    if (t[i + 1] >= '0' && t[i + 1] <= '3' && t[i + 2] >= '0' && t[i + 2] <= '7' &&
        t[i + 3] >= '0' && t[i + 3] <= '7')
        return 4;
    return 0;
}

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// At a '^': a quoted string on both sides.
bool StringXorAt(std::string_view t, size_t i) {
    size_t before = i;
    while (before > 0 && IsSpace(static_cast<unsigned char>(t[before - 1]))) --before;
    size_t after = SkipSpaces(t, i + 1);
    return before > 0 && IsQuote(t[before - 1]) && after < t.size() && IsQuote(t[after]);
}

void NoteCall(CallKind kind, std::string_view t, size_t end, EXEC_SIGNALS& s) {
    switch (kind) {
        case CallKind::EvalLike: s.evalLike = true; break;
        case CallKind::Callback: s.callback = true; break;
        case CallKind::Unpacking: s.unpacking = true; break;
        case CallKind::Decoding: s.decoding = true; break;
        case CallKind::Halt: {
            size_t rest = t.size() - end;
            if (rest > kHaltedDataBytes) s.haltedData = true;
            break;
        }
        case CallKind::ByteChr: s.byteChr = true; break;
        case CallKind::ByteOrd: s.byteOrd = true; break;
        case CallKind::Other: break;
    }
}

}  // namespace

EXEC_SIGNALS FindExecSignals(std::string_view t) {
    EXEC_SIGNALS s;
    size_t encodedRun = 0, escapedRun = 0;
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (size_t esc = EscapedByteAt(t, i)) {
            if (++escapedRun >= kEscapedRunBytes) s.encodedString = true;
            encodedRun = 0;
            i += esc;
            continue;
        }
        escapedRun = 0;
        if ((c == '\n' || c == '\r') && encodedRun >= kEncodedLineChars) {
            ++i;
            continue;
        }
        if (IsEncodedChar(c)) {
            if (++encodedRun >= kEncodedRunChars) s.encodedString = true;
        } else {
            encodedRun = 0;
        }
        if (c == '^' && StringXorAt(t, i)) s.stringXor = true;
        if (c == '$') {
            if (VariableFunctionAt(t, i)) s.variableFunction = true;
            ++i;
            continue;
        }
        bool identStart = (IsAsciiLetter(c) || c == '_') && (i == 0 || !IsIdentChar(static_cast<unsigned char>(t[i - 1])));
        if (!identStart || (i > 0 && t[i - 1] == '$')) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < t.size() && IsIdentChar(static_cast<unsigned char>(t[end]))) ++end;
        size_t after = SkipSpaces(t, end);
        if (after < t.size() && t[after] == '(') NoteCall(KindOf(t.substr(i, end - i)), t, end, s);
        // The identifier's characters still count towards an encoded run.
        for (size_t k = i + 1; k < end; ++k)
            if (++encodedRun >= kEncodedRunChars) s.encodedString = true;
        i = end;
    }
    return s;
}

EXEC_REASON DecideFromSignals(const EXEC_SIGNALS& s) {
    bool dynamic = s.evalLike || s.callback || s.variableFunction;
    if (s.evalLike && (s.encodedString || s.unpacking || s.decoding)) return EXEC_REASON::EvalOfEncodedData;
    if ((s.callback || s.variableFunction) && s.encodedString) return EXEC_REASON::CallbackOnEncodedData;
    if (dynamic && s.haltedData) return EXEC_REASON::CodeFromHaltedData;
    if (s.unpacking && s.encodedString) return EXEC_REASON::PrintsPackedData;
    return EXEC_REASON::None;
}

namespace {

EXEC_SIGNALS Either(const EXEC_SIGNALS& a, const EXEC_SIGNALS& b) {
    EXEC_SIGNALS both;
    both.evalLike = a.evalLike || b.evalLike;
    both.callback = a.callback || b.callback;
    both.variableFunction = a.variableFunction || b.variableFunction;
    both.encodedString = a.encodedString || b.encodedString;
    both.unpacking = a.unpacking || b.unpacking;
    both.decoding = a.decoding || b.decoding;
    both.haltedData = a.haltedData || b.haltedData;
    both.byteChr = a.byteChr || b.byteChr;
    both.byteOrd = a.byteOrd || b.byteOrd;
    both.stringXor = a.stringXor || b.stringXor;
    return both;
}

// A line opening a class or a namespace: library code, whose byte helpers and callbacks are
// ordinary.
bool DeclaresClassOrNamespace(std::string_view t) {
    static constexpr std::string_view kOpenings[] = {"class ", "abstract class ", "final class ", "namespace "};
    for (size_t line = 0; line < t.size();) {
        size_t start = SkipSpaces(t, line);
        for (std::string_view opening : kOpenings)
            if (t.substr(start, opening.size()) == opening) return true;
        size_t end = t.find('\n', start);
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    return false;
}

}  // namespace

EXEC_REASON DecidePhpExecution(std::string_view content, std::string_view rendering) {
    EXEC_SIGNALS both = Either(FindExecSignals(content), FindExecSignals(rendering));
    EXEC_REASON reason = DecideFromSignals(both);
    // A name decoded by the file's own byte loop ("$f=decode('6A76..'); $f(decode(...))") or code
    // made by a string XOR shows nothing static decoding can read; only small files are run for it.
    bool selfDecoded = (both.byteChr && both.byteOrd) || both.stringXor;
    if (reason == EXEC_REASON::None && content.size() <= kSmallDecoderBytes && both.variableFunction && selfDecoded &&
        !DeclaresClassOrNamespace(content))
        return EXEC_REASON::CallOfDecodedName;
    return reason;
}

const char* ExecReasonName(EXEC_REASON reason) {
    switch (reason) {
        case EXEC_REASON::None: return "none";
        case EXEC_REASON::EvalOfEncodedData: return "eval-of-encoded-data";
        case EXEC_REASON::CallbackOnEncodedData: return "callback-on-encoded-data";
        case EXEC_REASON::PrintsPackedData: return "prints-packed-data";
        case EXEC_REASON::CodeFromHaltedData: return "code-from-halted-data";
        case EXEC_REASON::CallOfDecodedName: return "call-of-decoded-name";
    }
    return "none";
}
