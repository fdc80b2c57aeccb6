// Caddy configuration reader: the Caddyfile (environment values, comments, quoted and raw
// tokens, blocks, site addresses, snippets and file imports) and the native JSON form. Roots
// come from every root directive (and file_server's root subdirective) of a Caddyfile, and from
// the "root" of every handler of a JSON configuration; host names from the site addresses and
// host matchers.
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/include_reader.h"
#include "discovery/json_reader.h"

namespace {
constexpr const char* kServer = "caddy";
constexpr size_t kMaxBlockDepth = 64;

struct CToken {
    std::string text;
    int line = 0;
    bool quoted = false;
};

// {$NAME} and {$NAME:default} replaced, as the server does before it reads the file.
std::string ExpandEnvironment(const std::string& text, const Environment& env) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find("{$", i);
        size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos || text.find('\n', open) < close) {
            out.append(text, i, open == std::string::npos ? std::string::npos : open + 2 - i);
            if (open == std::string::npos) break;
            i = open + 2;
            continue;
        }
        std::string name = text.substr(open + 2, close - open - 2);
        std::string fallback;
        if (size_t colon = name.find(':'); colon != std::string::npos) {
            fallback = name.substr(colon + 1);
            name.resize(colon);
        }
        auto it = env.find(name);
        out.append(text, i, open - i);
        out += it != env.end() ? it->second : fallback;
        i = close + 1;
    }
    return out;
}

// The tokens of a Caddyfile; false for an unterminated quote.
bool Tokenize(const std::string& text, std::vector<CToken>& tokens, int& badLine) {
    size_t i = 0;
    int line = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '`') {
            CToken t{std::string(), line, true};
            size_t j = i + 1;
            for (; j < text.size() && text[j] != c; ++j) {
                if (c == '"' && text[j] == '\\' && j + 1 < text.size() && text[j + 1] == '"') ++j;
                if (text[j] == '\n') ++line;
                t.text += text[j];
            }
            if (j >= text.size()) {
                badLine = t.line;
                return false;
            }
            tokens.push_back(std::move(t));
            i = j + 1;
        } else {
            CToken t{std::string(), line, false};
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') {
                t.text += text[i++];
            }
            tokens.push_back(std::move(t));
        }
    }
    return true;
}

bool IsOpen(const CToken& t) { return !t.quoted && t.text == "{"; }
bool IsClose(const CToken& t) { return !t.quoted && t.text == "}"; }

// The host of a site address: scheme, port and path removed.
std::string HostOfAddress(std::string address) {
    if (!address.empty() && address.back() == ',') address.pop_back();
    if (size_t scheme = address.find("://"); scheme != std::string::npos) address = address.substr(scheme + 3);
    address = address.substr(0, address.find('/'));
    if (address.starts_with('[')) return std::string();
    return address.substr(0, address.find(':'));
}

// A root up to its first placeholder, relative ones under the working directory; empty when
// it starts with a placeholder.
std::string KnownRoot(const std::string& value, const std::string& workDir) {
    std::string known = StaticPathPrefix(value, "{");
    return known.empty() ? known : JoinPath(workDir, known);
}

class CCaddyfileReader {
public:
    CCaddyfileReader(const CaddySetup& setup, ConfigFindings& out) : m_setup(setup), m_out(out) {}

    bool Read(std::string& error) { return m_files.ReadFile(m_setup.confFile, error); }

private:
    bool ReadText(const std::string& path, const std::string& text, std::string& error) {
        std::vector<CToken> tokens;
        int badLine = 0;
        if (!Tokenize(ExpandEnvironment(text, m_setup.env), tokens, badLine))
            return Fail(path, badLine, "unterminated quoted token", error);
        return ReadTokens(path, tokens, error);
    }

