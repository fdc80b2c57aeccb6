// Locating each running server's configuration from its command line, its environment and
// the settings built into its program.
#include "discovery/server_setups.h"

#include <sys/stat.h>

#include "kolt/xprocess.h"

namespace {
// A server program answers its version option at once; one that hangs must not stall the run.
constexpr UINT kVersionQueryLimitMs = 10000;

bool IsFile(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file also counts.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string VersionOutput(const std::string& program) {
    // An empty program, a failed run or one past the time limit all give empty output, which
    // callers treat as built-ins not known.
    if (program.empty()) return std::string();
    CXStringList args;
    args.AddTail("-V");
    CXString output;
    if (!RunShell3(program.c_str(), args, output, kVersionQueryLimitMs)) return std::string();
    return output;
}

// The values of every "-X value" / "-Xvalue" option of a one-letter name, in order.
std::vector<std::string> RepeatedOption(const std::vector<std::string>& args, const char* option) {
    std::vector<std::string> values;
    const std::string flag(option);
    // Starts at 1 to skip the program; a final flag with no value after it is ignored.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) {
            values.push_back(args[++i]);
        } else if (args[i].size() > flag.size() && args[i].compare(0, flag.size(), flag) == 0 && flag.size() == 2) {
            values.push_back(args[i].substr(2));
        }
    }
    return values;
}

std::string SystemProperty(const std::vector<std::string>& args, const std::string& name) {
    const std::string key = "-D" + name + "=";
    std::string value;
    for (const std::string& arg : args) {
        // The last occurrence wins; for example "-Dcatalina.base=/opt/t" gives "/opt/t", and
        // absence gives an empty string.
        if (arg.compare(0, key.size(), key) == 0) value = arg.substr(key.size());
    }
    return value;
}

std::string EnvironmentValue(const Environment& env, const char* name) {
    auto it = env.find(name);
    // A missing name and one set to an empty value give the same empty result.
    return it == env.end() ? std::string() : it->second;
}
}  // namespace

// The last occurrence wins and value is left untouched when nothing is found, so callers preset
// defaults in it. Forms: "-c x" for any option, "--opt=x" for long ones, "-cx" for two-character
// short ones; "-config" matches only as a separate word.
bool OptionValue(const std::vector<std::string>& args, const std::string& option, std::string& value) {
    bool found = false;
    const bool longOption = option.starts_with("--");
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == option && i + 1 < args.size()) {
            value = args[++i];
            found = true;
        } else if (longOption && arg.starts_with(option + "=")) {
            value = arg.substr(option.size() + 1);
            found = true;
        } else if (!longOption && option.size() == 2 && arg.size() > 2 && arg.starts_with(option)) {
            value = arg.substr(2);
            found = true;
        }
    }
    return found;
}

std::string ApacheBuiltIn(const std::string& versionOutput, const std::string& name) {
    const std::string key = name + "=\"";
    // The first NAME="value" pair of the -V output is used, for example HTTPD_ROOT="/etc/httpd"
    // gives "/etc/httpd"; a missing closing quote gives an empty string.
    size_t at = versionOutput.find(key);
    if (at == std::string::npos) return std::string();
    size_t start = at + key.size();
    size_t end = versionOutput.find('"', start);
    return end == std::string::npos ? std::string() : versionOutput.substr(start, end - start);
}

