// Command-line parsing for tevacloud.
#include "options.h"

#include <cstdlib>
#include <set>

namespace tevacloud {

// Every option in kValued takes the following word as its value, even one that itself starts with
// "--". A repeated option keeps its last value because options is a map. Any word not starting
// with "--" is positional. For example, "tevacloud serve --data /d x" gives command "serve",
// options {"--data": "/d"} and arguments {"x"}.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
    static const std::set<std::string> kValued = {"--data", "--db", "--db-file", "--listen", "--upload-path", "--workers", "--task-lease",
                                                 "--max-per-address", "--head-seconds", "--trusted-proxy", "--overdue-hours",
                                                 "--webhook", "--mail", "--sendmail", "--every"};
    if (argc < 2) {
        error = "no command";
        return false;
    }
    line.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0) {
            line.arguments.push_back(word);
            continue;
        }
        if (!kValued.count(word)) {
            error = "unknown option " + word;
            return false;
        }
        if (i + 1 >= argc) {
            error = word + " needs a value";
            return false;
        }
        line.options[word] = argv[++i];
    }
    return true;
}

// The split is at the last colon, so "[::1]:8080" yields host "[::1]", stripped to "::1", and port
// 8080. With no colon only the port is parsed, and host keeps whatever the caller put there. An
// empty host such as ":80" fails, and so does a port outside 0..65535 or with trailing characters.
bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    size_t colon = text.rfind(':');
    std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) return false;
    }
    char* end = nullptr;
    long value = strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace tevacloud
