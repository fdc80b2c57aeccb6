// PHP code opened otherwise than with "<?php": the short "<?" (short_open_tag, on by default in
// the interpreter) and "<?=", and the script tag naming php that PHP accepted up to version 5.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text with every such opening spelled "<?php" (a script block's closing tag as "?>"), so
// the deobfuscator reads the code it opens; nullopt when the text has none.
std::optional<std::string> SpellPhpOpenTagsLong(std::string_view text);
