// `tevacloud serve`: the HTTP server over the data directory.
#pragma once

#include <cstdint>
#include <string>

namespace tevacloud {

struct ServeOptions {
    std::string dataDir;
    std::string database;  // --db; empty for the data directory's SQLite file
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port; the bound one is printed
    std::string uploadPrefix = "/index/uploadfile/tid";
    std::string trustedProxy;  // the reverse proxy's address, whose X-Forwarded-For is believed
    int64_t overdueHours = 48;  // a machine without a complete scan for longer is overdue
    unsigned analysisWorkers = 2;
    int64_t taskLeaseSeconds = 60;
    unsigned requestThreads = 64;      // request threads kept while the server runs
    unsigned maxRequestThreads = 2048;  // at most this many at once (one per open connection)
    unsigned maxConnectionsPerAddress = 256;  // open connections of one client address
    unsigned headSeconds = 10;               // time for a request head to arrive whole
};

// Runs until SIGINT or SIGTERM; the process exit status.
int RunServer(const ServeOptions& options);

}  // namespace tevacloud
