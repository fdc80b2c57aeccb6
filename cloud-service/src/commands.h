// The operator's commands besides `serve`; each returns the process exit status.
#pragma once

#include <map>
#include <string>

namespace tevacloud {

// Where a command works: the data directory (keys, token, local copies) and the database.
struct ServiceLocation {
    std::string dataDir;
    std::string database;  // --db; empty for the data directory's SQLite file
};

int CommandInit(const ServiceLocation& at);
int CommandMark(const ServiceLocation& at, const std::string& hash, const std::string& verdict);
int CommandPublishRules(const ServiceLocation& at, const std::string& ruleFile);
int CommandPublishHashList(const ServiceLocation& at);
int CommandSetProfile(const ServiceLocation& at, const std::string& profileFile);
int CommandStats(const ServiceLocation& at);
// Reads the console password from standard input (without echo on a terminal).
int CommandSetPassword(const ServiceLocation& at);
// Changes the notification settings given (webhook, mail, sendmail, every; an empty webhook or
// mail turns that way off) and prints them all.
int CommandSetNotify(const ServiceLocation& at, const std::map<std::string, std::string>& options);

}  // namespace tevacloud
