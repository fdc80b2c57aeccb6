// Reading content-hash lists and turning them into hash keys (see hash_lists.h).
#include "hash_lists.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "analysis/hash_key.h"

namespace {

std::string Trimmed(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = line.find_last_not_of(" \t\r\n");
    // The blanks are space, tab, CR and LF; an all-blank line becomes empty.
    return line.substr(first, last - first + 1);
}

bool IsContentHash(const std::string& text) {
    // Exactly 32 hexadecimal digits in either case; a hash followed by a trailing comment fails.
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

bool ReadContentHashes(std::istream& in, const std::string& listName, std::vector<std::string>& hashes,
                       std::string& error) {
    std::string line;
    // number counts every line, skipped ones too, so the error names the line as seen in an
    // editor.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (!IsContentHash(text)) {
            // The first bad line stops reading; hashes appended before it stay in the vector.
            error = listName + ":" + std::to_string(number) + ": not a content hash: " + text;
            return false;
        }
        // Lower-casing lets one hash written in upper and lower case count as the same hash.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        hashes.push_back(text);
    }
    return true;
}

std::vector<std::string> ToHashKeys(const std::vector<std::string>& contentHashes) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& hash : contentHashes) {
        std::string key = MakeHashKey(hash);
        // Duplicates are detected on the keys, not on the hashes, and the first occurrence keeps
        // its place.
        if (seen.insert(key).second) keys.push_back(key);
    }
    return keys;
}
