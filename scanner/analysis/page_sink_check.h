// The request-to-sink check for JSP, classic ASP and ASP.NET pages, run by the deep pass on pages
// no rule settled: request values (parameters, headers, the body, the Request collections)
// followed through plain assignments into a call that runs a command or code, or defines or
// loads a class or assembly. Deliberately cheap and narrow: one reading of the server code from
// top to bottom, after a summary of what each function of the page does with its parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/taint_check.h"

// The server-side language of a page's code blocks.
enum class PageLanguage { None, Java, VbScript, JScript, CSharp, VbNet };

// The kinds of server page, told by the file name.
enum class PageKind { None, Jsp, ClassicAsp, AspNet };

// The kind of a page by its name (.jsp, .jspx, .asp, .asa, .cer, .aspx, .ashx, .asmx, and
// web.config, whose server code runs when IIS maps it to the ASP engine); None for every other
// name.
PageKind PageKindOfName(std::string_view path);

// The first statement of the page's server code where request data reaches a sink; nothing for
// ordinary pages. The language of each code block follows the page directive and the block's
// own language attribute, with the kind's usual default.
std::optional<RequestSinkFinding> FindPageRequestToSink(PageKind kind, std::string_view page);

// The first such statement of code in one language, as it stands (no page markup around it).
std::optional<RequestSinkFinding> FindRequestToSinkInCode(PageLanguage language, std::string_view code);

// Whether the sink a finding reaches is one applications use too (a text file the request names
// written with what the request sent, as file managers do; code the page decodes from its own
// text and runs, as some vendors hide theirs): such a finding is listed for review, not confirmed.
bool PageSinkIsDualUse(const RequestSinkFinding& finding);

// The rule name and description a finding of the check is recorded with.
inline constexpr const char* kPageRequestSinkRuleName = "page_request_to_sink";
std::string PageRequestSinkDescription(PageKind kind, const RequestSinkFinding& finding);
