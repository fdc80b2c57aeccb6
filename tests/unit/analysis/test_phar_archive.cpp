// PHP archives built by the real interpreter: every entry comes back decompressed, whatever its
// compression, and damaged archives give nothing rather than garbage.
#include <gtest/gtest.h>

#include <string>

#include "analysis/phar_archive.h"
#include "support/phar_builder.h"
#include "support/test_tempdir.h"

TEST(PharArchive, CompressedEntriesComeBackAsWritten) {
    TempDir dir;
    const std::string shell = "<?php eval($_POST[\"k\"]);";
    std::string phar = BuildPharArchive(dir.path(), shell);
    ASSERT_FALSE(phar.empty()) << "php-cli could not build the archive";
    EXPECT_EQ(phar.find("eval("), std::string::npos);  // the shell is stored compressed
    EXPECT_TRUE(HasCompressedPharEntry(phar));

    std::vector<PharEntry> entries = ReadPharEntries(phar);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "index.php");
    EXPECT_EQ(entries[0].content, "<?php echo 1;");
    EXPECT_EQ(entries[1].name, "lib/run.php");
    EXPECT_EQ(entries[1].content, shell);
    EXPECT_EQ(entries[2].content, shell);
}

TEST(PharArchive, DamagedOrForeignDataGivesNoEntries) {
    TempDir dir;
    std::string phar = BuildPharArchive(dir.path(), "<?php echo 2;");
    ASSERT_FALSE(phar.empty());
    size_t halt = phar.find("__HALT_COMPILER();");
    ASSERT_NE(halt, std::string::npos);
    // cut inside the manifest, a manifest claiming more bytes than the file has, no manifest
    EXPECT_TRUE(ReadPharEntries(phar.substr(0, halt + 40)).empty());
    std::string inflated = phar;
    size_t lengthAt = phar.find("\r\n", halt) + 2;
    inflated[lengthAt + 3] = '\x7f';
    EXPECT_TRUE(ReadPharEntries(inflated).empty());
    EXPECT_TRUE(ReadPharEntries("<?php __halt_compiler(); plain data after the end").empty());
    EXPECT_FALSE(HasCompressedPharEntry("<?php echo 'no archive';"));
}
