// tevacloud: the cloud service the scanners talk to, and the operator's commands over its
// data directory. main parses the command line and dispatches to one function per command.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "client_address.h"
#include "commands.h"
#include "database_uri.h"
#include "options.h"
#include "server.h"
#include "sql_connection.h"

using namespace tevacloud;

namespace {

// Entry point for the service and the operator's commands. main sets a private umask and
// initialises libsodium, then parses the command line. Dispatch requires --data and resolves the
// database location before picking exactly one command, by name and argument count. Serve checks
// each serve option against its range and fills ServeOptions, leaving the defaults for options not
// given, before starting the server. Usage mistakes exit with 2.
const char* const kUsage =
    "usage: tevacloud COMMAND --data DIR [--db-file FILE | --db postgresql://...] [...]\n"
    "  init                              create the data directory, key pair and access token;\n"
    "                                    prints the UpdateKey= and AccessToken= lines for pmx.conf\n"
    "  serve [--listen HOST:PORT]        answer the scanners (default 127.0.0.1:8080; port 0 picks one)\n"
    "        [--upload-path PATH]        the scanners' ServerAddr when it is not /index/uploadfile/tid\n"
    "        [--workers N]               analysis threads (default 2; 0 only queues the tasks)\n"
    "        [--task-lease SECONDS]      how long a node's claim on a task outlives its silence (60)\n"
    "        [--trusted-proxy ADDRESS]   the reverse proxy in front: its X-Forwarded-For names the client\n"
    "        [--overdue-hours HOURS]     a machine without a complete scan for longer is overdue (48)\n"
    "        [--max-per-address N]       open connections one client address may hold (256)\n"
    "        [--head-seconds N]          time for a request head to arrive whole (10)\n"
    "  mark HASH malicious|clean         the operator's verdict on a content hash\n"
    "  publish-rules FILE                sign and publish a compiled rule file as static.dat\n"
    "  publish-hashlist                  write, sign and publish vul.dat/vul.zip from the marks\n"
    "  set-profile FILE                  publish the online profile quorvel_online.conf\n"
    "  stats                             counts of machines, scans, findings, samples and verdicts\n"
    "  set-password                      the console's operator password, read from standard input;\n"
    "                                    every console session ends\n"
    "  set-notify [--webhook URL] [--mail ADDRESSES] [--sendmail PATH] [--every SECONDS]\n"
    "                                    send new findings in batches (every 60 s) to a webhook and by\n"
    "                                    mail; an empty URL or address list turns that way off\n"
    "The database: --db URI (no password: the command line is visible to every local user), else\n"
    "--db-file FILE (the URI, in a file readable by this user alone), else $TEVACLOUD_DB, else the\n"
    "URI in DIR/db-uri (mode 0600) when it exists, else cloud.db in DIR. Nodes that share a\n"
    "PostgreSQL database serve one fleet together, each with a copy of DIR's keys and token.\n";

// Every usage error prints the message, then the full usage text, and returns exit status 2.
int Usage(const std::string& error) {
    if (!error.empty()) fprintf(stderr, "tevacloud: %s\n", error.c_str());
    fputs(kUsage, stderr);
    return 2;
}

// atoi alone would accept "12abc" as 12 and "abc" as 0. This check rejects signs, blanks and any
// other non-digit, and it rejects the empty text.
bool IsNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The path must start with "/", must not end with "/", and may hold only letters, digits and
// "/_-.", so "/" alone is refused. "/index/uploadfile/tid" passes.
bool ValidUploadPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    for (char c : path)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '-' || c == '.'))
            return false;
    return true;
}

