// Whether a PHP content compiles: php -l, run through the sandbox's launcher on a private
// temporary copy, so a cut is only written when the interpreter still accepts the file.
#pragma once

#include <string>
#include <string_view>

// True when content holds a PHP open tag, so the interpreter would run part of it.
bool HoldsPhpCode(std::string_view content);

// True when the interpreter compiles content; otherwise why says what it answered, or why it
// could not be asked (no launcher, no confinement). Once the launcher has said no confinement
// can start, checks are refused without a launch for a minute.
bool PhpCompiles(std::string_view content, std::string& why);

// The directory of the launcher ("php") and its settings ("php.ini"); the program directory
// unless set.
void SetPhpLauncherDir(const std::string& dir);
