// Reading a configuration file and, file by file, what its include directives name: each file's
// text goes to the reader's own parser, and include chains stay finite (so deep, so many files
// in all, and no file inside itself), whatever the server's directive is called.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class CIncludeReader {
public:
    static constexpr size_t kMaxDepth = 16;
    static constexpr size_t kMaxFiles = 512;
    // Parses one file's text; false with error (naming the file and line) when it cannot.
    using Parse = std::function<bool(const std::string& path, const std::string& text, std::string& error)>;

    explicit CIncludeReader(Parse parse) : m_parse(std::move(parse)) {}
    CIncludeReader(const CIncludeReader&) = delete;
    CIncludeReader& operator=(const CIncludeReader&) = delete;

    // The file read (ReadConfigText) and parsed inside the bounds; false with error otherwise.
    bool ReadFile(const std::string& path, std::string& error);

    // Every file the pattern of an include at where ("file:line") names, read in order
    // (ExpandIncludePattern). A plain name that is not there is an error unless the include is
    // optional; a wildcard may match nothing.
    bool Include(const std::string& pattern, bool intoDirectories, bool optional, const std::string& where,
                 std::string& error);

private:
    bool Enter(const std::string& path, std::string& error);

    Parse m_parse;
    std::vector<std::pair<dev_t, ino_t>> m_stack;  // the files being read, outermost first
    size_t m_files = 0;
};
