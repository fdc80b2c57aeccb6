// Whole-file renderings: blocks, closing tags, comments, control heads, unreadable
// constructs, zero bytes, size limits, hostile inputs, and the -p output file.
#include <chrono>
#include <fstream>
#include <sstream>

#include "analysis/xphp_output.h"
#include "php_test_support.h"

namespace {

// One row: a label for failure messages, the file's bytes as a std::string so that an embedded
// zero byte survives, whether PHP code is expected, and the exact expected rendering.
struct FileCase {
    const char* name;
    std::string content;
    bool found;
    std::string rendering;
};

// Binary mode returns the file's bytes unchanged, so the "\r\n" line ends of a rendering compare
// exactly.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A rendering holds only statements, with spaces removed, string quotes dropped and known variable
// values put in. Each statement ends with "\r\n". A block gets "?>" when its closing tag is
// reached, or a line break follows its last ";". A block ends at its first unreadable statement,
// without "?>", but the following blocks are still rendered. The zero-byte row passes an explicit
// length of 33 so the string keeps its "\0". There, only the first block is rendered.
TEST(PhpFiles, WholeFileRenderings) {
    const FileCase cases[] = {
        {"documented example", "<html>hello</html>\n<?php\n$a = 'ab';\n$a .= 'c';\neval($a);\n?>\n", true,
         "<?php\r\n$a=ab;\r\n$a=abc;\r\neval(abc);\r\n?>"},
        {"no php tag", "<html><? echo 1; ?><?xml x ?></html>", false, ""},
        {"the tag in any letter case", "<html><?PHP $a = 1; ?><?Php $b = 2; ?></html>", true,
         "<?php\r\n$a=1;\r\n?><?php\r\n$b=2;\r\n?>"},
        {"two blocks, html between is dropped", "<?php $a = 1; ?><b>x</b><?php $b = 2; ?>", true,
         "<?php\r\n$a=1;\r\n?><?php\r\n$b=2;\r\n?>"},
        {"ends right after the last ;", "<?php $a = 1;", true, "<?php\r\n$a=1;\r\n"},
        {"ends after ; and a line break", "<?php $a = 1;\n", true, "<?php\r\n$a=1;\r\n?>"},
        {"comments are not rendered",
         "<?php /* $x = 1; */ // $y = 2;\n# $z = 3;\n$w = 4; ?>", true, "<?php\r\n$w=4;\r\n?>"},
        {"comment inside a statement is cut", "<?php $a = /* c */ 'x' /* d */; ?>", true, "<?php\r\n$a=x;\r\n?>"},
        {"; inside a comment inside a statement", "<?php $a = 'x' /* ; */ . 'y'; ?>", true,
         "<?php\r\n$a=xy;\r\n?>"},
        {"control heads dropped, bodies rendered",
         "<?php if ($a == 1) { $b = 2; }\nfor ($i = 0; $i < 3; $i++) { $c = 3; }\n"
         "foreach ($x as $y) { $d = 4; }\nwhile ($z) { $e = 5; }\nswitch ($q) { }\n",
         true, "<?php\r\n$b=2;\r\n$c=3;\r\n$d=4;\r\n$e=5;\r\n?>"},
        {"else { skips to the next parenthesis", "<?php if ($a) { $b = 1; } else { $c = 2; } $d = strrev('x'); $e = 3; ?>",
         true, "<?php\r\n$b=1;\r\n$e=3;\r\n?>"},
        {"a statement starting with = ends the block", "<?php $a = 1; = 2; $b = 3; ?>\n<?php $c = 4; ?>", true,
         "<?php\r\n$a=1;\r\n<?php\r\n$c=4;\r\n?>"},
        {"unterminated comment ends the block", "<?php $a = 1; /* open", true, "<?php\r\n$a=1;\r\n"},
        {"line comment without a line end", "<?php $a = 1; // tail", true, "<?php\r\n$a=1;\r\n"},
        {"statement without ;", "<?php $a = 1; $b = 2 ?>", true, "<?php\r\n$a=1;\r\n"},
        {"unclosed comment inside a statement", "<?php $a = 1; $b = /* x; ?>", true, "<?php\r\n$a=1;\r\n"},
        {"zero byte before the tag: first block only",
         std::string("x\0y\n<?php $a = 1; ?><?php $b = 2; ?>", 33), true, "<?php\r\n$a=1;\r\n?>"},
        {"values persist across blocks", "<?php $a = 'q'; ?>x<?php eval($a); ?>", true,
         "<?php\r\n$a=q;\r\n?><?php\r\neval(q);\r\n?>"},
        {"empty file", "", false, ""},
    };
    // Both the found flag and the text are compared for every row, including rows where nothing is
    // found and the text must be empty.
    for (const auto& c : cases) {
        Rendering r = RenderEveryWay(c.content);
        EXPECT_EQ(r.found, c.found) << c.name;
        EXPECT_EQ(r.text, c.rendering) << c.name;
    }
}

// The second file's eval($k) must stay unresolved. This shows that variable values from one
// rendering are cleared before the next file.
TEST(PhpFiles, NothingCarriesOverToTheNextFile) {
    RenderEveryWay("<?php $k = 'secret'; ?>");
    EXPECT_EQ(RenderEveryWay("<?php eval($k); ?>").text, "<?php\r\neval($k);\r\n?>");
}

// fits has kMaxScanFileSize - 1 bytes: the 18 bytes of body plus the padding spaces after "?>",
// which add nothing to the rendering. tooBig has exactly kMaxScanFileSize bytes and is refused, so
// the limit is strict. out is emptied first, so IsEmpty shows the refusal wrote nothing into it. A
// missing path and a directory both return false.
TEST(PhpFiles, FilesOfOneMebibyteAreRefused) {
    TempDir dir;
    std::string body = "<?php $a = 'x'; ?>";
    std::string fits = body + std::string(kMaxScanFileSize - 1 - body.size(), ' ');
    std::string tooBig = fits + " ";
    CXString out;
    EXPECT_TRUE(fileoperator.ExtractCode(dir.Write("fits.php", fits).c_str(), out));
    EXPECT_EQ(std::string(out), "<?php\r\n$a=x;\r\n?>");
    out.Empty();
    EXPECT_FALSE(fileoperator.ExtractCode(dir.Write("big.php", tooBig).c_str(), out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(fileoperator.ExtractCode((dir.path() + "/missing.php").c_str(), out));
    EXPECT_FALSE(fileoperator.ExtractCode(dir.path().c_str(), out));  // a directory
}

// The old shell.php.xphp is longer than the new rendering, and the read-back must equal the
// rendering exactly. So the file is replaced whole, with no leftover tail. A file without PHP code
// and an oversize file both give kNoCode, and neither gets a .xphp file.
TEST(PhpFiles, DashPWritesTheRenderingBesideTheFile) {
    TempDir dir;
    std::string php = dir.Write("shell.php", "<?php $a = strrev('lave'); ?>");
    std::string html = dir.Write("page.html", "<html></html>");
    std::string big = dir.Write("big.php", "<?php $a = 1; ?>" + std::string(kMaxScanFileSize, ' '));
    dir.Write("shell.php.xphp", "old content that is longer than the new one");

    EXPECT_EQ(WriteExtractedCode(php.c_str()), XphpOutcome::kWritten);
    EXPECT_EQ(ReadAll(php + ".xphp"), "<?php\r\n$a=eval;\r\n?>");
    EXPECT_EQ(WriteExtractedCode(html.c_str()), XphpOutcome::kNoCode);
    EXPECT_FALSE(std::filesystem::exists(html + ".xphp"));
    EXPECT_EQ(WriteExtractedCode(big.c_str()), XphpOutcome::kNoCode);
    EXPECT_FALSE(std::filesystem::exists(big + ".xphp"));
}

// A link planted at FILE.xphp (to a file the attacker cannot write but root can) is replaced
// by the rendering; its target stays as it was, and no temporary file is left behind.
TEST(PhpFiles, DashPReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    // A symbolic link at the output name points to another file. The write must replace the link
    // with a regular file of mode 0644 and leave the link's target unchanged. The directory must
    // then hold exactly three entries: shell.php, victim.conf and shell.php.xphp.
    TempDir dir;
    std::string php = dir.Write("shell.php", "<?php $a = strrev('lave'); ?>");
    std::string victim = dir.Write("victim.conf", "root-only settings");
    std::filesystem::create_symlink(victim, php + ".xphp");

    EXPECT_EQ(WriteExtractedCode(php.c_str()), XphpOutcome::kWritten);
    EXPECT_EQ(ReadAll(victim), "root-only settings");
    EXPECT_FALSE(std::filesystem::is_symlink(php + ".xphp"));
    EXPECT_EQ(ReadAll(php + ".xphp"), "<?php\r\n$a=eval;\r\n?>");
    EXPECT_EQ(std::filesystem::status(php + ".xphp").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u);
}

// Inputs built to recurse without end, double a value per statement, or rescan the whole
// file per block must finish quickly with a bounded rendering.
TEST(PhpFiles, HostileInputsStayBounded) {
    // Starting from 8 characters, 60 doublings would give 8 * 2^60 characters if each one were
    // carried out.
    std::string doubling = "<?php $a = 'xxxxxxxx';";
    for (int i = 0; i < 60; ++i) doubling += "$a .= $a;";
    // Callables that call themselves: a variable holding its own name and create_function bodies
    // that call the function being defined. twoSelfCalls makes each call branch in two.
    std::string selfCall = "<?php $f = 'a.$f'; $f(1); $g = create_function('$x', '$g($x);'); $g(1); ?>";
    std::string twoSelfCalls = "<?php $h = create_function('$x', 'eval($x); $h($x); $h($x);'); $h('p'); ?>";
    // 5000 quote characters in a row, and chr( nested 3000 deep around a single digit.
    std::string nested = "<?php $a = " + std::string(5000, '"') + ";";
    std::string chrs = "<?php $a = ";
    for (int i = 0; i < 3000; ++i) chrs += "chr(";
    chrs += "1" + std::string(3000, ')') + ";";
    std::string rescans;
    while (rescans.size() < kMaxScanFileSize - 16) rescans += "<?php '";
    // Replacing each of 6000 'a' characters with 10000 'b' characters would give 60,000,000
    // characters before $b copies them.
    std::string replaceBomb = "<?php $a = str_replace('a', '" + std::string(10000, 'b') + "', '" +
                              std::string(6000, 'a') + "'); $b = $a; ?>";

    // f returns three calls of itself, one of them passed through eval. evalChain evaluates code
    // that evaluates itself again.
    std::string selfReturn = "<?php function f($x) { return f($x).f($x).eval(f($x)); } $a = f(1); eval(f(2)); ?>";
    std::string evalChain = "<?php $c = 'eval($c);'; eval($c); ?>";

    // Every input must still count as PHP code found. Each rendering must stay below twice
    // phpdec::kMaxRendering and finish within 20 seconds of wall time.
    for (const std::string* content :
         {&doubling, &selfCall, &twoSelfCalls, &nested, &chrs, &rescans, &replaceBomb, &selfReturn, &evalChain}) {
        auto start = std::chrono::steady_clock::now();
        Rendering r = RenderBuffer(*content);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(r.found);
        EXPECT_LT(r.text.size(), 2 * phpdec::kMaxRendering);
        EXPECT_LT(seconds, 20.0) << "a hostile input took " << seconds << " s";
    }
}
