// Rule-engine start and stop.
#include "engine/yara_rules.h"

namespace {
// The longest matched text a handler keeps (6143 bytes and a terminator): libyara keeps only
// 512 bytes of each match unless told otherwise, which would cut one-shot fragments.
constexpr uint32_t kMaxMatchData = 6144;
}  // namespace

CYaraLibrary::CYaraLibrary() : m_status(yr_initialize()) {
    if (m_status != ERROR_SUCCESS) return;
    uint32_t maxMatchData = kMaxMatchData;
    yr_set_configuration(YR_CONFIG_MAX_MATCH_DATA, &maxMatchData);
}

CYaraLibrary::~CYaraLibrary() {
    if (m_status == ERROR_SUCCESS) yr_finalize();
}
