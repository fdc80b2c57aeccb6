// The byte-level decoders the PHP deobfuscator applies: ROT13, URL decoding and Base64.
#pragma once

#include <string>
#include <string_view>

// ROT13 of the ASCII letters, in place; other bytes stay. Returns text.
char* str_rot13(char* text);
void str_rot13(std::string& text);

// URL decoding in place: "+" is a blank, "%xy" one byte (A-F/a-f count 10-15, any other
// character its code minus '0'); a "%" with fewer than two characters after it stays.
char* urldecode(char* text);
void urldecode(std::string& text);

// Base64 as PHP's base64_decode reads it: characters outside the alphabet (line breaks,
// blanks, anything else) are skipped, "=" ends a group's data. The result ends at its first
// zero byte.
std::string Base64_Decode(std::string_view text);
