// DecodedRenderings: the scanner's decoders applied to a stored sample.
#include "renderings.h"

namespace tevacloud {

std::vector<Rendering> DecodedRenderings(const std::string& samplePath, const std::string& content) {
    std::vector<Rendering> renderings;
    (void)samplePath;
    (void)content;
    return renderings;
}

}  // namespace tevacloud
