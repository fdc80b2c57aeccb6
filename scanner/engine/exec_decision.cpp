// The execution decision of the deep pass: one scan over a text for calls, variable functions and
// encoded runs, then a rule over the signals of the content and of its rendering.
#include "engine/exec_decision.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

enum class CallKind { Other, EvalLike, Callback, LaterCallback, Unpacking, Decoding, Halt, ByteChr, ByteOrd, Headers, Include, Unserialize, Reflection };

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
    {"array_filter", CallKind::LaterCallback},
    {"array_walk", CallKind::LaterCallback},
    {"array_walk_recursive", CallKind::LaterCallback},
    {"array_reduce", CallKind::LaterCallback},
    {"usort", CallKind::LaterCallback},
    {"uasort", CallKind::LaterCallback},
    {"uksort", CallKind::LaterCallback},
    {"iterator_apply", CallKind::LaterCallback},
    {"register_shutdown_function", CallKind::Callback},
    {"register_tick_function", CallKind::Callback},
    {"ob_start", CallKind::Callback},
    {"preg_replace_callback", CallKind::LaterCallback},
    {"callbackfilteriterator", CallKind::LaterCallback},
    {"reflectionfunction", CallKind::Reflection},
    {"reflectionmethod", CallKind::Reflection},
    {"mb_ereg_replace_callback", CallKind::LaterCallback},
    {"fromcallable", CallKind::Callback},
    {"forward_static_call", CallKind::Callback},
    {"forward_static_call_array", CallKind::Callback},
    {"getallheaders", CallKind::Headers},
    {"unserialize", CallKind::Unserialize},
    {"include", CallKind::Include},
    {"include_once", CallKind::Include},
    {"require", CallKind::Include},
    {"require_once", CallKind::Include},
    {"apache_request_headers", CallKind::Headers},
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
        case 'p': case 'g': case 'b': case 's': case 'h': case 'f': case '_': return true;
        default: return false;
    }
}

// The names by their text: looked up once per identifier of every file.
const std::unordered_map<std::string_view, CallKind>& CallsByName() {
    static const std::unordered_map<std::string_view, CallKind> byName = [] {
        std::unordered_map<std::string_view, CallKind> map;
        for (const NamedCall& call : kCalls) map.emplace(call.name, call.kind);
        return map;
    }();
    return byName;
}

CallKind KindOf(std::string_view ident) {
    if (!MayBeNamed(ident)) return CallKind::Other;
    char lower[kLongestName + 1];
    for (size_t i = 0; i < ident.size(); ++i) lower[i] = char(static_cast<unsigned char>(ident[i]) | (IsAsciiLetter(static_cast<unsigned char>(ident[i])) ? 0x20 : 0));
    const auto& byName = CallsByName();
    auto it = byName.find(std::string_view(lower, ident.size()));
    return it == byName.end() ? CallKind::Other : it->second;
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

bool IsDecoder(CallKind kind) { return kind == CallKind::Decoding || kind == CallKind::Unpacking; }

// The start of a call's argument at the callback's position (after '(' at open: the first, or
// the one after the first comma outside brackets), or npos when it is not found nearby.
size_t CallbackArgument(std::string_view t, size_t open, bool later) {
    size_t i = SkipSpaces(t, open + 1);
    if (!later) return i;
    constexpr size_t kMaxFirstArgument = 256;
    int depth = 0;
    for (size_t j = i; j < t.size() && j - i < kMaxFirstArgument; ++j) {
        char c = t[j];
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') {
            if (--depth < 0) return std::string_view::npos;
        } else if (c == ',' && depth == 0) {
            return SkipSpaces(t, j + 1);
        }
    }
    return std::string_view::npos;
}

