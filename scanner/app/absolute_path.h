// Paths the operator names, made absolute before anything records them: a relative name is
// taken from the current directory, and "." and ".." are resolved by name (no link is read).
#pragma once

#include <string>

// The absolute form of name; a name that is already absolute is only tidied ("//", ".", "..").
// Empty stays empty.
std::string AbsoluteByName(const std::string& name);
