// The openings PHP accepts besides "<?php", spelled out so the deobfuscator reads their code.
#include <gtest/gtest.h>

#include "analysis/php_open_tags.h"

TEST(PhpOpenTags, ShortAndScriptOpeningsAreSpelledLong) {
    struct Case {
        const char* text;
        const char* spelled;  // nullptr: nothing to change
    };
    const Case cases[] = {
        {"<? eval($_POST['a']); ?>", "<?php  eval($_POST['a']); ?>"},
        {"<html><?=$title?></html>", "<html><?php echo $title?></html>"},
        {"<script language=\"php\">fputs($f, $d);</script> tail", "<?php fputs($f, $d);?> tail"},
        {"<SCRIPT Language = 'PHP'>echo 1;</Script>", "<?php echo 1;?>"},
        // code already opened long, an XML declaration, a browser script, a "<?" inside code
        {"<?php echo '<?'; ?>", nullptr},
        {"<?xml version=\"1.0\"?><a/>", nullptr},
        {"<script type=\"text/javascript\">var a = 1 < 2;</script>", nullptr},
        {"<?php $a = 1; ?><? $b = '<? x'; ?>", "<?php $a = 1; ?><?php  $b = '<? x'; ?>"},
        // an unclosed block runs to the end
        {"<? system($c);", "<?php  system($c);"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = SpellPhpOpenTagsLong(c.text);
        if (!c.spelled) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.spelled) << c.text;
    }
}
