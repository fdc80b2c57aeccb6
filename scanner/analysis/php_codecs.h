// The byte-level decoders the PHP deobfuscator applies: ROT13, URL decoding, Base64, zlib
// and bzip2 decompression, hexadecimal text and string XOR.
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
// blanks, anything else) are skipped, "=" ends a group's data. Binary-safe: zero bytes stay,
// so compressed data decoded from Base64 reaches the inflater whole.
std::string Base64_Decode(std::string_view text);

// The three framings of PHP's zlib functions: gzinflate reads raw deflate data, gzuncompress
// the zlib format, gzdecode the gzip format.
enum class ZlibFraming { Raw, Zlib, Gzip };

// Inflates data; stops at maxOut bytes. Empty when the data is not of that framing; a stream
// that breaks off keeps what inflated before the break.
std::string Inflate(std::string_view data, ZlibFraming framing, size_t maxOut);

// bzdecompress: the bzip2 stream in data, at most maxOut bytes; empty when it is none, and
// what came before a break when it breaks off.
std::string Bunzip2(std::string_view data, size_t maxOut);

// pack('H*', ...) and hex2bin: two hexadecimal digits a byte, high nibble first; an odd last
// digit makes a byte with a zero low nibble. False when a character is not a hex digit.
bool HexToBytes(std::string_view hex, std::string& out);

// PHP's string ^ string: byte by byte, as long as the shorter operand.
std::string XorStrings(std::string_view a, std::string_view b);
