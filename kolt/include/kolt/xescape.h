// Escaping of text that came from files (names, matched excerpts) before it reaches a terminal
// or a line-oriented export. A file name may hold line breaks or terminal escape sequences;
// printed raw, it could forge lines of the export or drive the operator's terminal.
#pragma once

#include <string>
#include <string_view>

// The text with every control character written as a visible escape, so the result holds no
// byte below 0x20, no DEL and no C1 control: "\n", "\r", "\t" and "\e" for the common ones,
// "\xHH" for the other single bytes and for bytes that are not valid UTF-8, "\u0080".."\u009f"
// for encoded C1 controls, "\u2028".."\u202e" and "\u2066".."\u2069" for the separators and
// direction controls that break or reorder a line, and "\\" for the backslash itself so that an escape in the output
// always stands for exactly one byte sequence of the input. Valid UTF-8 text passes unchanged.
std::string EscapeControls(std::string_view text);
