// The console's pages as HTML text: plain server-rendered tables and forms with one small
// stylesheet and no script. Every value is escaped; every form carries the session's CSRF token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage.h"

namespace tevacloud {

extern const char* const kConsoleStylesheet;

std::string LoginPage(const std::string& loginToken, const std::string& message);

// How the machines page was asked for: its sort key and filter as given in the query, and the
// time before which a machine's last complete scan makes it overdue.
struct MachinesView {
    std::string sort, filter;
    bool overdueOnly = false;
    int64_t overdueBefore = 0, overdueHours = 0;
};
std::string MachinesPage(const std::string& csrf, const std::vector<MachineRow>& machines,
                         const std::optional<std::string>& rulesVersion,
                         const std::optional<std::string>& hashListVersion, const MachinesView& view);

// A page of findings: the filters it was asked with, whether older findings follow, and the
// message of the action that led here.
struct FindingsView {
    FindingQuery query;
    bool more = false;
    std::string message;
};
// The fleet's findings, or one machine's when the view names it.
std::string FindingsPage(const std::string& csrf, const std::vector<FindingRow>& findings, const FindingsView& view,
                         const std::optional<MachineRow>& machine);
std::string SamplesPage(const std::string& csrf, const std::vector<SampleRow>& samples, const std::string& message);
std::string TasksPage(const std::string& csrf, const std::vector<TaskRow>& tasks);
std::string MessagePage(const std::string& title, const std::string& message);

}  // namespace tevacloud
