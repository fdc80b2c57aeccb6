// The fixture manifest: every malicious and clean fixture with the verdict the fast pass must
// give it (a YARA type, "0" for suspicious, or "clean").
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct FixtureCase {
    std::string path;      // relative to the fixtures folder
    std::string expected;  // "6", "5", ..., "0" or "clean"
};

inline std::vector<FixtureCase> ReadFixtureManifest(const std::string& manifestPath) {
    std::vector<FixtureCase> cases;
    std::ifstream in(manifestPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        cases.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return cases;
}
