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
// Caller holds sg_semSuspHash. False when the record is settled or has no file left to list.
bool TakeUnsettled(susp_hash_info* rec, bool takeFiles, Unsettled& out) {
    if (rec->flag != 3 && rec->flag != 0) return false;
    out = Unsettled{rec->hash, {}, rec->suggest, rec->ruledesc, rec->rulename};
    for (const CXString& f : rec->files) out.files.push_back(f);
    if (takeFiles) rec->files.RemoveAll();
    return !out.files.empty();
}

std::vector<Unsettled> CollectUnsettled(bool takeFiles) {
    std::vector<Unsettled> out;
    CXCriticalSection lock(sg_semSuspHash);
    for (DWORD i = 0; i < DWORD(g_allSuspHashInfo.GetSize()); ++i) {
        Unsettled u;
        if (TakeUnsettled(g_allSuspHashInfo.GetAt(i), takeFiles, u)) out.push_back(std::move(u));
    }
    return out;
}

bool ConfirmedElsewhere(const CXString& hash) {
    CXCriticalSection lock(sg_semOutPut);
    return deep_hash_find(hash) != nullptr || cfmd_hash_find(hash) != nullptr;
}

int Record(const Unsettled& u) {
    if (ConfirmedElsewhere(u.hash)) return 0;
    for (const CXString& file : u.files)
        write_scanner_result(file.c_str(), BDTYPE_REVIEW, u.hash.c_str(), kYaraTypeReview, u.suggest.c_str(),
                             u.description.c_str(), u.rulename.c_str());
    return int(u.files.size());
}

int RecordUnsettled(bool takeFiles) {
    int recorded = 0;
    for (const Unsettled& u : CollectUnsettled(takeFiles)) recorded += Record(u);
    return recorded;
}
}  // namespace

int RecordFindingsToReview() { return RecordUnsettled(false); }

int RecordNewFindingsToReview() { return RecordUnsettled(true); }

int RecordNewFindingsToReviewOf(const CXString& hash) {
    Unsettled u;
    {
        CXCriticalSection lock(sg_semSuspHash);
        susp_hash_info* rec = susp_hash_find(hash);
        if (!rec || !TakeUnsettled(rec, true, u)) return 0;
    }
    return Record(u);
}
