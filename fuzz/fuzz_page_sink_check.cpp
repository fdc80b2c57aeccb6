// The server-page request check on arbitrary pages. The first byte picks the page kind and the
// code language; the rest is read as a whole page and as bare code. A finding always names its
// sink and keeps its statement within the recorded length.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/page_sink_check.h"

namespace {

void Check(const std::optional<RequestSinkFinding>& found) {
    if (found && (found->sink.empty() || found->statement.size() > 200)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const PageKind kKinds[] = {PageKind::Jsp, PageKind::ClassicAsp, PageKind::AspNet};
    static const PageLanguage kLanguages[] = {PageLanguage::Java, PageLanguage::VbScript, PageLanguage::JScript,
                                              PageLanguage::CSharp, PageLanguage::VbNet};
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    Check(FindPageRequestToSink(kKinds[data[0] % 3], text));
    Check(FindRequestToSinkInCode(kLanguages[data[0] % 5], text));
    return 0;
}