std::string NginxBuiltIn(const std::string& versionOutput, const std::string& name) {
    const std::string key = "--" + name + "=";
    size_t at = versionOutput.find(key);
    if (at == std::string::npos) return std::string();
    size_t start = at + key.size();
    // The value runs to the next blank or the end: "--prefix=/usr/share/nginx/ --conf-path=..."
    // gives "/usr/share/nginx/".
    size_t end = versionOutput.find_first_of(" \t\r\n", start);
    return versionOutput.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool ApacheSetupOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                   ApacheSetup& setup, std::string& config, std::string& reason) {
    OptionValue(server.args, "-d", setup.serverRoot);
    OptionValue(server.args, "-f", setup.confFile);
    setup.preDirectives = RepeatedOption(server.args, "-C");
    setup.postDirectives = RepeatedOption(server.args, "-c");
    setup.env = server.env;
    setup.passwdFile = paths.passwdFile;
    // Values from the command line are kept; the program is asked only for what is still missing.
    if (setup.serverRoot.empty() || setup.confFile.empty()) {
        std::string output = VersionOutput(server.program);
        if (setup.serverRoot.empty()) setup.serverRoot = ApacheBuiltIn(output, "HTTPD_ROOT");
        if (setup.confFile.empty()) setup.confFile = ApacheBuiltIn(output, "SERVER_CONFIG_FILE");
    }
    // A program that cannot be asked: the distributions' own locations.
    for (const CXString& root : paths.apacheRoots) {
        if (!setup.serverRoot.empty() && !setup.confFile.empty()) break;
        for (const char* file : {"apache2.conf", "conf/httpd.conf"}) {
            // A root is used only while both values are unknown; in each root "apache2.conf" is
            // tried before "conf/httpd.conf", for example "/etc/apache2" with "apache2.conf".
            if (setup.serverRoot.empty() && setup.confFile.empty() && IsFile(JoinPath(root, file))) {
                setup.serverRoot = root;
                setup.confFile = file;
            }
        }
    }
    if (setup.confFile.empty()) {
        reason = "its configuration file is not named on its command line and its program cannot be asked";
        return false;
    }
    // The root is joined onto the working directory first because the configuration path is built
    // from the joined root.
    setup.serverRoot = JoinPath(server.workDir, setup.serverRoot);
    config = JoinPath(setup.serverRoot, setup.confFile);
    return true;
}

bool NginxSetupOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                  NginxSetup& setup, std::string& config, std::string& reason) {
    bool givenConf = OptionValue(server.args, "-c", setup.confFile);
    bool givenPrefix = OptionValue(server.args, "-p", setup.prefix);
    if (!givenConf || !givenPrefix) {
        std::string output = VersionOutput(server.program);
        if (!givenPrefix) setup.prefix = NginxBuiltIn(output, "prefix");
        if (!givenConf) setup.confFile = NginxBuiltIn(output, "conf-path");
        // Only an empty answer falls back to the configured defaults; an answer lacking conf-path
        // leaves confFile empty and fails below.
        if (output.empty()) {
            if (!givenPrefix) setup.prefix = paths.nginxPrefix;
            if (!givenConf) setup.confFile = paths.nginxConf;
        }
    }
    if (setup.confFile.empty()) {
        reason = "its program does not name its configuration file";
        return false;
    }
    setup.prefix = JoinPath(server.workDir, setup.prefix);
    // The configuration is joined onto the prefix, or onto the working directory when there is no
    // prefix.
    setup.confFile = JoinPath(setup.prefix.empty() ? server.workDir : setup.prefix, setup.confFile);
    config = setup.confFile;
    return true;
}

bool TomcatSetupOf(const CWebServerDectector::WebServerInfo& server, TomcatSetup& setup, std::string& config,
                   std::string& reason) {
    setup.base = SystemProperty(server.args, "catalina.base");
    setup.home = SystemProperty(server.args, "catalina.home");
    if (setup.base.empty()) setup.base = EnvironmentValue(server.env, "CATALINA_BASE");
    if (setup.home.empty()) setup.home = EnvironmentValue(server.env, "CATALINA_HOME");
    // The system property beats the environment variable, and the base falls back to the home when
    // only that is known.
    if (setup.base.empty()) setup.base = setup.home;
    if (setup.base.empty()) {
        reason = "neither catalina.base nor CATALINA_BASE is set";
        return false;
    }
    setup.base = JoinPath(server.workDir, setup.base);
    setup.home = JoinPath(server.workDir, setup.home);
    // Bootstrap's own "-config <file>" names another server.xml.
    std::string serverXml = "conf/server.xml";
    // The preset "conf/server.xml" stays unless "-config" gives another.
    OptionValue(server.args, "-config", serverXml);
    setup.serverXml = JoinPath(setup.base, serverXml);
    config = setup.serverXml;
    return true;
}

bool LighttpdConfigOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                      std::string& config, std::string& reason) {
    // Never fails: without "-f" the configured default is used.
    if (!OptionValue(server.args, "-f", config)) config = paths.lighttpdConf;
    config = JoinPath(server.workDir, config);
    (void)reason;
    return true;
}

