// Where the service's PostgreSQL URI comes from. The command line of every process is readable
// by every local user (/proc/PID/cmdline), so a URI holding a password is refused there: such a
// URI comes from a file only its owner can read (--db-file FILE, or db-uri in the data
// directory) or from the environment (TEVACLOUD_DB), which only the process's own user can read.
#pragma once

#include <string>
#include <string_view>

#include "options.h"

namespace tevacloud {

// The file in the data directory that names the database when no option or variable does.
inline constexpr const char* kDatabaseUriFile = "db-uri";

// A password in the user part of the URI or in its parameters.
bool UriHasPassword(std::string_view uri);

// The database of this command: --db, --db-file, $TEVACLOUD_DB, then DATA/db-uri; an empty uri
// means the SQLite file of the data directory. false with error set when a source is unusable:
// a password on the command line, a file others can read, a text that is no PostgreSQL URI.
bool ResolveDatabaseUri(const CommandLine& line, const std::string& dataDir, std::string& uri, std::string& error);

}  // namespace tevacloud
