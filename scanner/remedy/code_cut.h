// What cutting a known fragment out of a file's content comes to: the file is nothing but the
// fragment (delete it), the fragment is in it (write the rest back), or it is not there.
#pragma once

#include <string>
#include <string_view>

enum class CodeCut { DeleteFile, Rewrite, NotFound };

// Decides from the content alone; rewritten receives the new content for CodeCut::Rewrite. A
// content holding zero bytes keeps every offset: each occurrence is overwritten instead of cut.
CodeCut PlanCodeCut(std::string_view content, std::string_view code, std::string& rewritten);
