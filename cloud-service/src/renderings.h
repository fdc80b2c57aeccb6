// Decoded renderings of a sample: the texts the analysis scans with the rules besides the raw
// content (PHP deobfuscation, the output of running the PHP in the sandbox, Script Encoder
// decoding). Each comes from the scanner's own analysis code.
#pragma once

#include <string>
#include <vector>

namespace tevacloud {

struct Rendering {
    int decodeMode;  // 2 deobfuscated PHP, 3 PHP execution output, 4 Script Encoder decoding
    std::string text;
};

// samplePath holds exactly content (the stored sample).
std::vector<Rendering> DecodedRenderings(const std::string& samplePath, const std::string& content);

}  // namespace tevacloud
