// Running the built scanner from a program directory of its own, and reading what it listed
// and stored.
#pragma once

#include <string>
#include <vector>

namespace webserver_test {

struct ScanRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error, colour sequences removed
};

// A copy of the built program in its own directory, so its database is this test's alone.
class ProgramDir {
public:
    explicit ProgramDir(const std::string& dir);
    const std::string& Path() const { return m_dir; }
    bool Ready() const { return m_ready; }
    // Runs the program with args in directory cwd; gives up (and kills it) after timeoutMs.
    ScanRun Run(const std::vector<std::string>& args, const std::string& cwd, int timeoutMs = 60000) const;
    // The host column of the HostList table of the program's database, in row order.
    std::vector<std::string> HostListRows() const;

private:
    std::string m_dir;
    bool m_ready = false;
};

struct Listing {
    std::vector<std::string> roots;  // "checking(...)" lines
    std::vector<bool> rootOk;
    std::vector<std::string> hosts;  // "host(...)" lines
    // "root(...) from <server>, <file>:<line>" lines: each root with where it was learnt.
    std::vector<std::pair<std::string, std::string>> origins;
};
Listing ParseListing(const std::string& output);

// The listed roots that lie in dir (servers this test did not start may add others), with
// their origins as "<root> <- <server>, <file>:<line>", sorted.
std::vector<std::string> RootsWithOriginsIn(const Listing& listing, const std::string& dir);

std::string ReadText(const std::string& path);

std::string StripColour(const std::string& text);

}  // namespace webserver_test
