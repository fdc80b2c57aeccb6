// Lists of pattern strings a PHP file keeps as data (a security plugin's table of shell
// patterns): text a rule matches there is a quoted item of the list, not code.
#pragma once

#include <yara.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

class PhpSignatureLists {
public:
    explicit PhpSignatureLists(std::string_view text);

    // Whether [begin, end) starts inside a quoted item of such a list and ends within the list,
    // in a text that runs no code it builds (no eval-like call, no call through a variable).
    bool Holds(size_t begin, size_t end) const;

private:
    struct List {
        size_t begin;                                   // the opening bracket
        size_t end;                                     // just past the closing bracket
        std::vector<std::pair<size_t, size_t>> items;  // spans of the quoted items, quotes included
    };
    std::vector<List> m_lists;
};

// Whether the rule matched nothing but quoted items of such lists (matches shorter than an
// anchor's few bytes aside): then it found no code. text: the bytes the rules ran over.
bool MatchedOnlyPatternList(YR_SCAN_CONTEXT* context, const YR_RULE* rule, std::string_view text);
