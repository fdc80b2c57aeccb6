// The reason line of a finding and the escaping of its matched text.
#include "app/finding_reason.h"

#include <cctype>

#include "engine/scan_record.h"
#include "kolt/xescape.h"

namespace {
// The longest prefix of escaped text, at most max bytes, that splits neither an escape nor a
// UTF-8 character.
size_t CutPoint(const std::string& text, size_t max) {
    // Steps through whole units, where a unit is one byte, one escape or one UTF-8 character, and
    // stops before a unit would pass max. For example, with "ab\x01" and max 4: 'a' brings i to 1,
    // 'b' to 2, and the 4-byte escape would reach 6, so 2 is returned.
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A backslash followed by 'x' counts as 4 bytes, by 'u' as 6, and by anything else as 2. A
        // backslash that is the last byte counts as 1.
        if (c == '\\' && i + 1 < text.size())
            len = text[i + 1] == 'x' ? 4 : text[i + 1] == 'u' ? 6 : 2;
        else if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // Continuation bytes (0x80 to 0xBF) count as one byte each. Lead bytes set the length of
        // the whole character, so that character is either kept whole or dropped.
        if (i + len > max) break;
        i += len;
    }
    return i;
}
}  // namespace

std::string MatchExcerpt(std::string_view matched) {
    std::string out;
    size_t start = 0;
    // Several matched texts are stored joined by tabs.
    while (start <= matched.size()) {
        size_t tab = matched.find('\t', start);
        std::string_view piece = matched.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        // The start > 0 test puts a separator before every piece after the first, even when the
        // first piece was empty, as in "\tb", which becomes " | b".
        if (!out.empty() || start > 0) out += " | ";
        out += EscapeControls(piece);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    // The cut is made on the escaped text, so the limit applies to printed bytes. The "..." comes
    // on top, so the result can reach kExcerptMax + 3 bytes.
    if (out.size() > kExcerptMax) {
        out.resize(CutPoint(out, kExcerptMax));
        out += "...";
    }
    return out;
}

const char* FindingSource(int backdoorType) {
    switch (backdoorType) {
        case 1: return "rule";
        case 2: return "hash list";
        case 3: return "cloud file analysis";
        case 4: return "cloud hash lookup";
        case 5: return "rule on the decoded PHP";
        case 6: return "PHP deobfuscation";
        case 7: return "sandbox run of the PHP";
        case 8: return "script-encoded page decoder";
        case 9: return "suspicious rule";
        default: return "unknown";
    }
}

namespace {

// The extension is taken only from the last path component: in "/a.b/c" the dot lies before the
// slash, so the result is empty. It is lowercased so that "X.JSP" matches "jsp".
std::string LowerExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The page language a page check read, by the page's name; a script-encoded page is classic ASP.
const char* PageLanguage(const BACKDOOR_T& finding) {
    // Any other extension, and a name with none, counts as ASP.
    std::string ext = LowerExtension(finding.filepath.c_str());
    if (ext == "jsp" || ext == "jspx") return "JSP";
    if (ext == "aspx" || ext == "ashx" || ext == "asmx") return "ASP.NET";
    return "ASP";
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string FindingSource(const BACKDOOR_T& finding) {
    std::string rule = finding.RuleName.c_str();
    // Rule names are tested before the discovery type. An unrecognised rule name falls back to the
    // plain type text.
    if (rule == "page_request_to_sink") {
        std::string source = std::string("page check for ") + PageLanguage(finding);
        if (finding.BackdoorType == BDTYPE_DEEP_SCRDEC) source += ", on the decoded page";
        return source;
    }
    if (rule == "php_request_to_sink")
        return finding.BackdoorType == BDTYPE_DEEP_EXEC ? "request-to-sink check of the code the sandbox run showed"
                                                        : "request-to-sink check of the PHP";
    // Every rule name that begins with "php_traced" gets the same text.
    if (StartsWith(rule, "php_traced")) return "request data traced in the sandbox run";
    return FindingSource(finding.BackdoorType);
}

// Either field alone marks a finding as review, so a record in which only one of them is set still
// counts.
bool IsReviewFinding(const BACKDOOR_T& finding) {
    return finding.YaraType == kYaraTypeReview || finding.BackdoorType == BDTYPE_REVIEW;
}

// Each part is added only when its field is non-empty. For example, type 1, rule "r", no
// description, and Suggest "a\tb" give "found by rule r, matched: a | b".
std::string FindingReason(const BACKDOOR_T& finding) {
    std::string line = "found by ";
    line += FindingSource(finding);
    if (!finding.RuleName.empty()) line += " " + EscapeControls(finding.RuleName);
    if (!finding.Description.empty()) line += " (" + EscapeControls(finding.Description) + ")";
    if (!finding.Suggest.empty()) line += ", matched: " + MatchExcerpt(finding.Suggest);
    return line;
}