// Each option overrides its ServeOptions default only when present. Any invalid value stops here
// with status 2, before RunServer opens anything.
int Serve(const CommandLine& line, const ServiceLocation& at) {
    ServeOptions options;
    options.dataDir = at.dataDir;
    options.database = at.database;
    if (line.options.count("--listen") &&
        !ParseListenAddress(line.options.at("--listen"), options.host, options.port))
        return Usage("--listen takes HOST:PORT");
    if (line.options.count("--upload-path")) {
        options.uploadPrefix = line.options.at("--upload-path");
        if (!ValidUploadPath(options.uploadPrefix)) return Usage("--upload-path takes a path like /index/uploadfile/tid");
    }
    if (line.options.count("--workers")) {
        int workers = atoi(line.options.at("--workers").c_str());
        // IsNumber is what rejects "-1" or "x": atoi would turn "x" into 0, which lies within the
        // range. 0 workers is allowed and only queues the tasks.
        if (workers < 0 || workers > 32 || !IsNumber(line.options.at("--workers")))
            return Usage("--workers takes 0 to 32");
        options.analysisWorkers = static_cast<unsigned>(workers);
    }
    if (line.options.count("--task-lease")) {
        const std::string& text = line.options.at("--task-lease");
        int seconds = atoi(text.c_str());
        if (!IsNumber(text) || seconds < 1 || seconds > 86400) return Usage("--task-lease takes 1 to 86400 seconds");
        options.taskLeaseSeconds = seconds;
    }
    if (line.options.count("--overdue-hours")) {
        const std::string& text = line.options.at("--overdue-hours");
        int hours = atoi(text.c_str());
        // 24 * 365 is 8760 hours, one year, which matches the message.
        if (!IsNumber(text) || hours < 1 || hours > 24 * 365) return Usage("--overdue-hours takes 1 to 8760 hours");
        options.overdueHours = hours;
    }
    if (line.options.count("--trusted-proxy")) {
        options.trustedProxy = line.options.at("--trusted-proxy");
        // The proxy must be a literal address that IsIpAddress accepts, not a host name.
        if (!IsIpAddress(options.trustedProxy)) return Usage("--trusted-proxy takes the proxy's IP address");
    }
    if (line.options.count("--max-per-address")) {
        const std::string& text = line.options.at("--max-per-address");
        int most = atoi(text.c_str());
        // Bounds the number of connections per client address from 1 to 65536.
        if (!IsNumber(text) || most < 1 || most > 65536) return Usage("--max-per-address takes 1 to 65536");
        options.maxConnectionsPerAddress = static_cast<unsigned>(most);
    }
    if (line.options.count("--head-seconds")) {
        const std::string& text = line.options.at("--head-seconds");
        int seconds = atoi(text.c_str());
        if (!IsNumber(text) || seconds < 1 || seconds > 600) return Usage("--head-seconds takes 1 to 600");
        options.headSeconds = static_cast<unsigned>(seconds);
    }
    return RunServer(options);
}

// --data is required by every command, including init. The database location is resolved before
// the command is matched, so a bad database option fails every command with status 2.
int Dispatch(const CommandLine& line) {
    auto found = line.options.find("--data");
    if (found == line.options.end()) return Usage("--data DIR is required");
    // The database field starts empty and is filled by ResolveDatabaseUri.
    ServiceLocation at{found->second, std::string()};
    std::string error;
    if (!ResolveDatabaseUri(line, at.dataDir, at.database, error)) {
        fprintf(stderr, "tevacloud: %s\n", error.c_str());
        return 2;
    }
    const std::vector<std::string>& args = line.arguments;
    if (line.command == "init" && args.empty()) return CommandInit(at);
    if (line.command == "serve" && args.empty()) return Serve(line, at);
    // The command and the exact number of arguments must both match. "mark HASH" without a verdict
    // falls through to the usage error.
    if (line.command == "mark" && args.size() == 2) return CommandMark(at, args[0], args[1]);
    if (line.command == "publish-rules" && args.size() == 1) return CommandPublishRules(at, args[0]);
    if (line.command == "publish-hashlist" && args.empty()) return CommandPublishHashList(at);
    if (line.command == "set-profile" && args.size() == 1) return CommandSetProfile(at, args[0]);
    if (line.command == "stats" && args.empty()) return CommandStats(at);
    if (line.command == "set-password" && args.empty()) return CommandSetPassword(at);
    if (line.command == "set-notify" && args.empty()) return CommandSetNotify(at, line.options);
    return Usage("unknown command or wrong arguments");
}

}  // namespace

// umask(077) comes before anything creates files, so every file and directory the process makes is
// private to its user.
int main(int argc, char** argv) {
    // The database, samples and archives are private to the operator.
    umask(077);
    // libsodium must be ready before any key or signature work. Failing here exits with 1, which
    // is distinct from the usage status 2.
    if (sodium_init() < 0) {
        fputs("tevacloud: the crypto library cannot be initialised\n", stderr);
        return 1;
    }
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, line, error)) return Usage(error);
    return Dispatch(line);
}
