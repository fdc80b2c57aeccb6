// Statement renderings of the deobfuscator: assignments, appends, calls through variables,
// the function layers and the statements left as written. Each sequence is rendered statement
// by statement and also as a whole file through every input path.
#include <string>
#include <vector>

#include "analysis/php_codecs.h"
#include "php_test_support.h"

namespace {

// statements and renderings are parallel lists: the loop indexes renderings by each statement's
// index, so both must have the same length.
struct StatementCase {
    const char* name;
    std::vector<std::string> statements;
    std::vector<std::string> renderings;
};

// Rows with several statements depend on their order, because later statements read values stored
// by earlier ones. Worked numbers: chr(67^6) is chr(69) 'E' and chr(2*(50+0)) is chr(100) 'd'. The
// strtr row applies its pairs one after the other, so 'ab' becomes 'bb' under a to b and then 'aa'
// under b to a.
const StatementCase kStatementCases[] = {
    {"strrev", {"$a = strrev('cba')"}, {"$a=abc"}},
    {"append", {"$a = 'ab'", "$a .= 'c'"}, {"$a=ab", "$a=abc"}},
    {"call through a variable", {"$f = 'str_rot13'", "$b = $f('nop')"}, {"$f=str_rot13", "$b=abc"}},
    {"chr and chr arithmetic", {"$x = chr(97).chr(48+50)"}, {"$x=ab"}},
    {"chr with xor and parentheses", {"$x = chr(67^6).chr(2*(50+0))"}, {"$x=Ed"}},
    {"chr of a parenthesised expression", {"$x = chr((50+50)*1)"}, {"$x=d"}},
    {"chr of an argument that is no number", {"$x = chr($y)"}, {"$x=$y"}},
    {"str_replace", {"$s = str_replace('x', '', 'axbxc')"}, {"$s=abc"}},
    {"strtr pairs one after the other", {"$t = strtr('ab', 'ab', 'ba')"}, {"$t=aa"}},
    {"eval of a variable", {"$a = 'abc'", "eval($a)"}, {"$a=abc", "eval(abc)"}},
    {"compound assignment unchanged", {"$n += 1"}, {"$n += 1"}},
    {"comparison unchanged", {"$n == 1"}, {"$n == 1"}},
    {"unknown word not evaluated", {"echo strrev('cba')"}, {"echo strrev('cba')"}},
    {"unknown variable kept", {"$u = strrev($v)"}, {"$u=strrev($v)"}},
    {"base64_decode", {"$p = base64_decode('ZXZhbCgkX1BPU1RbMV0pOw')"}, {"$p=eval($_POST[1]);"}},
    {"base64_decode skips a line break", {"$p = base64_decode(\"ZXZh\nbCgkX1BPU1RbMV0pOw==\")"},
     {"$p=eval($_POST[1]);"}},
    {"base64_decode of an unknown variable", {"$p = base64_decode($q)"}, {"$p=$q"}},
    {"str_rot13 and urldecode", {"$r = str_rot13('riny').urldecode('%28%24_GET+%5b0%5D%29')"},
     {"$r=eval($_GET [0])"}},
    {"case-insensitive names, lower-case output", {"$z = STRREV($y)", "EVAL('x')"},
     {"$z=strrev($y)", "eval(x)"}},
    {"double quotes evaluate their content", {"$d = \"ev\".\"al\"", "$e = \"$d\""}, {"$d=eval", "$e=eval"}},
    {"single quotes keep escapes", {"$q = 'a\\'b'.'c'"}, {"$q=a\\'bc"}},
    {"indexed variable", {"$a['k'] = 'v'", "assert($a['k'], 1)"}, {"$a['k']=v", "assert(v,1)"}},
    {"created function called through its variable",
     {"$f = create_function('$x', 'eval($x);')", "$f('payload')"},
     {"$f=create_function($x,eval($x);)", "eval(payload);\r\n"}},
    {"a variable holding base64_decode", {"$g = 'base64_decode'", "$h = $g('YWJj')"}, {"$g=base64_decode", "$h=abc"}},
    // The padding of the encoded text is no assignment: the layer is peeled.
    {"call whose argument holds =", {"eval(base64_decode('ZXZhbA=='))"}, {"eval(eval)"}},
    {"assigned value holding =", {"$p = base64_decode('YT1i')"}, {"$p=a=b"}},
    {"= inside a string of an unknown statement", {"echo 'a=b'"}, {"echo 'a=b'"}},
    {"= inside the index of the target", {"$m['a=b'] = 'v'"}, {"$m['a=b']=v"}},
    {"str_replace with a fourth comma is left", {"$s = str_replace('a', 'b', 'c', $n)"},
     {"$s=str_replace('a', 'b', 'c', $n)"}},
};

}  // namespace

