// Whether running a PHP file in the sandbox can show anything its deobfuscated rendering did not.
// Running executes only the file's top-level statements without any request input, so it reveals
// something only where code is built at run time from data the file itself carries: dynamic code
// (eval-like calls, callbacks, variable functions) fed by encoded or packed data that static
// decoding left undecoded. Everything else is settled from the rendering alone.
#pragma once

#include <string_view>

// What a text holds, as far as the decision is concerned.
struct EXEC_SIGNALS {
    bool evalLike = false;          // eval, assert, create_function
    bool callback = false;          // call_user_func and the array and sort callbacks
    bool variableFunction = false;  // $f(...), $a['k'](...), $$name, ${...}
    bool encodedString = false;     // a long run of base64 or hex text, or of escaped bytes
    bool unpacking = false;         // gzinflate and the other decompressing calls
    bool decoding = false;          // base64_decode, str_rot13, hex2bin
    bool haltedData = false;        // data behind __halt_compiler
    bool byteChr = false;           // chr(): bytes built one by one
    bool byteOrd = false;           // ord(), hexdec(), base_convert(): bytes read as numbers
    bool stringXor = false;         // 'quoted' ^ 'quoted': text made by a byte XOR
    bool requestSource = false;     // $_GET, $_POST, $_COOKIE, $_REQUEST, $_FILES, header reads, php://input
    bool computedCallback = false;  // a callback position given a variable, not a literal name
    bool nestedDecoding = false;    // a decoding or unpacking call straight on another one
    bool computedInclude = false;   // include or require of a variable, or of a data: or php:// stream
    bool unserializing = false;     // unserialize(): the magic methods of the file's classes may run
    bool computedEval = false;      // an eval-like call given anything but a quoted literal
};

// Why a file is run; None: it is not.
enum class EXEC_REASON {
    None,
    EvalOfEncodedData,      // eval-like call with encoded data, or a decoding or unpacking call
    CallbackOnEncodedData,  // callback or variable function with encoded data
    PrintsPackedData,       // a decompressing call on encoded data
    CodeFromHaltedData,     // dynamic code with data behind __halt_compiler
    CallOfDecodedName,      // a small file calling a variable function beside a byte decoder or a string XOR
    EvalOfBuiltCode,        // a small file evaluating a string it assembles at run time
    RequestIntoUnresolved,  // request data beside code static reading cannot resolve (a name built at
                            // run time, a computed callback, a string XOR, layered decoding, eval)
};

// The shortest run of base64/hex characters, and of escaped bytes (\x41, \101), that counts as
// encoded data.
inline constexpr size_t kEncodedRunChars = 200;
inline constexpr size_t kEscapedRunBytes = 24;
// A line of encoded text at least this long does not end its run at the line break: packers wrap
// their blobs.
inline constexpr size_t kEncodedLineChars = 60;
// The largest file whose byte decoder and variable function together count: self-decoding
// one-liners are small, applications that do both are not.
inline constexpr size_t kSmallDecoderBytes = 4096;
// The largest file whose eval of a string built at run time counts on its own: one-line loaders
// are this small, applications' evaluating tools are not.
inline constexpr size_t kSmallEvalBytes = 1024;
// The largest file run for request data beside unresolved code: the page a request runs is what
// tracing follows; whole applications in one file are left to the static checks.
inline constexpr size_t kRequestTraceBytes = 8192;

EXEC_SIGNALS FindExecSignals(std::string_view text);

// The decision from the file's content and its rendering: the signals of both count, because a
// decoding that stops at a construct it cannot read leaves the rest of the file out of the
// rendering.
EXEC_REASON DecidePhpExecution(std::string_view content, std::string_view rendering);
EXEC_REASON DecideFromSignals(const EXEC_SIGNALS& signals);

// A short name of the reason for logs and benchmarks ("none", "eval-of-encoded-data", ...).
const char* ExecReasonName(EXEC_REASON reason);
