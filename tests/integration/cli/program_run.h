// Runs the built tevascan (or a copy of it in a program directory of the test's own) and
// collects its standard output and error byte for byte and its exit status.
#pragma once

#include <string>
#include <vector>

namespace cli_test {

struct ProgramRun {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string out;     // standard output, unchanged
    std::string err;     // standard error, unchanged
    double seconds = 0;  // wall-clock time of the run
};

// Runs program with args, standard input from /dev/null; killed after timeoutMs.
ProgramRun Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 30000);

// The program as built.
std::string BuiltProgram();

// A copy of the built program in dir (its program directory holds nothing else).
std::string CopyProgramTo(const std::string& dir);

}  // namespace cli_test
