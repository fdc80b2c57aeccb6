// Small helpers for the scan tests: a temporary directory tree that removes itself, writing
// files into it, and compiling a test's own rule text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <yara.h>

class ScanTempTree {
public:
    ScanTempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "teva-scan-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
    }
    ~ScanTempTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    ScanTempTree(const ScanTempTree&) = delete;
    ScanTempTree& operator=(const ScanTempTree&) = delete;

    const std::string& root() const { return m_root; }
    std::string path(const std::string& rel) const { return m_root + "/" + rel; }

    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    std::string write(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream out(path(rel), std::ios::binary);
        out << content;
        return path(rel);
    }
    void symlink(const std::string& target, const std::string& rel) const {
        std::filesystem::create_symlink(target, path(rel));
    }

private:
    std::string m_root;
};

// Compiles a test's rule text with libyara; a rule the compiler refuses fails the test.
inline void CompileTestRules(const char* text, YR_RULES** rules) {
    YR_COMPILER* compiler = nullptr;
    ASSERT_EQ(yr_compiler_create(&compiler), ERROR_SUCCESS);
    int errors = yr_compiler_add_string(compiler, text, nullptr);
    if (errors == 0) {
        EXPECT_EQ(yr_compiler_get_rules(compiler, rules), ERROR_SUCCESS);
    }
    yr_compiler_destroy(compiler);
    ASSERT_EQ(errors, 0);
}
