// Changing a recorded file through its pinned descriptor, after a verified quarantine copy.
#include "remedy/recorded_change.h"

#include <string_view>

#include "remedy/code_cut.h"
#include "remedy/pinned_file.h"
#include "remedy/quarantine.h"

namespace {

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool ChangeRecordedFile(const CXString& quarantine, const CXString& path, const CXString& hash, RecordedChange change,
                        const CXString& code, QuarantinedAttrs* attrs, std::string* why) {
    PinnedFile file;
    if (!file.Open(path) || !file.MatchesRecordedHash(hash)) return Fail(why, file.Error() + ", left alone");
    // A cut is decided before anything is touched: the code must be there, and cutting it must
    // leave every tag other code needs and a page that still compiles.
    CodeCut cut = CodeCut::DeleteFile;
    std::string rewritten;
    if (change == RecordedChange::Cut) {
        std::string reason;
        cut = PlanCheckedCodeCut(file.Content(), std::string_view(code), rewritten, reason);
        if (cut == CodeCut::NotFound) return Fail(why, "the recorded code is not in it, left alone");
        if (cut == CodeCut::Unsafe) return Fail(why, reason + ", left alone");
    }
    if (!QuarantineFromDescriptor(quarantine, file.Descriptor(), hash, attrs))
        return Fail(why, "no verified quarantine copy could be made");
    bool ok = cut == CodeCut::Rewrite ? file.Rewrite(rewritten) : file.Delete();
    if (!ok) return Fail(why, file.Error().empty() ? std::string("the file could not be changed") : file.Error());
    return true;
}
