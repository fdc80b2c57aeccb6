// The operator's commands besides `serve`; each returns the process exit status.
#pragma once

#include <string>

namespace tevacloud {

int CommandInit(const std::string& dataDir);
int CommandMark(const std::string& dataDir, const std::string& hash, const std::string& verdict);
int CommandPublishRules(const std::string& dataDir, const std::string& ruleFile);
int CommandPublishHashList(const std::string& dataDir);
int CommandSetProfile(const std::string& dataDir, const std::string& profileFile);
int CommandStats(const std::string& dataDir);

}  // namespace tevacloud
