// A tolerant PHP tokenizer for the request-to-sink check: it reads the code blocks of a page
// (or a whole rendering that opens with "<?php") into variables, names, literals and operators,
// drops comments and the HTML around the blocks, and never fails on broken or partial code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class PhpTok {
    Var,       // $name (text: the name without "$")
    Ident,     // a name or keyword, lower-cased, namespace prefix dropped
    Str,       // a literal without interpolation (text: its value)
    Interp,    // a double-quoted or heredoc string (text: its raw body)
    Backtick,  // a shell string (text: its raw body)
    Num,
    Op,        // an operator or punctuation mark (text: as written)
};

struct PhpToken {
    PhpTok kind;
    std::string text;
    size_t offset;  // where it starts in the input
};

// Every token of the PHP blocks of text. Input that starts with no "<?" is read as HTML.
std::vector<PhpToken> TokenizePhp(std::string_view text);

// The variable names ("name", no "$") that a double-quoted, heredoc or shell body interpolates.
std::vector<std::string> InterpolatedNames(std::string_view body);
