// VisitRenderings: the scanner's decoders applied to a stored sample, chosen by the page kind
// its content shows (PHP, or an ASP page encoded with the Script Encoder).
#include "renderings.h"

#include <memory>

#include "analysis/file_name.h"
#include "analysis/script_decoder.h"
#include "engine/deep_exec.h"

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

std::string DeobfuscatedPhp(const std::string& samplePath) {
    CXString code;
    if (!fileoperator.ExtractCode(samplePath.c_str(), code)) return {};
    return code;
}

// What the sample prints when run confined, wrapped as a PHP page as the deep pass does; empty
// when no sandbox can be set up here (nothing is run then).
std::string ExecutedPhp(const std::string& samplePath) {
    CXString output;
    if (!PhpSandboxAvailable() || !RunPhpFile(samplePath.c_str(), output) || output.empty()) return {};
    return "<?php\r\n" + output + "\r\n?>";
}

bool Offer(const std::function<bool(const Rendering&)>& visit, int decodeMode, std::string text) {
    return !text.empty() && visit(Rendering{decodeMode, std::move(text)});
}

}  // namespace

bool VisitRenderings(const std::string& samplePath, const std::string& content,
                     const std::function<bool(const Rendering&)>& visit) {
    CXString hash;
    int kind = fileoperator.GetFileHash(samplePath.c_str(), hash, true);
    if (kind == FILEHASH_PHP)
        return Offer(visit, 2, DeobfuscatedPhp(samplePath)) || Offer(visit, 3, ExecutedPhp(samplePath));
    if (kind == FILEHASH_ENC_ASP) return Offer(visit, 4, ScriptEncoderRendering(content));
    return false;
}

}  // namespace tevacloud
