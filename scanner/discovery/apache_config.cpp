// Apache configuration reader: logical lines (with '\' continuations), quoted words, Define and
// ${NAME} values, ServerRoot, Include and IncludeOptional with wildcards and directories, and
// the roots of DocumentRoot (in the main server and every VirtualHost), Alias, ScriptAlias and
// their Match forms, with ServerName and ServerAlias as host names. Conditional sections are
// read whole: a root behind a condition may be served, and scanning it costs little.
// <Macro> bodies are kept and read again, parameters replaced, at each Use; UserDir names the
// folder of every user's home directory that has it (less the users it disables). A root
// still holding an undefined ${NAME} from its start, or a Use of a macro never defined, is
// reported as unresolved.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/include_reader.h"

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

std::string Lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr size_t kMaxMacroDepth = 16;

// A <Macro> section: its parameters and the logical lines of its body with their numbers.
struct Macro {
    std::vector<std::string> params;
    std::vector<std::pair<std::string, int>> body;
};

// Each parameter replaced by its argument in the text, the longest names first so that $dir
// never eats the start of $dirname.
std::string ExpandMacroLine(const std::string& line, const std::vector<std::string>& params,
                            const std::vector<std::string>& args) {
    std::vector<size_t> order(params.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return params[a].size() > params[b].size(); });
    std::string out;
    for (size_t i = 0; i < line.size();) {
        bool replaced = false;
        for (size_t k : order) {
            if (!params[k].empty() && line.compare(i, params[k].size(), params[k]) == 0) {
                out += args[k];
                i += params[k].size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += line[i++];
    }
    return out;
}

// A UserDir directory with the place it was named.
struct UserDirName {
    std::string dir;
    std::string file;
    int line = 0;
};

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
        if (!m_files.ReadFile(JoinPath(m_serverRoot, m_setup.confFile), error)) return false;
        for (const std::string& line : m_setup.postDirectives) {
            if (!ApplyLine(line, "-c", 0, error)) return false;
        }
        AddUserDirRoots();
        return true;
    }

