// Matched-text collection and metadata reading for one matching rule.
#include "engine/rule_match.h"

#include <cstring>

#include "kolt/xlog.h"

namespace {
// A match's text stops at a zero byte inside the matched data.
size_t TextLength(const YR_MATCH* match) {
    // The length stops at the first zero byte within data_length; with no zero byte, it is the
    // whole data length.
    const void* zero = memchr(match->data, 0, size_t(match->data_length));
    return zero ? size_t(static_cast<const uint8_t*>(zero) - match->data) : size_t(match->data_length);
}

// libyara's per-scan notebook packs match records without regard to alignment, so each one is
// read through an aligned copy instead of in place.
template <class Fn>
void ForEachPublicMatch(YR_SCAN_CONTEXT* context, const YR_STRING* string, Fn fn) {
    // Each string's matches form a list whose next pointer is taken from the aligned copy.
    const YR_MATCH* at = context->matches[string->idx].head;
    while (at) {
        YR_MATCH match;
        memcpy(&match, at, sizeof(match));
        if (!match.is_private) fn(&match);
        at = match.next;
    }
}

// The first public match fills both texts, each cut to one byte below its buffer size. For
// example, a 300-byte match gives a 255-byte suggest and a 300-byte maliciouscode.
void CollectMatch(const YR_MATCH* match, RULE_MATCH_INFO& info) {
    const char* bytes = reinterpret_cast<const char*>(match->data);
    size_t len = TextLength(match);
    if (info.suggest.empty()) {
        info.suggest.assign(bytes, len < kSuggestSize - 1 ? len : kSuggestSize - 1);
        info.maliciouscode.assign(bytes, len < kMaliciousCodeSize - 1 ? len : kMaliciousCodeSize - 1);
        return;
    }
    // Later matches are added only whole, with their tab, while they fit.
    if (info.suggest.size() + size_t(match->match_length) <= kSuggestSize - 2) {
        info.suggest += '\t';
        info.suggest.append(bytes, len);
    }
}

// Other keys, and keys of the wrong type, are ignored; a null string gives an empty description.
void ReadMeta(const YR_META* meta, RULE_MATCH_INFO& info) {
    const char* key = meta->identifier;
    if (!key) return;
    if (meta->type == META_TYPE_INTEGER && strcmp(key, "scan") == 0) {
        info.scan = int(meta->integer);
    } else if (meta->type == META_TYPE_INTEGER && strcmp(key, "option") == 0) {
        info.option = int(meta->integer);
    } else if (meta->type == META_TYPE_STRING && strcmp(key, "description") == 0) {
        info.description.assign(meta->string ? meta->string : "");
        if (info.description.size() > kDescriptionSize - 1) info.description.resize(kDescriptionSize - 1);
    }
}

// The hex form shows at most 32 bytes as "XX " followed by "...". The text form covers all bytes,
// escaping each non-printable byte as \xNN, which fits the 8-byte piece.
CXString Printable(const YR_MATCH* match, bool hex) {
    CXString out;
    char piece[8];
    int limit = hex && match->data_length > 32 ? 32 : match->data_length;
    for (int i = 0; i < limit; ++i) {
        uint8_t c = match->data[i];
        if (hex)
            snprintf(piece, sizeof(piece), "%02X ", c);
        else if (c >= 32 && c <= 126)
            snprintf(piece, sizeof(piece), "%c", c);
        else
            snprintf(piece, sizeof(piece), "\\x%02X", c);
        out += piece;
    }
    if (hex && match->data_length > 32) out += "...";
    return out;
}
}  // namespace

// Hexadecimal strings and private matches are skipped. Texts arrive in the rule's string order, so
// the first text string with a public match supplies maliciouscode.
RULE_MATCH_INFO ReadRuleMatch(YR_SCAN_CONTEXT* context, YR_RULE* rule) {
    RULE_MATCH_INFO info;
    YR_STRING* string;
    yr_rule_strings_foreach(rule, string) {
        if (STRING_IS_HEX(string)) continue;
        ForEachPublicMatch(context, string, [&](const YR_MATCH* match) { CollectMatch(match, info); });
    }
    YR_META* meta;
    yr_rule_metas_foreach(rule, meta) { ReadMeta(meta, info); }
    return info;
}

void TraceRuleMatch(YR_SCAN_CONTEXT* context, YR_RULE* rule) {
    // The early return avoids formatting anything below debug level.
    if (CXLog::m_snDefaultDbgLevel < CXLog::LOG_Debug) return;
    CXLog::PrintOnly(CXLog::LOG_Debug, "%s", rule->identifier);
    YR_STRING* string;
    yr_rule_strings_foreach(rule, string) {
        ForEachPublicMatch(context, string, [&](const YR_MATCH* match) {
            CXLog::PrintOnly(CXLog::LOG_Debug, "0x%llx:%s: %s", (unsigned long long)(match->base + match->offset),
                             string->identifier, Printable(match, STRING_IS_HEX(string)).c_str());
        });
    }
    CXString metas = "[";
    YR_META* meta;
    yr_rule_metas_foreach(rule, meta) {
        CXString item;
        // A meta that is neither integer nor string is printed from its integer field as true or
        // false.
        if (meta->type == META_TYPE_INTEGER)
            item.Format("%s=%d", meta->identifier, int(meta->integer));
        else if (meta->type == META_TYPE_STRING)
            item.Format("%s=\"%s\"", meta->identifier, meta->string);
        else
            item.Format("%s=%s", meta->identifier, meta->integer ? "true" : "false");
        // A comma goes before every item but the first, since metas holds just "[" until then.
        if (metas.size() > 1) metas += ",";
        metas += item;
    }
    metas += "] ";
    CXLog::PrintOnly(CXLog::LOG_Debug, "%s", metas.c_str());
}
