// Pattern tables kept as data: a match inside their quoted items is no code; the same patterns
// in a text that runs what it builds, or in a short list, count as code.
#include <gtest/gtest.h>

#include <string>

#include "analysis/php_signature_list.h"

namespace {

const std::string kTable =
    "<?php\n$sigs = array(\n"
    "    'eval($_POST[', 'assert($_REQUEST[', 'system($_GET[', 'passthru($_REQUEST[',\n"
    "    'shell_exec($_POST[', 'preg_replace(\"/.*/e\", $_POST', 'create_function(\\'\\', $_REQUEST',\n"
    "    'move_uploaded_file($_FILES',\n);\n"
    "function scan($path, $sigs) { foreach ($sigs as $s) if (strpos(file_get_contents($path), $s) !== false) return true; }\n";

size_t At(const std::string& text, const std::string& piece) { return text.find(piece); }

}  // namespace

TEST(PhpSignatureLists, MatchesInsideAPatternTableAreData) {
    PhpSignatureLists lists(kTable);
    size_t eval = At(kTable, "eval($_POST[");
    EXPECT_TRUE(lists.Holds(eval, eval + 12));
    // a match running from one item over the next ones stays within the list
    size_t system = At(kTable, "system($_GET[");
    EXPECT_TRUE(lists.Holds(eval, system + 13));
    // code after the list is code
    size_t call = At(kTable, "file_get_contents($path)");
    EXPECT_FALSE(lists.Holds(call, call + 24));
}

TEST(PhpSignatureLists, TextsThatRunWhatTheyBuildOrShortListsHoldNone) {
    const std::string cases[] = {
        kTable + "eval($sigs[0]);\n",
        kTable + "$f = $sigs[2]; $f($_GET['c']);\n",
        kTable + "echo `$sigs[1]`;\n",
        kTable + "system($sigs[2] . 'id');\n",
        kTable + "$sigs[0]($_POST['x']);\n",
        "<?php $sigs = array('eval($_POST[', 'system($_GET[', 'assert($_REQUEST[');\n",
        "<?php $sigs = array('eval($_POST[', 'system($_GET[', $x, 'a', 'b', 'c', 'd', 'e', 'f');\n",
    };
    for (const std::string& text : cases) {
        PhpSignatureLists lists(text);
        size_t eval = At(text, "eval($_POST[");
        EXPECT_FALSE(lists.Holds(eval, eval + 12)) << text;
    }
}