    // Line by line: a line is a directive with its arguments, and one ending in "{" opens a
    // block that a "}" line closes. At the top level, a line that opens a block names a site
    // (or a snippet, or the global options when it is the bare "{").
    bool ReadTokens(const std::string& path, const std::vector<CToken>& tokens, std::string& error) {
        size_t depth = 0;
        size_t i = 0;
        while (i < tokens.size()) {
            std::vector<const CToken*> line;
            int number = tokens[i].line;
            while (i < tokens.size() && tokens[i].line == number) line.push_back(&tokens[i++]);
            // A quoted token that spans lines keeps the rest of its last line with it.
            if (IsClose(*line.front())) {
                if (depth == 0) return Fail(path, number, "unexpected '}'", error);
                --depth;
                line.erase(line.begin());
                if (line.empty()) continue;
            }
            bool opens = IsOpen(*line.back());
            if (opens) line.pop_back();
            if (depth == 0 && !line.empty() && opens) {
                if (!line[0]->text.starts_with('(')) {
                    for (const CToken* address : line) m_out.AddHost(HostOfAddress(address->text));
                }
            } else if (depth == 0 && !opens && !m_sawSiteLine && !line.empty() && line[0]->text != "import") {
                // A file of one site may give its address on the first line without braces.
                for (const CToken* address : line) m_out.AddHost(HostOfAddress(address->text));
                m_sawSiteLine = true;
            } else if (!line.empty() && !Directive(path, line, error)) {
                return false;
            }
            if (opens && ++depth > kMaxBlockDepth) return Fail(path, number, "blocks nested too deep", error);
        }
        if (depth != 0) return Fail(path, tokens.back().line, "block never closed", error);
        return true;
    }

    bool Directive(const std::string& path, const std::vector<const CToken*>& line, std::string& error) {
        const std::string& name = line[0]->text;
        if (name == "root" && line.size() >= 2) {
            // root [matcher] path: one argument is the path itself.
            std::string dir = KnownRoot(line.back()->text, m_setup.workDir);
            if (!dir.empty()) m_out.AddRoot(dir, kServer, path, line[0]->line);
        } else if (name == "import" && line.size() >= 2) {
            return Import(path, *line[1], error);
        }
        return true;
    }

    // A file pattern relative to the importing file; a snippet name matches no file and its
    // block has been read where it was defined.
    bool Import(const std::string& path, const CToken& target, std::string& error) {
        return m_files.Include(JoinPath(DirectoryOf(path), target.text), false, true,
                               path + ":" + std::to_string(target.line), error);
    }

    static bool Fail(const std::string& path, int line, const std::string& what, std::string& error) {
        error = path + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    const CaddySetup& m_setup;
    ConfigFindings& m_out;
    CIncludeReader m_files{[this](const std::string& path, const std::string& text, std::string& error) {
        return ReadText(path, text, error);
    }};
    bool m_sawSiteLine = false;
};

// JSON: every handler's "root", and the names of every host matcher.
void CollectJson(const JsonValue& value, const CaddySetup& setup, ConfigFindings& out) {
    if (value.kind == JsonValue::Object) {
        const JsonValue* handler = value.Member("handler");
        const JsonValue* root = value.Member("root");
        if (handler && root && root->kind == JsonValue::String) {
            std::string dir = KnownRoot(root->text, setup.workDir);
            if (!dir.empty()) out.AddRoot(dir, kServer, setup.confFile, root->line);
        }
        if (const JsonValue* hosts = value.Member("host"); hosts && hosts->kind == JsonValue::Array) {
            for (const JsonValue& host : hosts->items) {
                if (host.kind == JsonValue::String) out.AddHost(host.text);
            }
        }
    }
    for (const JsonValue& child : value.items) CollectJson(child, setup, out);
}
}  // namespace

bool ReadCaddySetup(const CaddySetup& setup, ConfigFindings& out, std::string& error) {
    if (!setup.json) return CCaddyfileReader(setup, out).Read(error);
    std::string text;
    if (!ReadConfigText(setup.confFile, text, error)) return false;
    JsonValue document;
    std::string why;
    if (!ParseJson(text, document, why)) {
        error = setup.confFile + ": " + why;
        return false;
    }
    CollectJson(document, setup, out);
    return true;
}
