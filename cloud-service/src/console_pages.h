// The console's pages as HTML text: plain server-rendered tables and forms with one small
// stylesheet and no script. Every value is escaped; every form carries the session's CSRF token.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage.h"

namespace tevacloud {

extern const char* const kConsoleStylesheet;

std::string LoginPage(const std::string& loginToken, const std::string& message);
std::string MachinesPage(const std::string& csrf, const std::vector<MachineRow>& machines,
                         const std::optional<std::string>& rulesVersion,
                         const std::optional<std::string>& hashListVersion);
std::string FindingsPage(const std::string& csrf, const MachineRow& machine, const std::vector<FindingRow>& findings);
std::string SamplesPage(const std::string& csrf, const std::vector<SampleRow>& samples, const std::string& message);
std::string TasksPage(const std::string& csrf, const std::vector<TaskRow>& tasks);
std::string MessagePage(const std::string& title, const std::string& message);

}  // namespace tevacloud
