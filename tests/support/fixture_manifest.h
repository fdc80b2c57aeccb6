// The fixture manifest: every malicious and clean fixture with the verdict the fast pass must
// give it (a YARA type, "0" for suspicious, "deep" or "clean"). A line that is not one path, a tab
// and a known verdict, or a path listed twice, stops the tests that read it: a manifest left with
// merge debris must not quietly drop its cases.
#pragma once

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct FixtureCase {
    std::string path;      // relative to the fixtures folder
    std::string expected;  // "6", "5", ..., "0", "deep" or "clean"
};

inline bool IsKnownVerdict(const std::string& v) {
    return v == "clean" || v == "deep" || (v.size() == 1 && v[0] >= '0' && v[0] <= '6');
}

inline std::vector<FixtureCase> ReadFixtureManifest(const std::string& manifestPath) {
    std::vector<FixtureCase> cases;
    std::set<std::string> seen;
    std::ifstream in(manifestPath);
    if (!in) throw std::runtime_error("cannot read " + manifestPath);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        FixtureCase c;
        if (tab != std::string::npos) c = {line.substr(0, tab), line.substr(tab + 1)};
        if (tab == 0 || tab == std::string::npos || !IsKnownVerdict(c.expected))
            throw std::runtime_error(manifestPath + ":" + std::to_string(number) + ": not a fixture line: " + line);
        if (!seen.insert(c.path).second)
            throw std::runtime_error(manifestPath + ":" + std::to_string(number) + ": listed twice: " + c.path);
        cases.push_back(std::move(c));
    }
    return cases;
}
