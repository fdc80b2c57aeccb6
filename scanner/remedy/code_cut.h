// What cutting a known fragment out of a file's content comes to: the file is nothing but the
// fragment (delete it), the fragment is in it (write the rest back), it is not there, or the cut
// would take away a tag the rest of the file needs.
#pragma once

#include <string>
#include <string_view>

enum class CodeCut { DeleteFile, Rewrite, NotFound, Unsafe };

// Decides from the content alone; rewritten receives the new content for CodeCut::Rewrite, why
// the reason for CodeCut::Unsafe. Every byte outside the occurrences of the fragment is kept. A
// fragment recorded with the open tag of the code after it is cut without that tag. A content
// holding zero bytes keeps every offset: each occurrence is overwritten instead of cut.
CodeCut PlanCodeCut(std::string_view content, std::string_view code, std::string& rewritten,
                    std::string* why = nullptr);

// The fragment to record for a match injected into content: a statement without the open tag
// in front of it (the tag belongs to the code around it); a whole block from open to closing tag
// with the one line end the closing tag swallows, so cutting it changes nothing the page prints.
std::string InjectedFragment(std::string_view content, std::string_view matched);

// Cuts code out of the content, then checks that a PHP file still compiles (php -l through the
// sandbox's launcher, see remedy/php_syntax_check.h): CodeCut::Unsafe with the reason otherwise.
CodeCut PlanCheckedCodeCut(std::string_view content, std::string_view code, std::string& rewritten, std::string& why);
