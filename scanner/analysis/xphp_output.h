// The analyst's view of one file's deobfuscation: the rendering written beside the file.
#pragma once

enum class XphpOutcome {
    kWritten,
    kNoCode,      // no "<?php", unreadable, or 1 MiB or larger: nothing to render
    kNotWritten,  // the rendering could not be written (errno says why)
};

// Renders the PHP code of pszPath and writes it to pszPath + ".xphp" (created or replaced
// through a temporary file and a rename, mode 0644; a link at that name is replaced, not followed).
XphpOutcome WriteExtractedCode(const char* pszPath);
