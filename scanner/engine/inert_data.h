// Which files the fast pass can leave to the hash filter alone: data formats (JSON, style sheets,
// source maps, message catalogues, images, fonts) that hold no opening of server-side code.
#pragma once

#include <cstddef>
#include <string_view>

// Whether the file name ends in one of the data extensions (letter case ignored).
bool HasDataExtension(std::string_view path);

// Whether the bytes open code some server could run: a PHP, ASP or JSP tag, a server-side script
// or ColdFusion tag, a server-side include, or an interpreter line at the start.
bool OpensServerCode(const char* data, size_t len);

// A data file whose bytes open no server-side code: no interpreter runs any of it, even when a
// server is set to hand that extension to one, so no rule needs to read it. Its hash is still
// checked against the lists.
bool IsInertData(std::string_view path, const char* data, size_t len);
