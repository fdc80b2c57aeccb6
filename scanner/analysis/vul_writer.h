// Producer side of the hash list: writes vul.dat (known-bad and white-listed hash keys) and packs
// it as the member "vul.dat" of the package vul.zip that clients download. Layout of vul.dat, all
// integers little-endian: 4 bytes not interpreted (zero), N1 and N2 as signed 32-bit counts of
// known-bad and white-listed entries, then N1 + N2 entries of 32 bytes each, a hash key as ASCII
// text padded with zero bytes, known-bad entries first.
#pragma once

#include <string>
#include <vector>

// The bytes of a hash list. False (and a reason) when a key is longer than an entry.
bool EncodeVulList(const std::vector<std::string>& blackKeys, const std::vector<std::string>& whiteKeys,
                   std::string& bytes, std::string& error);

// Writes the hash list to path through a temporary file renamed over it, so a reader never sees a
// half-written list.
bool WriteVulList(const std::string& path, const std::vector<std::string>& blackKeys,
                  const std::vector<std::string>& whiteKeys, std::string& error);

// Packs the hash list file into a new zip archive at zipPath as its member "vul.dat".
bool PackVulZip(const std::string& vulDatPath, const std::string& zipPath, std::string& error);
