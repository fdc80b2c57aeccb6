// Shared helpers of the deobfuscator tests: a temporary directory and rendering a content
// through every input path (buffer, file read whole and in pieces, the process-wide object).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/file_name.h"
#include "analysis/php_decoder.h"

// mkdtemp fills the XXXXXX of name in place, and on failure path_ stays empty; removal ignores
// errors through the error_code.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/teva_php_XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Returns the path whether or not the file could be opened.
    std::string Write(const std::string& name, const std::string& content) const {
        std::string p = path_ + "/" + name;
        FILE* f = fopen(p.c_str(), "wb");
        if (f) {
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Rendering {
    bool found = false;
    std::string text;
};

// The copy carries 64 zero bytes after the content while only content.size() is passed, so bytes
// just past the given length are zeros.
inline Rendering RenderBuffer(const std::string& content) {
    std::vector<char> buf(content.begin(), content.end());
    buf.resize(content.size() + 64, '\0');
    CXString out;
    Rendering r;
    r.found = ExtractCodeFromBuffer(buf.data(), content.size(), out);
    r.text = out;
    return r;
}

// Every path must agree; the buffer path's result is returned.
inline Rendering RenderEveryWay(const std::string& content) {
    Rendering whole = RenderBuffer(content);
    TempDir dir;
    std::string path = dir.Write("page.php", content);
    // One buffer of content.size() + 65 bytes serves every piece size; sizes 1 and 7 hand the file
    // over in small uneven steps, and each run must match the buffer path.
    std::vector<char> buf(content.size() + 64 + 1);
    for (size_t piece : {1, 7, 4096}) {
        CXString out;
        bool found = ExtractCodeFromFile(path.c_str(), buf.data(), buf.size(), out, piece);
        EXPECT_EQ(found, whole.found) << "piece " << piece;
        EXPECT_EQ(std::string(out), whole.text) << "piece " << piece;
    }
    CXString out;
    // The process-wide path gets no buffer or piece size from the test and must still give the
    // same result.
    EXPECT_EQ(fileoperator.ExtractCode(path.c_str(), out), whole.found) << "fileoperator";
    EXPECT_EQ(std::string(out), whole.text) << "fileoperator";
    return whole;
}
