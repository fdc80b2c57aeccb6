// Small helpers for the scan tests: a temporary directory tree that removes itself, and
// writing files into it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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
