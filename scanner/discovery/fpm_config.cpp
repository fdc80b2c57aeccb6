// PHP-FPM configuration reader: the main file and its includes (wildcards), one section per
// pool, and the directories a pool's code runs from: chdir, doc_root and every open_basedir
// entry (php_value or php_admin_value), inside the pool's chroot when it has one, or the chroot
// itself when it names nothing else. $pool and ${NAME} (the master's environment) are replaced;
// a value still holding a variable, or a relative one, is reported as unresolved.
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/include_reader.h"

namespace {
constexpr const char* kServer = "php-fpm";

// Strips spaces, tabs and carriage returns from both ends; a line of blanks alone gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e + 1 - b);
}

// Removes one pair of matching outer quotes, so "'/srv/a'" gives "/srv/a". A lone or mismatched
// quote is left as it is.
std::string Unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A value with where it was set.
struct Setting {
    std::string value;
    std::string file;
    int line = 0;
};

// The settings of the pool being read; an empty value means its key was not set.
struct Pool {
    std::string name;
    Setting chroot, chdir, docRoot, openBasedir;
};

// m_files reads the main file and each include, passing every file's text to ReadLines. One pool
// at a time is held in m_pool and becomes findings in FinishPool, either at the next section
// header or at the end of Read. The last pool depends on that final call.
class CFpmReader {
public:
    CFpmReader(const FpmSetup& setup, ConfigFindings& out) : m_setup(setup), m_out(out) {}

    bool Read(std::string& error) {
        if (!m_files.ReadFile(m_setup.confFile, error)) return false;
        FinishPool();
        return true;
    }

private:
    bool ReadLines(const std::string& path, const std::string& text, std::string& error) {
        int number = 0;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = Trim(text.substr(start, end - start));
            start = end + 1;
            ++number;
            // Lines are counted from 1, comments included, so the numbers match the file.
            if (line.empty() || line[0] == ';' || line[0] == '#') continue;
            if (line[0] == '[') {
                FinishPool();
                size_t close = line.find(']');
                // "[www]" finds close at 4 and gives substr(1, 3) == "www"; without a ']' the rest
                // of the line, "www" from "[www", becomes the name.
                std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                m_inPool = name != "global";
                // Each header starts from empty settings, so a pool name seen again in another
                // file does not merge with the earlier one.
                m_pool = Pool{name, {}, {}, {}, {}};
                continue;
            }
            size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string key = Trim(line.substr(0, equals));
            std::string value = Unquoted(Trim(line.substr(equals + 1)));
            if (key == "include") {
                // Relative to the main file's directory, wherever the include stands.
                std::string pattern = JoinPath(DirectoryOf(m_setup.confFile), ExpandBracedVariables(value, m_setup.env));
                // A failure in an included file ends the whole read with that file's error.
                if (!m_files.Include(pattern, false, false, path + ":" + std::to_string(number), error)) return false;
            } else if (m_inPool) {
                Setting setting{value, path, number};
                // When a key repeats, its last value wins.
                if (key == "chroot") m_pool.chroot = setting;
                else if (key == "chdir") m_pool.chdir = setting;
                else if (key == "php_value[doc_root]" || key == "php_admin_value[doc_root]") m_pool.docRoot = setting;
                else if (key == "php_value[open_basedir]" || key == "php_admin_value[open_basedir]")
                    m_pool.openBasedir = setting;
            }
        }
        return true;
    }

    // "$pool" is replaced after ${NAME}: pool "www" with "/srv/$pool/${SITE}" and SITE=a gives
    // "/srv/www/a". The search resumes after the inserted name, so a name that holds "$pool" is
    // not expanded again.
    std::string Expanded(const std::string& value) const {
        std::string out = ExpandBracedVariables(value, m_setup.env);
        for (size_t at = out.find("$pool"); at != std::string::npos; at = out.find("$pool", at + m_pool.name.size()))
            out.replace(at, 5, m_pool.name);
        return out;
    }

    // One directory a pool names: below its chroot, when it has one.
    void AddDirectory(const std::string& written, const std::string& chroot, const Setting& where) {
        std::string value = Expanded(written);
        if (value.empty()) return;
        // Any '$' left over, from an unknown ${NAME} or another variable, is reported with the
        // text as written.
        if (value.find('$') != std::string::npos) {
            m_out.AddUnresolved(written, kServer, where.file, where.line, "unknown variable in " + written);
        } else if (value[0] != '/') {
            m_out.AddUnresolved(written, kServer, where.file, where.line, "not an absolute path");
        } else {
            // chroot "/jail" and value "/www" give "/jail/www"; AddRoot then tidies the path.
            m_out.AddRoot(chroot.empty() ? value : chroot + value, kServer, where.file, where.line);
        }
    }

    // FinishPool runs at every section header and at the end of Read. Clearing m_inPool means the
    // sections that are not pools, and a second call, add nothing.
    void FinishPool() {
        if (!m_inPool) return;
        std::string chroot = Expanded(m_pool.chroot.value);
        // A chroot that is relative or still holds a variable is reported and then dropped, so the
        // pool's directories are added without it.
        if (!chroot.empty() && (chroot[0] != '/' || chroot.find('$') != std::string::npos)) {
            m_out.AddUnresolved(m_pool.chroot.value, kServer, m_pool.chroot.file, m_pool.chroot.line,
                                "unknown variable or relative path");
            chroot.clear();
        }
        while (chroot.size() > 1 && chroot.back() == '/') chroot.pop_back();
        bool named = false;
        for (const Setting* s : {&m_pool.chdir, &m_pool.docRoot}) {
            if (s->value.empty()) continue;
            AddDirectory(s->value, chroot, *s);
            named = true;
        }
        const std::string& list = m_pool.openBasedir.value;
        // open_basedir is split on ':', so "/srv/a: /tmp" gives "/srv/a" and "/tmp"; empty entries
        // are skipped.
        for (size_t start = 0; start < list.size();) {
            size_t colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            std::string entry = Trim(list.substr(start, colon - start));
            start = colon + 1;
            if (entry.empty()) continue;
            AddDirectory(entry, chroot, m_pool.openBasedir);
            named = true;
        }
        // A pool that names no other directory gets its chroot as the root, recorded against the
        // chroot's line.
        if (!named && !chroot.empty()) m_out.AddRoot(chroot, kServer, m_pool.chroot.file, m_pool.chroot.line);
        m_inPool = false;
    }

    const FpmSetup& m_setup;
    ConfigFindings& m_out;
    CIncludeReader m_files{[this](const std::string& path, const std::string& text, std::string& error) {
        return ReadLines(path, text, error);
    }};
    Pool m_pool;
    bool m_inPool = false;
};
}  // namespace

bool ReadFpmSetup(const FpmSetup& setup, ConfigFindings& out, std::string& error) {
    return CFpmReader(setup, out).Read(error);
}
