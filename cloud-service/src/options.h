// The command line of tevacloud: a command word, its options and its positional arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tevacloud {

struct CommandLine {
    std::string command;
    std::map<std::string, std::string> options;  // "--data" -> DIR
    std::vector<std::string> arguments;
};

// false (and a reason) for an option without its value or an unknown option.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error);

// "HOST:PORT", "[V6]:PORT" or "PORT" alone.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace tevacloud
