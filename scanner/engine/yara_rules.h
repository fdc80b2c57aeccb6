// Owners of the rule engine's handles, and the process-wide setup of the rule engine.
#pragma once

#include <yara.h>

#include <memory>

#include "kolt/cfree.h"

using YrRules = std::unique_ptr<YR_RULES, CFree<yr_rules_destroy>>;
using YrScanner = std::unique_ptr<YR_SCANNER, CFree<yr_scanner_destroy>>;

// yr_initialize on construction (with enough matched data kept per match for the longest code
// fragment the handlers copy), yr_finalize on destruction; one per scan run, on its thread.
class CYaraLibrary {
public:
    CYaraLibrary();
    ~CYaraLibrary();
    CYaraLibrary(const CYaraLibrary&) = delete;
    CYaraLibrary& operator=(const CYaraLibrary&) = delete;
    int Status() const { return m_status; }

private:
    int m_status;
};