bool CaddySetupOf(const CWebServerDectector::WebServerInfo& server, CaddySetup& setup, std::string& config,
                  std::string& reason) {
    setup.workDir = server.workDir;
    setup.env = server.env;
    // The second argument is Caddy's subcommand.
    const std::string command = server.args.size() > 1 ? server.args[1] : std::string();
    if (command == "file-server") {
        // The quick file server serves one directory, named on the command line.
        std::string root = server.workDir;
        for (const char* option : {"--root", "-root", "-r"}) OptionValue(server.args, option, root);
        setup.confFile.clear();
        // Here config names the served directory rather than a file, and confFile is left empty.
        config = JoinPath(server.workDir, root);
        return true;
    }
    // Other subcommands are declined without a reason.
    if (command != "run" && command != "start") return false;
    std::string adapter;
    // Flags may be written with one dash or two.
    bool givenAdapter = OptionValue(server.args, "--adapter", adapter);
    // The call comes before || so it always runs; when both spellings are given, the one-dash
    // value is read last and wins.
    givenAdapter = OptionValue(server.args, "-adapter", adapter) || givenAdapter;
    bool givenConfig = OptionValue(server.args, "--config", setup.confFile);
    givenConfig = OptionValue(server.args, "-config", setup.confFile) || givenConfig;
    // Without a named configuration, a Caddyfile in the working directory is read with the
    // caddyfile adapter.
    if (!givenConfig) {
        if (!IsFile(JoinPath(server.workDir, "Caddyfile"))) {
            reason = "it runs a configuration that is not kept in a file";
            config = "(loaded through its admin endpoint)";
            return false;
        }
        setup.confFile = "Caddyfile";
        adapter = "caddyfile";
        givenAdapter = true;
    }
    setup.confFile = JoinPath(server.workDir, setup.confFile);
    config = setup.confFile;
    // When there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    std::string name = setup.confFile.substr(setup.confFile.rfind('/') + 1);
    // For example "Caddyfile.prod" or "site.caddyfile" gives caddyfile, and "caddy.json" gives
    // json.
    if (!givenAdapter) adapter = (name.starts_with("Caddyfile") || name.ends_with(".caddyfile")) ? "caddyfile" : "json";
    // An explicitly named adapter other than these two, such as "yaml", is refused.
    if (adapter != "caddyfile" && adapter != "json") {
        reason = "its configuration is in the \"" + adapter + "\" format, which is not read";
        return false;
    }
    setup.json = adapter == "json";
    return true;
}

bool FpmSetupOf(const CWebServerDectector::WebServerInfo& server, FpmSetup& setup, std::string& config,
                std::string& reason) {
    setup.env = server.env;
    const std::vector<std::string>& args = server.args;
    // A master title like "php-fpm: master process (/etc/php/8.2/fpm/php-fpm.conf)" yields the
    // path inside the parentheses; "-y" is tried next, and "--fpm-config" only when "-y" is
    // absent.
    if (args.size() >= 4 && args[0] == "php-fpm:" && args[3].size() > 2 && args[3].front() == '(' &&
        args[3].back() == ')') {
        setup.confFile = args[3].substr(1, args[3].size() - 2);
    } else if (!OptionValue(args, "-y", setup.confFile)) {
        OptionValue(args, "--fpm-config", setup.confFile);
    }
    if (setup.confFile.empty()) {
        std::string name = server.program.substr(server.program.rfind('/') + 1);
        // For example "/usr/sbin/php-fpm8.2" gives "/etc/php/8.2/fpm/php-fpm.conf"; a plain
        // "php-fpm" or an empty program gives nothing.
        if (name.size() > 7 && name.compare(0, 7, "php-fpm") == 0) setup.confFile = "/etc/php/" + name.substr(7) + "/fpm/php-fpm.conf";
    }
    if (setup.confFile.empty()) {
        reason = "its configuration file is not named on its command line";
        return false;
    }
    setup.confFile = JoinPath(server.workDir, setup.confFile);
    config = setup.confFile;
    return true;
}
