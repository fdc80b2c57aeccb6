// Apache configuration reader: logical lines (with '\' continuations), quoted words, Define and
// ${NAME} values, ServerRoot, Include and IncludeOptional with wildcards and directories, and
// the roots of DocumentRoot (in the main server and every VirtualHost), Alias, ScriptAlias and
// their Match forms, with ServerName and ServerAlias as host names. Conditional sections are
// read whole: a root behind a condition may be served, and scanning it costs little.
#include <strings.h>

#include <string>
#include <vector>

#include "discovery/config_readers.h"

namespace {
constexpr const char* kServer = "apache";

// The words of a logical line: quoted words lose their quotes (a backslash keeps the quote it
// precedes), bare words end at blanks. False for an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != c; ++j) {
                if (line[j] == '\\' && j + 1 < line.size() && line[j + 1] == c) ++j;
                word += line[j];
            }
            if (j >= line.size()) return false;
            i = j + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A host name out of ServerName's "[scheme://]name[:port]".
std::string HostOfServerName(const std::string& value) {
    size_t scheme = value.find("://");
    return scheme == std::string::npos ? value : value.substr(scheme + 3);
}

class CApacheReader {
public:
    CApacheReader(const ApacheSetup& setup, ConfigFindings& out)
        : m_serverRoot(setup.serverRoot), m_vars(setup.env), m_setup(setup), m_out(out) {}

    bool Read(std::string& error) {
        for (const std::string& line : m_setup.preDirectives) {
            if (!ApplyLine(line, "-C", 0, error)) return false;
        }
        if (!ReadFile(JoinPath(m_serverRoot, m_setup.confFile), error)) return false;
        for (const std::string& line : m_setup.postDirectives) {
            if (!ApplyLine(line, "-c", 0, error)) return false;
        }
        return true;
    }

private:
    bool ReadFile(const std::string& path, std::string& error) {
        std::string text;
        if (!m_guard.Enter(path, error)) return false;
        bool ok = ReadConfigText(path, text, error) && ReadLines(path, text, error);
        m_guard.Leave();
        return ok;
    }

    bool ReadLines(const std::string& path, const std::string& text, std::string& error) {
        std::string logical;
        int number = 0, first = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (logical.empty()) first = number;
            if (!line.empty() && line.back() == '\\') {
                line.pop_back();
                logical += line;
                continue;
            }
            logical += line;
            if (!ApplyLine(logical, path, first, error)) return false;
            logical.clear();
        }
        return logical.empty() || ApplyLine(logical, path, first, error);
    }

    bool ApplyLine(const std::string& raw, const std::string& path, int line, std::string& error) {
        size_t begin = raw.find_first_not_of(" \t");
        if (begin == std::string::npos || raw[begin] == '#') return true;
        std::vector<std::string> words;
        if (!SplitWords(ExpandBracedVariables(raw.substr(begin), m_vars), words)) {
            error = path + ":" + std::to_string(line) + ": unterminated quoted value";
            return false;
        }
        if (words.empty()) return true;
        const std::string& name = words[0];
        const size_t count = words.size();
        if (SameName(name, "ServerRoot") && count == 2) {
            m_serverRoot = words[1];
        } else if (SameName(name, "Define") && count >= 2) {
            m_vars[words[1]] = count >= 3 ? words[2] : std::string();
        } else if ((SameName(name, "Include") || SameName(name, "IncludeOptional")) && count == 2) {
            return Include(words[1], SameName(name, "IncludeOptional"), path, line, error);
        } else if (SameName(name, "DocumentRoot") && count == 2) {
            AddRoot(words[1], path, line);
        } else if ((SameName(name, "Alias") || SameName(name, "ScriptAlias")) && count >= 2) {
            AddRoot(words[count - 1], path, line);
        } else if ((SameName(name, "AliasMatch") || SameName(name, "ScriptAliasMatch")) && count == 3) {
            AddRoot(words[2], path, line);
        } else if (SameName(name, "ServerName") && count == 2) {
            m_out.AddHost(HostOfServerName(words[1]));
        } else if (SameName(name, "ServerAlias")) {
            for (size_t i = 1; i < count; ++i) m_out.AddHost(words[i]);
        }
        return true;
    }

    bool Include(const std::string& pattern, bool optional, const std::string& path, int line,
                 std::string& error) {
        std::vector<std::string> files;
        if (!IncludedFiles(JoinPath(m_serverRoot, pattern), true, optional, path + ":" + std::to_string(line), files,
                           error)) {
            return false;
        }
        for (const std::string& file : files) {
            if (!ReadFile(file, error)) return false;
        }
        return true;
    }

    // A value still holding a variable or a back reference stands for the directory before it.
    void AddRoot(const std::string& value, const std::string& path, int line) {
        std::string known = StaticPathPrefix(value, "$");
        if (!known.empty()) m_out.AddRoot(JoinPath(m_serverRoot, known), kServer, path, line);
    }

    std::string m_serverRoot;
    Environment m_vars;
    const ApacheSetup& m_setup;
    ConfigFindings& m_out;
    CIncludeGuard m_guard;
};
}  // namespace

bool ReadApacheSetup(const ApacheSetup& setup, ConfigFindings& out, std::string& error) {
    return CApacheReader(setup, out).Read(error);
}
