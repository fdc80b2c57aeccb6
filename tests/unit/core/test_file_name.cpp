// The content hash with its page kinds, the size limit, and the file utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "analysis/file_name.h"
#include "analysis/md5.h"
#include "unit/core/file_util.h"
#include "support/test_tempdir.h"

namespace {

class FileNameTest : public ::testing::Test {
protected:
    // Writes the bytes to a file of that name in the test's temporary directory and returns its
    // path; reusing a name replaces the earlier content.
    std::string Make(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
    // Always writes to the same name "k", so each call replaces the file the previous call made;
    // only the kind GetFileHash returns is kept, and the hash is dropped.
    int Kind(const std::string& bytes, bool gettype = true) {
        CXString hash;
        return fileoperator.GetFileHash(Make("k", bytes).c_str(), hash, gettype);
    }
    TempDir dir;
};

}  // namespace

TEST_F(FileNameTest, HashesAgreeWithTheRfc1321Vectors) {
    struct {
        const char* text;
        const char* digest;
    } cases[] = {{"a", "0cc175b9c0f1b6a831c399e269772661"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                 {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"}};
    // Each text is hashed two ways, by GetFileHash with the kind check off and by GetBigFileHash,
    // and both must give the same lowercase hex digest.
    for (const auto& c : cases) {
        CXString hash, big;
        std::string path = Make("v", c.text);
        // With the kind check off, the result is FILEHASH_PLAIN whatever the content.
        EXPECT_EQ(fileoperator.GetFileHash(path.c_str(), hash, false), FILEHASH_PLAIN);
        EXPECT_EQ(hash, c.digest);
        // GetBigFileHash reports success as 1.
        EXPECT_EQ(fileoperator.GetBigFileHash(path.c_str(), big), 1);
        EXPECT_EQ(big, c.digest);
    }
}

TEST_F(FileNameTest, SizeLimitIsExactlyOneMebibyte) {
    // 1048575 bytes is one byte under 1 MiB, the largest content GetFileHash still hashes.
    std::string largest(1048575, 'x');
    // Prefilled so the test can see the output being overwritten, here with the digest and below
    // with an empty string.
    CXString hash = "stale";
    std::string path = Make("largest", largest);
    EXPECT_EQ(fileoperator.GetFileHash(path.c_str(), hash, true), FILEHASH_PLAIN);
    EXPECT_EQ(hash, md5(largest));

    // One more byte makes 1048576, which GetFileHash refuses with FILEHASH_NONE and an emptied
    // hash.
    path = Make("toolarge", largest + "x");
    hash = "stale";
    EXPECT_EQ(fileoperator.GetFileHash(path.c_str(), hash, true), FILEHASH_NONE);
    EXPECT_EQ(hash, "");
    CXString big;
    EXPECT_EQ(fileoperator.GetBigFileHash(path.c_str(), big), 1);  // no upper limit there
    EXPECT_EQ(big, md5(largest + "x"));
    // The true length is reported, even above the hashing limit.
    EXPECT_EQ(fileoperator.GetFileLength(path.c_str()), 1048576u);
}

TEST_F(FileNameTest, UnhashableFiles) {
    CXString hash = "stale";
    // An empty file, a missing path and a directory all give FILEHASH_NONE; the first call already
    // empties the stale hash.
    EXPECT_EQ(fileoperator.GetFileHash(Make("empty", "").c_str(), hash, true), FILEHASH_NONE);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(fileoperator.GetFileHash(dir.file("missing").c_str(), hash, true), FILEHASH_NONE);
    EXPECT_EQ(fileoperator.GetFileHash(dir.path().c_str(), hash, true), FILEHASH_NONE);
    // GetBigFileHash reports failure as 0, and GetFileLength gives 0 for a directory.
    EXPECT_EQ(fileoperator.GetBigFileHash(dir.file("missing").c_str(), hash), 0);
    EXPECT_EQ(fileoperator.GetFileLength(dir.path().c_str()), 0u);
}

// The cases show that the bytes are scanned raw, so zero bytes do not end the scan; the PHP tag
// needs the full "<?php" in any letter case; an encoded ASP page is recognised only from the
// language value of a "<%@" directive or a script tag, whatever other attributes stand around it,
// and the same text inside page code does not count.
TEST_F(FileNameTest, PageKinds) {
    using namespace std::string_literals;
    struct {
        std::string bytes;
        int kind;
    } cases[] = {
        {"<?php echo 1; ?>", FILEHASH_PHP},
        {"\0\0GIF\0<?php eval($x);"s, FILEHASH_PHP},  // zero bytes before the tag
        {"<?PHP echo 1;", FILEHASH_PHP},  // PHP reads its tag in any letter case
        {"<? echo 1;", FILEHASH_PLAIN},
        {"<%@ language=vbscript.encode %>\n<%#@~^AAA==^#~@%>", FILEHASH_ENC_ASP},
        {"<%@LANGUAGE=\"VBScript.Encode\"%>", FILEHASH_ENC_ASP},
        {"\0<%@ Language = \"VBScript#Encode\" %>"s, FILEHASH_ENC_ASP},  // any character before Encode
        {"<%@LANGUAGE=\"VBScript.Encode\" CODEPAGE=\"936\"%>", FILEHASH_ENC_ASP},
        {"<%@ CODEPAGE=65001 LANGUAGE=VBScript.Encode %>", FILEHASH_ENC_ASP},
        {"<%@ Language=JScript.Encode %>", FILEHASH_ENC_ASP},
        {"<script language=\"VBScript.Encode\" runat=\"server\">#@~^", FILEHASH_ENC_ASP},
        {"<%@ LANGUAGE=\"VBScript\" %>", FILEHASH_PLAIN},
        {"<%@ LANGUAGE=\"VBScript\" %><% x = \"Language=VBScript.Encode\" %>", FILEHASH_PLAIN},
        {"<%@ LANGUAGE=\"VBScript.Encoder\" %>", FILEHASH_PLAIN},
        {"<%@ LANGUAGE=\"VBScript.Encode\" %><?php", FILEHASH_PHP},  // the PHP test comes first
        {"plain text", FILEHASH_PLAIN},
    };
    // Streaming the bytes into the failure message shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(Kind(c.bytes), c.kind) << c.bytes;
    // With the kind check off, even a PHP page is reported as FILEHASH_PLAIN.
    EXPECT_EQ(Kind("<?php echo 1;", false), FILEHASH_PLAIN);
}

// A fourth argument of false skips the digest for content found to be plain, while other kinds
// still get theirs; with the kind check off the digest is always given.
TEST_F(FileNameTest, PlainFilesCanBeClassifiedWithoutTheirHash) {
    CXString hash = "stale";
    EXPECT_EQ(fileoperator.GetFileHash(Make("plain.txt", "plain text").c_str(), hash, true, false), FILEHASH_PLAIN);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(fileoperator.GetFileHash(Make("page.php", "<?php echo 1;").c_str(), hash, true, false), FILEHASH_PHP);
    EXPECT_EQ(hash, md5(std::string("<?php echo 1;")));
    EXPECT_EQ(fileoperator.GetFileHash(Make("plain2.txt", "plain text").c_str(), hash, false, false), FILEHASH_PLAIN);
    EXPECT_EQ(hash, md5(std::string("plain text")));  // without the kind there is only the hash
}

// Two files with the same bytes but different names and permissions hash alike, while one added
// space changes the digest.
TEST_F(FileNameTest, HashDependsOnlyOnTheBytes) {
    std::string a = Make("a.php", "<?php echo 1;\n");
    std::string b = Make("other-name.txt", "<?php echo 1;\n");
    // Read-only for the owner, which still leaves the file readable for hashing.
    chmod(b.c_str(), 0400);
    std::string c = Make("c.php", "<?php echo 1; \n");
    CXString ha, hb, hc;
    fileoperator.GetFileHash(a.c_str(), ha, true);
    fileoperator.GetFileHash(b.c_str(), hb, true);
    fileoperator.GetFileHash(c.c_str(), hc, true);
    EXPECT_EQ(ha, hb);
    EXPECT_NE(ha, hc);
}

TEST_F(FileNameTest, ThreadsHashConcurrentlyWithTheSameResults) {
    std::vector<std::string> paths;
    std::vector<CXString> expected;
    for (int i = 0; i < 8; ++i) {
        // Sizes run from 1000 up to 1000 + 7 * 77777 = 545439 bytes, all under the 1 MiB limit,
        // and each file is filled with a different letter.
        std::string bytes(1000 + i * 77777, static_cast<char>('a' + i));
        paths.push_back(Make("t" + std::to_string(i), bytes));
        expected.push_back(md5(bytes));
    }
    // One mismatch counter per thread, so no two threads write the same element.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread hashes all eight files twenty times, 160 hashes per thread and 640 in
            // all, each one checked against the digest computed beforehand.
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < paths.size(); ++i) {
                    CXString hash;
                    fileoperator.GetFileHash(paths[i].c_str(), hash, true);
                    // The comparison adds 1 for a wrong digest and 0 otherwise.
                    wrong[t] += hash != expected[i];
                }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(FileNameTest, CopyFileNeverOverwritesWithFailIfExists) {
    std::string src = Make("src", std::string(5000, 's'));
    std::string dst = Make("dst", "keep me");
    // With a third argument of 1, an existing destination makes the copy fail with 0 and leaves
    // both files unchanged; with 0, the destination is overwritten.
    EXPECT_EQ(CFileName::CopyFile(src.c_str(), dst.c_str(), 1), 0);
    EXPECT_EQ(ReadFile(dst), "keep me");
    EXPECT_EQ(ReadFile(src), std::string(5000, 's'));
    EXPECT_EQ(CFileName::CopyFile(src.c_str(), dst.c_str(), 0), 1);
    EXPECT_EQ(ReadFile(dst), std::string(5000, 's'));
    // A destination that does not exist yet is written even with the flag set.
    EXPECT_EQ(CFileName::CopyFile(src.c_str(), dir.file("new").c_str(), 1), 1);
    EXPECT_EQ(ReadFile(dir.file("new")), std::string(5000, 's'));
    // A missing source, or a destination inside a missing directory, fails with 0.
    EXPECT_EQ(CFileName::CopyFile(dir.file("missing").c_str(), dir.file("new2").c_str(), 0), 0);
    EXPECT_EQ(CFileName::CopyFile(src.c_str(), dir.file("no/such/dir").c_str(), 0), 0);
}

TEST_F(FileNameTest, DirectoriesExistenceAndDeletion) {
    std::string sub = dir.file("sub");
    EXPECT_EQ(CFileName::PathFileExist(sub.c_str()), 0);
    // CreateDirectory gives 1 only when it makes the directory; an existing directory or a missing
    // parent gives 0.
    EXPECT_EQ(CFileName::CreateDirectory(sub.c_str()), 1);
    EXPECT_EQ(CFileName::CreateDirectory(sub.c_str()), 0);
    EXPECT_EQ(CFileName::CreateDirectory(dir.file("a/b").c_str()), 0);  // one level only
    EXPECT_EQ(CFileName::PathFileExist(sub.c_str()), 1);
    std::string f = Make("sub/f", "x");
    // CheckAttrForDelete leaves the file's content as it was.
    fileoperator.CheckAttrForDelete(f.c_str());
    EXPECT_EQ(ReadFile(f), "x");
    // DeleteFile removes files and empty directories and returns 1; a directory with content, or a
    // path already gone, gives 0.
    EXPECT_EQ(CFileName::DeleteFile(sub.c_str()), 0);  // not empty
    EXPECT_EQ(CFileName::DeleteFile(f.c_str()), 1);
    EXPECT_EQ(CFileName::DeleteFile(sub.c_str()), 1);
    EXPECT_EQ(CFileName::DeleteFile(sub.c_str()), 0);
}

TEST(FileNameStatic, GetFilePath) {
    // GetFilePath cuts at the last slash, so a name without a slash and a file directly under the
    // root both give an empty string.
    EXPECT_EQ(CFileName::GetFilePath("/var/www/html/index.php"), "/var/www/html");
    EXPECT_EQ(CFileName::GetFilePath("index.php"), "");
    EXPECT_EQ(CFileName::GetFilePath("/index.php"), "");
}

TEST(FileNameStatic, Memstr) {
    const char data[] = {'a', '\0', 'b', 'c', 'd'};
    // memstr compares bytes over the given length, so the zero byte at index 1 does not stop the
    // search, and a match ending on the last byte counts.
    EXPECT_EQ(memstr(data, 5, "bcd"), data + 2);  // at the very end, behind a zero byte
    EXPECT_EQ(memstr(data, 5, "cde"), nullptr);
    EXPECT_EQ(memstr(data, 2, "abc"), nullptr);   // pattern longer than the range
    EXPECT_EQ(memstr(data + 2, 3, "bcd"), data + 2);
    EXPECT_EQ(memstr(data + 2, 2, "bcd"), nullptr);
    // A zero or negative length, an empty pattern and a null range all give nullptr.
    EXPECT_EQ(memstr(data, 0, "a"), nullptr);
    EXPECT_EQ(memstr(data, -1, "a"), nullptr);
    EXPECT_EQ(memstr(data, 5, ""), nullptr);
    EXPECT_EQ(memstr(nullptr, 5, "a"), nullptr);
}