TEST(PhpStatements, RenderingsOfTheStatementTable) {
    for (const auto& c : kStatementCases) {
        // mapPhpVarValue is shared by every call to process_php_sentence; clearing it keeps a row
        // from reading, say, $a from an earlier row.
        mapPhpVarValue.RemoveAll();
        phpdec::ResetLimits();
        // Statements are fed one at a time and without the ';', so for example "$b = $f('nop')"
        // sees the 'str_rot13' stored by the row's first statement and renders "$b=abc".
        for (size_t i = 0; i < c.statements.size(); ++i)
            EXPECT_EQ(std::string(process_php_sentence(c.statements[i])), c.renderings[i]) << c.name;

        // The same row is then joined into a whole file with ";\n" between statements, while the
        // expected text uses ";\r\n" and ends with the added "?>".
        std::string file = "<?php\n", expected = "<?php\r\n";
        for (size_t i = 0; i < c.statements.size(); ++i) {
            file += c.statements[i] + ";\n";
            expected += c.renderings[i] + ";\r\n";
        }
        expected += "?>";
        Rendering r = RenderEveryWay(file);
        EXPECT_TRUE(r.found) << c.name;
        EXPECT_EQ(r.text, expected) << c.name;
    }
}

// Checks the stored value itself, keyed by the name with its '$', not only the rendered text.
TEST(PhpStatements, AppendLeavesTheJoinedValueInTheMap) {
    mapPhpVarValue.RemoveAll();
    process_php_sentence("$a = 'ab'");
    process_php_sentence("$a .= 'c'");
    CXString value;
    ASSERT_TRUE(mapPhpVarValue.Lookup("$a", value));
    EXPECT_EQ(std::string(value), "abc");
}

// GetPhpSentenceEnd points at the first ';' outside quotes, or at the terminating zero when there
// is none. In "$a = 'it\'s;'; x" the escaped quote at 9 does not close the string, so the ';' at
// 11 is skipped and the end is at 13.
TEST(PhpStatements, SentenceEndRespectsEachQuoteKind) {
    struct Case {
        const char* text;
        size_t end;
    } cases[] = {
        {"$a = 1; $b", 6},
        {"$a = ';'; x", 8},
        {"$a = \"';\"; x", 12},    // the ' inside double quotes flips its own flag: no end
        {"$a = 'it\\'s;'; x", 13},
        {"no end", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<size_t>(GetPhpSentenceEnd(c.text) - c.text), c.end) << c.text;
}

TEST(PhpStatements, ByteCodecs) {
    // Only letters rotate; punctuation, spaces and digits pass through.
    char rot[] = "Uryyb, Jbeyq! 123";
    EXPECT_STREQ(str_rot13(rot), "Hello, World! 123");
    // '+' becomes a space, hex digits may be lower case ("%4a" gives 'J') and a '%' at the very
    // end with no digits is kept.
    char url[] = "a+b%41%4a%2f%";
    EXPECT_STREQ(urldecode(url), "a bAJ/%");
    struct B64 {
        const char* in;
        std::string out;
    } b64[] = {
        {"YWJj", "abc"}, {"YWI=", "ab"}, {"YQ==", "a"}, {"YWI", "ab"}, {"Y", ""},
        {"YW\r\nJj", "abc"}, {" Y W J j ", "abc"}, {"YW*Jj", "abc"}, {"AGFi", std::string("\0ab", 3)},  // binary-safe
        {"/+/+", "\xff\xef\xfe"},
    };
    // Padding is optional. A lone "Y" carries only six bits, which make no whole byte, so it
    // yields an empty string. Line breaks, spaces and '*' are skipped, and a decoded zero byte
    // stays in the result.
    for (const auto& c : b64) EXPECT_EQ(Base64_Decode(c.in), c.out) << c.in;
    // calc_chr evaluates a small arithmetic expression, so "60+5" gives 65; text with a
    // non-operator such as "6x5", or empty text, gives 0.
    EXPECT_EQ(calc_chr("97"), 97);
    EXPECT_EQ(calc_chr("60+5"), 65);
    EXPECT_EQ(calc_chr("6x5"), 0);
    EXPECT_EQ(calc_chr(""), 0);
}
