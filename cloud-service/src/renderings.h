// Decoded renderings of a sample: the texts the analysis scans with the rules besides the raw
// content (PHP deobfuscation, the output of running the PHP in the sandbox, Script Encoder
// decoding). Each comes from the scanner's own analysis code.
#pragma once

#include <functional>
#include <string>

namespace tevacloud {

struct Rendering {
    int decodeMode;  // 2 deobfuscated PHP, 3 PHP execution output, 4 Script Encoder decoding
    std::string text;
};

// Produces the renderings of the stored sample at samplePath (holding content) one at a time,
// cheapest first, until visit answers true; executing the PHP comes only after the
// deobfuscated text did not settle it. True when visit stopped the walk.
bool VisitRenderings(const std::string& samplePath, const std::string& content,
                     const std::function<bool(const Rendering&)>& visit);

}  // namespace tevacloud
