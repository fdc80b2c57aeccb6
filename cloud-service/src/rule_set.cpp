// CRuleSet / CRuleProvider: libyara over the published rule file.
#include "rule_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "analysis/md5.h"
#include "files.h"

namespace tevacloud {

namespace {

constexpr size_t kMaxRuleFile = 256u * 1024 * 1024;

// Reads the last integer "scan" metadata of a rule; -1 when absent.
int64_t ScanValueOf(YR_RULE* rule) {
    // The loop keeps overwriting, so the last integer "scan" entry wins; -1 means the rule has
    // none.
    int64_t scan = -1;
    YR_META* meta = nullptr;
    yr_rule_metas_foreach(rule, meta) {
        if (meta->type == META_TYPE_INTEGER && std::string_view(meta->identifier) == "scan") scan = meta->integer;
    }
    return scan;
}

// libyara callback: records the first confirming rule and stops. Never throws.
int OnRuleMessage(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) noexcept {
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    try {
        auto* rule = static_cast<YR_RULE*>(messageData);
        int64_t scan = ScanValueOf(rule);
        // An absent value (-1) or zero does not confirm, and the scan goes on to the next matching
        // rule.
        if (scan <= 0) return CALLBACK_CONTINUE;
        auto* hit = static_cast<std::optional<RuleHit>*>(userData);
        *hit = RuleHit{rule->identifier, scan};
        // Aborting stops the scan, so the hit keeps the first confirming rule libyara reports.
        return CALLBACK_ABORT;
    } catch (...) {
        return CALLBACK_ERROR;
    }
}

std::string FileStamp(const std::string& path) {
    struct stat st {};
    // A missing file gives an empty stamp, which differs from any loaded file's stamp, so Current
    // drops the loaded rules.
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

// A read-only libyara stream over bytes already in memory.
struct CMemoryStream {
    std::string_view data;
    size_t offset = 0;
};

size_t ReadMemoryStream(void* ptr, size_t size, size_t count, void* userData) noexcept {
    auto* stream = static_cast<CMemoryStream*>(userData);
    if (size == 0) return 0;
    // Only whole items are copied. For example, with 10 bytes left and an item size of 4, two
    // items (8 bytes) are copied and the last 2 bytes are never handed out.
    size_t items = std::min(count, (stream->data.size() - stream->offset) / size);
    std::memcpy(ptr, stream->data.data() + stream->offset, items * size);
    stream->offset += items * size;
    return items;
}

}  // namespace

std::shared_ptr<CRuleSet> CRuleSet::Load(std::string_view compiled) {
    CMemoryStream memory{compiled};
    YR_STREAM stream{};
    stream.user_data = &memory;
    stream.read = ReadMemoryStream;
    YR_RULES* raw = nullptr;
    if (yr_rules_load_stream(&stream, &raw) != ERROR_SUCCESS) return nullptr;
    auto set = std::make_shared<CRuleSet>();
    set->m_rules.reset(raw);
    set->m_version = md5(std::string(compiled));
    YR_RULE* rule = nullptr;
    yr_rules_foreach(raw, rule) {
        YR_META* meta = nullptr;
        yr_rule_metas_foreach(rule, meta) {
            // A rule with several string "description" entries keeps the last one.
            if (meta->type == META_TYPE_STRING && std::string_view(meta->identifier) == "description")
                set->m_descriptions[rule->identifier] = meta->string;
        }
    }
    return set;
}

std::optional<RuleHit> CRuleSet::FirstConfirmed(std::string_view data) const {
    std::optional<RuleHit> hit;
    // The scan's return code is ignored: on a failed scan the result holds whatever hit the
    // callback had already recorded, possibly none.
    yr_rules_scan_mem(m_rules.get(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, OnRuleMessage,
                      &hit, 10);
    return hit;
}

std::string CRuleSet::DescriptionOf(const std::string& rule) const {
    auto found = m_descriptions.find(rule);
    return found == m_descriptions.end() ? std::string() : found->second;
}

std::shared_ptr<CRuleSet> CRuleProvider::Current() {
    std::lock_guard lock(m_mutex);
    std::string stamp = FileStamp(m_path);
    // The stamp is remembered even when loading fails, so a broken file is not read again until
    // its size, mtime or inode changes; until then Current returns null.
    if (stamp != m_stamp) {
        m_stamp = stamp;
        m_current.reset();
        std::string bytes;
        if (!stamp.empty() && ReadWholeFile(m_path, bytes, kMaxRuleFile)) m_current = CRuleSet::Load(bytes);
    }
    return m_current;
}

// The loaded set is built only to test the bytes and is dropped at once.
bool IsLoadableRuleFile(std::string_view compiled) { return CRuleSet::Load(compiled) != nullptr; }

}  // namespace tevacloud
