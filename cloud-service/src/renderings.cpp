// DecodedRenderings: the scanner's decoders applied to a stored sample, chosen by the page
// kind its content shows (PHP, or an ASP page encoded with the Script Encoder).
#include "renderings.h"

#include <memory>

#include "analysis/file_name.h"
#include "analysis/script_decoder.h"

namespace tevacloud {

namespace {

// The page with every encoded script block replaced by its script.
std::string ScriptEncoderRendering(const std::string& content) {
    constexpr size_t kOutSize = scrdec_opr::SCRDEC_BUF_SIZE;
    auto out = std::make_unique<char[]>(kOutSize);
    CScriptDecodeMachine machine(out.get(), kOutSize);
    machine.Feed(content.data(), content.size());
    size_t written = machine.Finish();
    return std::string(out.get(), written);
}

void AddIfNotEmpty(std::vector<Rendering>& renderings, int decodeMode, std::string text) {
    if (!text.empty()) renderings.push_back(Rendering{decodeMode, std::move(text)});
}

}  // namespace

std::vector<Rendering> DecodedRenderings(const std::string& samplePath, const std::string& content) {
    std::vector<Rendering> renderings;
    CXString hash;
    int kind = fileoperator.GetFileHash(samplePath.c_str(), hash, true);
    if (kind == FILEHASH_ENC_ASP) AddIfNotEmpty(renderings, 4, ScriptEncoderRendering(content));
    return renderings;
}

}  // namespace tevacloud
