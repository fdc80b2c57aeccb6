// Reading the text lists of content hashes that the hash-list tool turns into vul.dat: one
// content hash (32 hexadecimal digits) a line; blank lines and lines starting with '#' are
// skipped; a hash given twice counts once.
#pragma once

#include <istream>
#include <string>
#include <vector>

// Appends the content hashes of one list, lower-cased, in file order. False with the line number
// and the reason when a line is not a content hash.
bool ReadContentHashes(std::istream& in, const std::string& listName, std::vector<std::string>& hashes,
                       std::string& error);

// The hash keys of the content hashes, duplicates dropped, in first-seen order.
std::vector<std::string> ToHashKeys(const std::vector<std::string>& contentHashes);