private:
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
            if (!TakeLine(logical, path, first, error)) return false;
            logical.clear();
        }
        return logical.empty() || TakeLine(logical, path, first, error);
    }

    // A line of a file: kept in the body of the macro being defined, or applied.
    bool TakeLine(const std::string& raw, const std::string& path, int line, std::string& error) {
        size_t begin = raw.find_first_not_of(" \t");
        std::string text = begin == std::string::npos ? std::string() : raw.substr(begin);
        if (m_macro) {
            if (strncasecmp(text.c_str(), "</Macro>", 8) == 0)
                m_macro = nullptr;
            else
                m_macro->body.emplace_back(text, line);
            return true;
        }
        if (strncasecmp(text.c_str(), "<Macro", 6) == 0 && text.size() > 6 && (text[6] == ' ' || text[6] == '\t')) {
            std::vector<std::string> words;
            std::string head = text.substr(0, text.rfind('>'));
            if (SplitWords(head, words) && words.size() >= 2) {
                m_macro = &m_macros[Lower(words[1])];
                *m_macro = Macro{{words.begin() + 2, words.end()}, {}};
            }
            return true;
        }
        return ApplyLine(raw, path, line, error);
    }

    // Use NAME ARGS: the macro's body read as if written at the Use line.
    bool UseMacro(const std::vector<std::string>& words, const std::string& path, int line, std::string& error) {
        auto found = m_macros.find(Lower(words[1]));
        std::string written = "Use";
        for (size_t i = 1; i < words.size(); ++i) written += " " + words[i];
        if (found == m_macros.end()) {
            m_out.AddUnresolved(written, kServer, path, line, "macro " + words[1] + " is not defined");
            return true;
        }
        const Macro macro = found->second;  // a copy: the body may define macros of its own
        std::vector<std::string> args(words.begin() + 2, words.end());
        if (args.size() != macro.params.size() || m_useDepth >= kMaxMacroDepth) {
            m_out.AddUnresolved(written, kServer, path, line,
                                args.size() != macro.params.size() ? "wrong number of macro arguments"
                                                                   : "macros nested too deep");
            return true;
        }
        ++m_useDepth;
        bool ok = true;
        for (const auto& [text, number] : macro.body)
            if (ok) ok = TakeLine(ExpandMacroLine(text, macro.params, args), path, line, error);
        --m_useDepth;
        return ok;
    }

    void UserDir(const std::vector<std::string>& words, const std::string& path, int line) {
        if (words.size() < 2) return;
        bool disabled = SameName(words[1], "disabled"), enabled = SameName(words[1], "enabled");
        if (disabled && words.size() == 2) {
            m_userDirAllDisabled = true;
        } else if (disabled || enabled) {
            for (size_t i = 2; i < words.size(); ++i) (disabled ? m_userDirDisabled : m_userDirEnabled).insert(words[i]);
        } else {
            for (size_t i = 1; i < words.size(); ++i)
                if (words[i].find("://") == std::string::npos) m_userDirs.push_back({words[i], path, line});
        }
    }

    bool UserDirServes(const std::string& user) const {
        if (m_userDirDisabled.count(user)) return false;
        return !m_userDirAllDisabled || m_userDirEnabled.count(user);
    }

    // Each user's directory that UserDir names and that exists.
    void AddUserDirRoots() {
        if (m_userDirs.empty()) return;
        std::string text, error;
        if (!ReadConfigText(m_setup.passwdFile, text, error)) {
            for (const UserDirName& name : m_userDirs)
                m_out.AddUnresolved("UserDir " + name.dir, kServer, name.file, name.line, "the users cannot be listed: " + error);
            return;
        }
        std::set<std::string> homes;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::vector<std::string> fields;
            for (size_t f = start; f <= end;) {
                size_t colon = text.find(':', f);
                if (colon == std::string::npos || colon > end) colon = end;
                fields.push_back(text.substr(f, colon - f));
                f = colon + 1;
            }
            start = end + 1;
            if (fields.size() < 6 || fields[0].empty() || !UserDirServes(fields[0])) continue;
            for (const UserDirName& name : m_userDirs) {
                std::string dir = UserDirectoryOf(name.dir, fields[0], fields[5]);
                if (!dir.empty() && homes.insert(dir).second && IsDirectory(dir)) m_out.AddRoot(dir, kServer, name.file, name.line);
            }
        }
    }

    // "public_html" below the home; "/srv/*/www" with the user's name for '*'; "/srv/users"
    // with the name below it.
    static std::string UserDirectoryOf(const std::string& dir, const std::string& user, const std::string& home) {
        if (dir.empty()) return {};
        if (dir[0] != '/') return home.empty() || home[0] != '/' ? std::string() : JoinPath(home, dir);
        size_t star = dir.find('*');
        if (star == std::string::npos) return JoinPath(dir, user);
        return dir.substr(0, star) + user + dir.substr(star + 1);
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
            return m_files.Include(JoinPath(m_serverRoot, words[1]), true, SameName(name, "IncludeOptional"),
                                   path + ":" + std::to_string(line), error);
        } else if (SameName(name, "DocumentRoot") && count == 2) {
            AddRoot(words[1], path, line);
        } else if ((SameName(name, "Alias") || SameName(name, "ScriptAlias")) && count >= 2) {
            AddRoot(words[count - 1], path, line);
        } else if ((SameName(name, "AliasMatch") || SameName(name, "ScriptAliasMatch")) && count == 3) {
            AddRoot(words[2], path, line);
        } else if (SameName(name, "Use") && count >= 2) {
            return UseMacro(words, path, line, error);
        } else if (SameName(name, "UserDir")) {
            UserDir(words, path, line);
        } else if (SameName(name, "ServerName") && count == 2) {
            m_out.AddHost(HostOfServerName(words[1]));
        } else if (SameName(name, "ServerAlias")) {
            for (size_t i = 1; i < count; ++i) m_out.AddHost(words[i]);
        }
        return true;
    }

    // A value still holding a variable or a back reference stands for the directory before it.
    void AddRoot(const std::string& value, const std::string& path, int line) {
        std::string known = StaticPathPrefix(value, "$");
        if (!known.empty()) {
            m_out.AddRoot(JoinPath(m_serverRoot, known), kServer, path, line);
        } else if (size_t dollar = value.find('$'); dollar != std::string::npos) {
            size_t end = value.compare(dollar, 2, "${") == 0 ? value.find('}', dollar) : value.find('/', dollar);
            std::string variable = value.substr(dollar, end == std::string::npos ? end : end - dollar + (value[end] == '}'));
            m_out.AddUnresolved(value, kServer, path, line, "unknown variable " + variable);
        }
    }

    std::string m_serverRoot;
    Environment m_vars;
    std::map<std::string, Macro> m_macros;  // by lower-case name
    Macro* m_macro = nullptr;               // the macro whose body is being read
    size_t m_useDepth = 0;
    std::vector<UserDirName> m_userDirs;
    bool m_userDirAllDisabled = false;
    std::set<std::string> m_userDirDisabled, m_userDirEnabled;
    const ApacheSetup& m_setup;
    ConfigFindings& m_out;
    CIncludeReader m_files{[this](const std::string& path, const std::string& text, std::string& error) {
        return ReadLines(path, text, error);
    }};
};
}  // namespace

bool ReadApacheSetup(const ApacheSetup& setup, ConfigFindings& out, std::string& error) {
    return CApacheReader(setup, out).Read(error);
}
