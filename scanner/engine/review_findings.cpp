// Listing the offline suspicious-only matches as findings to review.
#include "engine/review_findings.h"

#include <vector>

#include "engine/registries.h"
#include "engine/scan_record.h"

namespace {

struct Unsettled {
    CXString hash;
    std::vector<CXString> files;
    CXString suggest, description, rulename;
};

// Flag 3 is "nothing said it is malicious": offline that is every record the lookup threads
// did not confirm from the decoded rendering.
std::vector<Unsettled> CollectUnsettled(bool takeFiles) {
    std::vector<Unsettled> out;
    CXCriticalSection lock(sg_semSuspHash);
    for (DWORD i = 0; i < DWORD(g_allSuspHashInfo.GetSize()); ++i) {
        susp_hash_info* rec = g_allSuspHashInfo.GetAt(i);
        if (rec->flag != 3 && rec->flag != 0) continue;
        Unsettled u{rec->hash, {}, rec->suggest, rec->ruledesc, rec->rulename};
        for (const CXString& f : rec->files) u.files.push_back(f);
        if (takeFiles) rec->files.RemoveAll();
        if (u.files.empty()) continue;
        out.push_back(std::move(u));
    }
    return out;
}

bool ConfirmedElsewhere(const CXString& hash) {
    CXCriticalSection lock(sg_semOutPut);
    return deep_hash_find(hash) != nullptr || cfmd_hash_find(hash) != nullptr;
}

int RecordUnsettled(bool takeFiles) {
    int recorded = 0;
    for (const Unsettled& u : CollectUnsettled(takeFiles)) {
        if (ConfirmedElsewhere(u.hash)) continue;
        for (const CXString& file : u.files) {
            write_scanner_result(file.c_str(), BDTYPE_REVIEW, u.hash.c_str(), kYaraTypeReview, u.suggest.c_str(),
                                 u.description.c_str(), u.rulename.c_str());
            ++recorded;
        }
    }
    return recorded;
}
}  // namespace

int RecordFindingsToReview() { return RecordUnsettled(false); }

int RecordNewFindingsToReview() { return RecordUnsettled(true); }