// The name after a '$' at i is one of the request's arrays.
bool RequestArrayAt(std::string_view t, size_t i) {
    static constexpr std::string_view kArrays[] = {"_GET", "_POST", "_COOKIE", "_REQUEST", "_FILES", "HTTP_RAW_POST_DATA"};
    std::string_view rest = t.substr(i + 1);
    for (std::string_view name : kArrays)
        if (rest.substr(0, name.size()) == name && (rest.size() == name.size() || !IsIdentChar(static_cast<unsigned char>(rest[name.size()]))))
            return true;
    // Headers reach $_SERVER as HTTP_ keys.
    std::string_view server = "_SERVER[";
    if (rest.substr(0, server.size()) != server) return false;
    std::string_view key = rest.substr(server.size());
    return key.size() > 6 && IsQuote(key[0]) && key.substr(1, 5) == "HTTP_";
}

// At a '^', '|' or '&': quoted strings on both sides, or for '^' a quoted string and a bare word
// (an undefined constant old PHP read as its own name). An '&' or '|' beside one quote is too
// often text inside a string ('&amp;').
bool StringXorAt(std::string_view t, size_t i) {
    size_t before = i;
    while (before > 0 && IsSpace(static_cast<unsigned char>(t[before - 1]))) --before;
    size_t after = SkipSpaces(t, i + 1);
    if (before == 0 || after >= t.size()) return false;
    char left = t[before - 1], right = t[after];
    if (IsQuote(left) && IsQuote(right)) return true;
    if (t[i] != '^') return false;
    auto bareWord = [](char c) { return IsAsciiLetter(static_cast<unsigned char>(c)) || c == '_'; };
    if (IsQuote(left)) return bareWord(right);
    if (!IsQuote(right)) return false;
    // A word on the left ends at before; it must not be a variable's name.
    size_t start = before;
    while (start > 0 && IsIdentChar(static_cast<unsigned char>(t[start - 1]))) --start;
    return start < before && bareWord(t[start]) && (start == 0 || t[start - 1] != '$');
}

void NoteCallback(std::string_view t, size_t open, bool later, EXEC_SIGNALS& s) {
    s.callback = true;
    size_t arg = CallbackArgument(t, open, later);
    if (arg < t.size() && t[arg] == '$') s.computedCallback = true;
}

// A decoding call whose argument starts with another one: layers static decoding may stop in.
void NoteDecoder(std::string_view t, size_t open, EXEC_SIGNALS& s) {
    size_t i = SkipSpaces(t, open + 1);
    size_t end = i;
    while (end < t.size() && IsIdentChar(static_cast<unsigned char>(t[end]))) ++end;
    if (end > i && SkipSpaces(t, end) < t.size() && t[SkipSpaces(t, end)] == '(' && IsDecoder(KindOf(t.substr(i, end - i))))
        s.nestedDecoding = true;
}

// The call opened at open takes one quoted literal and nothing else.
bool LiteralArgument(std::string_view t, size_t open) {
    size_t i = SkipSpaces(t, open + 1);
    if (i >= t.size() || !IsQuote(t[i])) return false;
    char quote = t[i];
    for (size_t j = i + 1; j < t.size(); ++j) {
        if (t[j] == '\\') {
            ++j;
            continue;
        }
        if (t[j] == quote) {
            size_t after = SkipSpaces(t, j + 1);
            return after < t.size() && t[after] == ')';
        }
    }
    return false;
}

// An include's path: a request array, or a literal opening a data: or php:// stream (a path in a
// variable is every application's loader).
bool ComputedIncludePath(std::string_view t, size_t at) {
    if (at < t.size() && t[at] == '(') at = SkipSpaces(t, at + 1);
    if (at >= t.size()) return false;
    if (t[at] == '$') return RequestArrayAt(t, at);
    if (!IsQuote(t[at])) return false;
    std::string_view path = t.substr(at + 1, 8);
    return path.substr(0, 5) == "data:" || path.substr(0, 6) == "php://";
}

