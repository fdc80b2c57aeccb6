// The analyst's view of one file's deobfuscation: the rendering written beside the file.
#pragma once

// Renders the PHP code of pszPath and writes it to pszPath + ".xphp" (created or replaced
// through a temporary file and a rename, mode 0644; a link at that name is replaced, not followed).
// Nothing is written when the file holds no "<?php", cannot be read, or is 1 MiB or larger.
// True when the file was written.
bool WriteExtractedCode(const char* pszPath);
