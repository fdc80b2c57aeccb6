// The deep pass's execution decision: which contents and renderings are worth running in the
// sandbox, and why; everything else is settled without running.
#include <gtest/gtest.h>

#include <string>

#include "engine/exec_decision.h"

namespace {
// A base64-looking literal of n characters.
std::string Blob(size_t n) {
    // Cycling through the alphabet gives a run of base64-legal characters of any length, so each
    // threshold can be hit exactly; sizeof counts the terminating zero, hence the minus one, and
    // Blob(24) ends with the alphabet's first two characters again.
    static const char kAlphabet[] = "QUJDRGVmZ2hpams0NTY3+/";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kAlphabet[i % (sizeof kAlphabet - 1)];
    return s;
}

// Each byte becomes one four-character escape: an octal spelling at even positions and a
// hexadecimal one at odd positions. So Escaped(3) is 12 characters of source text standing for 3
// bytes, and the threshold is counted in escaped bytes, not characters.
std::string Escaped(size_t bytes) {
    std::string s;
    for (size_t i = 0; i < bytes; ++i) s += (i % 2) ? "\\x6c" : "\\145";
    return s;
}
}  // namespace

TEST(ExecDecision, RunsOnlyDynamicCodeFedByDataTheFileCarries) {
    // The quotes make the run a PHP string literal; blob is exactly kEncodedRunChars long and
    // shortBlob one less, so the cases using them pin the boundary.
    const std::string blob = "'" + Blob(kEncodedRunChars) + "'";
    const std::string shortBlob = "'" + Blob(kEncodedRunChars - 1) + "'";
    // Packers wrap their blobs into lines; ordinary text has short ones.
    std::string wrapped, shortLines;
    // Four lines of exactly kEncodedLineChars each are long enough to count as a wrapped blob.
    for (int i = 0; i < 4; ++i) wrapped += Blob(kEncodedLineChars) + "\n";
    // Eight CRLF-ended lines one character short stay below the line threshold even though
    // together they are longer than the four wrapped lines, so no blob is seen.
    for (int i = 0; i < 8; ++i) shortLines += Blob(kEncodedLineChars - 1) + "\r\n";
    // The file carries its own decoder: a function turns pairs of hex digits into characters minus
    // a key, and its results are used as a function name and then called. substr(6) drops the
    // leading tag and space for the class case, and padding by kSmallDecoderBytes makes the
    // large-file case.
    const std::string decoderShell =
        "<?php function d($s, $k) { $t = ''; for ($i = 0; $i < strlen($s); $i += 2) "
        "$t .= chr(hexdec(substr($s, $i, 2)) - $k); return $t; }\n"
        "(@$_ = d('6A767C687B77', 3)) . @$_(d('6776666E2867', 3));";
    struct Case {
        const char* what;
        std::string content;
        std::string rendering;
        EXEC_REASON expected;
    };
    const Case cases[] = {
        {"plain library code", "<?php class A { function f($x) { return strlen($x); } }", "", EXEC_REASON::None},
        {"eval of a long literal", "<?php eval(gzinflate(base64_decode(" + blob + ")));", "", EXEC_REASON::EvalOfEncodedData},
        {"eval and a decoding call, no literal", "<?php @EVAL (str_rot13($x));", "", EXEC_REASON::EvalOfEncodedData},
        // Request data beside what static reading cannot resolve is traced when run.
        {"eval of request input", "<?php eval($_POST['c']);", "", EXEC_REASON::RequestIntoUnresolved},
        {"a header named callback", "<?php $h = getallheaders(); usort($a, $h['X']);", "",
         EXEC_REASON::RequestIntoUnresolved},
        {"a literal callback beside request data", "<?php usort($a, 'strcmp'); echo $_GET['q'];", "", EXEC_REASON::None},
        {"an include of a data: stream", "<?php include 'data://text/plain;base64,' . $_POST['p'];", "",
         EXEC_REASON::RequestIntoUnresolved},
        {"an include of a literal path", "<?php include 'header.php'; echo $_GET['q'];", "", EXEC_REASON::None},
        {"an include of a path in a variable", "<?php include $dir . '/x.php'; echo $_GET['q'];", "", EXEC_REASON::None},
        {"an include of a request value", "<?php include($_GET['p']);", "", EXEC_REASON::RequestIntoUnresolved},
        {"a layered decoder on the body", "<?php echo base64_decode(str_rot13(file_get_contents('php://input')));", "",
         EXEC_REASON::RequestIntoUnresolved},
        {"a cookie beside a string XOR", "<?php $f = 'ab' ^ 'cd'; echo $_COOKIE['k'];", "",
         EXEC_REASON::RequestIntoUnresolved},
        {"a server key that is no header", "<?php $f($_SERVER['DOCUMENT_ROOT']);", "", EXEC_REASON::None},
        {"request data and a variable function in a class", "<?php\nclass A { function f() { $g = 'x'; $g($_GET['a']); } }",
         "", EXEC_REASON::None},
        {"a class beside unserialize of a cookie",
         "<?php class J { function __destruct() { $f = $this->f; $f(); } } unserialize($_COOKIE['j']);", "",
         EXEC_REASON::RequestIntoUnresolved},
        {"request data and a variable function in a large file",
         "<?php $g($_GET['a']);" + std::string(kRequestTraceBytes, ' '), "", EXEC_REASON::None},
        {"a variable function without request data", "<?php $f = 'strlen'; echo $f('abc');", "", EXEC_REASON::None},
        {"a literal one character too short", "<?php eval(" + shortBlob + ");", "", EXEC_REASON::None},
        {"escaped bytes into assert", "<?php assert(\"" + Escaped(kEscapedRunBytes) + "\");", "", EXEC_REASON::EvalOfEncodedData},
        {"too few escaped bytes", "<?php assert(\"" + Escaped(kEscapedRunBytes - 1) + "\");", "", EXEC_REASON::None},
        {"variable function on a blob", "<?php $f = 'x'; $f(" + blob + ");", "", EXEC_REASON::CallbackOnEncodedData},
        {"array element called on a blob", "<?php $a['k'] ($b[0]) ; $d = " + blob + ";", "", EXEC_REASON::CallbackOnEncodedData},
        {"variable variable with a blob", "<?php $$n = " + blob + ";", "", EXEC_REASON::CallbackOnEncodedData},
        {"callback with a blob", "<?php array_map('f', [" + blob + "]);", "", EXEC_REASON::CallbackOnEncodedData},
        {"callback without data", "<?php call_user_func_array($cb, $args);", "", EXEC_REASON::None},
        {"image data without dynamic code", "<?php header('Content-Type: image/png'); echo base64_decode(" + blob + ");", "",
         EXEC_REASON::None},
        {"printed packed data", "<?php echo gzinflate(" + blob + ");", "", EXEC_REASON::PrintsPackedData},
        {"code from data behind __halt_compiler",
         "<?php $c = file_get_contents(__FILE__); $f($c); __halt_compiler();" + std::string(100, '\x9c'), "",
         EXEC_REASON::CodeFromHaltedData},
        {"__halt_compiler with nothing behind it", "<?php $f($c); __halt_compiler();", "", EXEC_REASON::None},
        {"names inside longer identifiers", "<?php my_eval(" + blob + "); $o->evaluate(1); evaluated(" + blob + ");",
         "", EXEC_REASON::None},
        {"a method called through a variable object is not a variable function",
         "<?php $o->run(" + blob + ");", "", EXEC_REASON::None},
        // The rendering counts too: deobfuscation can reveal eval where the content hid it.
        {"eval revealed by the rendering", "<?php $x = " + blob + ";", "eval(str_rot13(abc));\r\n",
         EXEC_REASON::EvalOfEncodedData},
        {"neither shows dynamic code", "<?php $x = " + blob + ";", "x=hello;\r\n", EXEC_REASON::None},
        {"a blob wrapped into lines", "<?php $d = base64_decode; @eval($d(\"" + wrapped + "\"));", "",
         EXEC_REASON::EvalOfEncodedData},
        {"short lines are no blob", "<?php eval('1;');\n" + shortLines, "", EXEC_REASON::None},
        {"a name decoded by the file's own byte loop", decoderShell, "", EXEC_REASON::CallOfDecodedName},
        {"the same helper in a class", "<?php\nclass Codec {\n" + decoderShell.substr(6) + "\n}", "",
         EXEC_REASON::None},
        {"the same helper in a large file", decoderShell + std::string(kSmallDecoderBytes, ' '), "", EXEC_REASON::None},
        {"a variable function on a string XOR", "<?php $c = 'as' . 'sert'; $c('P\\V,,(' ^ 't?~KI\\');", "",
         EXEC_REASON::CallOfDecodedName},
        {"a XOR of a string with a bare word", "<?php $f = 'AdeXu' ^ O_QPK6X; $f($x);", "", EXEC_REASON::CallOfDecodedName},
        {"an OR of two strings", "<?php $f = 'Ad' | '0R'; $f($x);", "", EXEC_REASON::CallOfDecodedName},
        {"an ampersand inside a string", "<?php $f($x); echo '&amp;' . 'x' . \"&nbsp;\";", "", EXEC_REASON::None},
        {"a built name beside a decoding call", "<?php $g = 'ass' . 'ert'; $g(base64_decode('ZWNobyAx'));", "",
         EXEC_REASON::CallOfDecodedName},
        {"eval of a string built at run time", "<?php eval('ev' . 'al(' . $k . ');');", "", EXEC_REASON::EvalOfBuiltCode},
        {"the same in a class", "<?php\nclass A { function f() { eval('ev' . $k); } }", "", EXEC_REASON::None},
        {"the same in a larger file", "<?php eval('ev' . $k);" + std::string(kSmallEvalBytes, ' '), "", EXEC_REASON::None},
        {"reflection over a literal name beside request data", "<?php $f = new ReflectionFunction('system'); $f->invoke($_GET['c']);",
         "", EXEC_REASON::RequestIntoUnresolved},
        {"a string XOR without a variable function", "<?php echo 'ab' ^ 'cd';", "", EXEC_REASON::None},
        {"a byte loop without a variable function", "<?php function d($s) { return chr(ord($s[0]) ^ 1); } echo d('a');",
         "", EXEC_REASON::None},
    };
    // Reasons are compared by name so a failure prints readable values, and what labels the
    // failing case.
    for (const Case& c : cases)
        EXPECT_EQ(ExecReasonName(DecidePhpExecution(c.content, c.rendering)), std::string(ExecReasonName(c.expected)))
            << c.what;
}

// FindExecSignals reports separate flags for one text. The space in "create_function (" still
// counts as a call, usort with a literal name sets callback, and gzdecode sets unpacking but not
// decoding. No call goes through a variable, so the ${'a'} form is what is expected to set
// variableFunction.
TEST(ExecDecision, SignalsOfOneText) {
    EXEC_SIGNALS s = FindExecSignals("<?php create_function ('', $b); usort($a, 'cmp'); gzdecode($z); ${'a'} = 1;");
    EXPECT_TRUE(s.evalLike);
    EXPECT_TRUE(s.callback);
    EXPECT_TRUE(s.unpacking);
    EXPECT_FALSE(s.decoding);
    EXPECT_TRUE(s.variableFunction);
    EXPECT_FALSE(s.encodedString);
    EXPECT_FALSE(s.haltedData);
    // A name that is not called is no call.
    EXPECT_FALSE(FindExecSignals("$eval = 'assert'; // eval").evalLike);
    // An empty text must not count as an encoded string.
    EXPECT_FALSE(FindExecSignals("").encodedString);
}