void NoteCall(CallKind kind, std::string_view t, size_t end, size_t open, EXEC_SIGNALS& s) {
    switch (kind) {
        case CallKind::EvalLike:
            s.evalLike = true;
            if (!LiteralArgument(t, open)) s.computedEval = true;
            break;
        case CallKind::Callback: NoteCallback(t, open, false, s); break;
        case CallKind::LaterCallback: NoteCallback(t, open, true, s); break;
        case CallKind::Headers: s.requestSource = true; break;
        case CallKind::Unserialize: s.unserializing = true; break;
        // Whatever it names, a reflected function is called later with arguments of its own.
        case CallKind::Reflection: s.callback = s.computedCallback = true; break;
        case CallKind::Include: s.computedInclude = s.computedInclude || ComputedIncludePath(t, open); break;
        case CallKind::Unpacking: s.unpacking = true; NoteDecoder(t, open, s); break;
        case CallKind::Decoding: s.decoding = true; NoteDecoder(t, open, s); break;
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
        if ((c == '^' || c == '|' || c == '&') && StringXorAt(t, i)) s.stringXor = true;
        if (c == '$') {
            if (VariableFunctionAt(t, i)) s.variableFunction = true;
            if (RequestArrayAt(t, i)) s.requestSource = true;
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
        CallKind kind = KindOf(t.substr(i, end - i));
        if (kind == CallKind::Include) NoteCall(kind, t, end, after, s);
        else if (after < t.size() && t[after] == '(') NoteCall(kind, t, end, after, s);
        // The identifier's characters still count towards an encoded run.
        for (size_t k = i + 1; k < end; ++k)
            if (++encodedRun >= kEncodedRunChars) s.encodedString = true;
        i = end;
    }
    if (t.find("php://input") != std::string_view::npos) s.requestSource = true;
    // filter_var's FILTER_CALLBACK takes its callback from an options array.
    if (t.find("FILTER_CALLBACK") != std::string_view::npos) s.callback = s.computedCallback = true;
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
    both.requestSource = a.requestSource || b.requestSource;
    both.computedCallback = a.computedCallback || b.computedCallback;
    both.nestedDecoding = a.nestedDecoding || b.nestedDecoding;
    both.computedInclude = a.computedInclude || b.computedInclude;
    both.unserializing = a.unserializing || b.unserializing;
    both.computedEval = a.computedEval || b.computedEval;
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

// Request data and a construct whose meaning only running shows: tracing can follow the one into
// the other.
bool RequestMeetsUnresolvedCode(const EXEC_SIGNALS& s) {
    bool unresolved = s.evalLike || s.variableFunction || s.computedCallback || s.stringXor || s.nestedDecoding ||
                      s.computedInclude || (s.byteChr && s.byteOrd);
    return s.requestSource && unresolved;
}

}  // namespace

EXEC_REASON DecidePhpExecution(std::string_view content, std::string_view rendering) {
    EXEC_SIGNALS both = Either(FindExecSignals(content), FindExecSignals(rendering));
    EXEC_REASON reason = DecideFromSignals(both);
    // A name decoded by the file's own byte loop ("$f=decode('6A76..'); $f(decode(...))") or code
    // made by a string XOR shows nothing static decoding can read; only small files are run for it.
    bool selfDecoded = (both.byteChr && both.byteOrd) || both.stringXor || both.decoding || both.unpacking;
    if (reason == EXEC_REASON::None && content.size() <= kSmallDecoderBytes && both.variableFunction && selfDecoded &&
        !DeclaresClassOrNamespace(content))
        return EXEC_REASON::CallOfDecodedName;
    // A class beside unserialize is what request data would bring to life, not a library's shape.
    if (reason == EXEC_REASON::None && content.size() <= kRequestTraceBytes && RequestMeetsUnresolvedCode(both) &&
        (both.unserializing || !DeclaresClassOrNamespace(content)))
        return EXEC_REASON::RequestIntoUnresolved;
    // eval of a string assembled at run time hides what it runs, request data included.
    if (reason == EXEC_REASON::None && content.size() <= kSmallEvalBytes && both.computedEval &&
        !DeclaresClassOrNamespace(content))
        return EXEC_REASON::EvalOfBuiltCode;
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
        case EXEC_REASON::RequestIntoUnresolved: return "request-into-unresolved";
        case EXEC_REASON::EvalOfBuiltCode: return "eval-of-built-code";
    }
    return "none";
}
