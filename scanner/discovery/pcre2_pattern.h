// A compiled PCRE2 pattern and its matching, with the pattern and match data owned by RAII
// holders. One compiled pattern may be shared; each Find call uses match data of its own.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cassert>
#include <memory>
#include <string_view>

#include "kolt/cfree.h"

using Pcre2Code = std::unique_ptr<pcre2_code, CFree<pcre2_code_free>>;
using Pcre2MatchData = std::unique_ptr<pcre2_match_data, CFree<pcre2_match_data_free>>;

class CPcre2Pattern {
public:
    struct Match {
        size_t begin = 0;
        size_t end = 0;
    };

    // The patterns are fixed texts of the program: one that does not compile is a programming
    // error. No option flags: '.' stops at a line end, '^' and '$' see the whole subject.
    explicit CPcre2Pattern(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   0, &error, &offset, nullptr));
        assert(m_code && "fixed pattern must compile");
    }

    // The first match at or after start; false when there is none (or the matcher gave up at
    // its backtracking limit, which counts as no match).
    bool Find(std::string_view subject, size_t start, Match& match) const {
        if (!m_code || start > subject.size()) return false;
        Pcre2MatchData data(pcre2_match_data_create_from_pattern(m_code.get(), nullptr));
        if (!data) return false;
        int rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), start, 0, data.get(), nullptr);
        if (rc < 0) return false;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        match.begin = ovector[0];
        match.end = ovector[1];
        return true;
    }

    bool Matches(std::string_view subject) const {
        Match ignored;
        return Find(subject, 0, ignored);
    }

private:
    Pcre2Code m_code;
};
