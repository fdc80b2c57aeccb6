// The configuration readers of the supported web servers. Each one is given what the running
// server was started with, reads the configuration as that server would (includes, relative
// paths, variables), and adds the web roots and host names it serves to the findings. Each
// returns false, with error saying which file and why, when the configuration cannot be read
// or is not understood: the caller then knows it holds only part of the roots.
#pragma once

#include <string>
#include <vector>

#include "discovery/config_files.h"

struct NginxSetup {
    std::string confFile;  // absolute
    std::string prefix;    // relative roots are taken from here; ends without '/'
};
bool ReadNginxSetup(const NginxSetup& setup, ConfigFindings& out, std::string& error);

struct ApacheSetup {
    std::string serverRoot;                 // -d, or the program's built-in server root
    std::string confFile;                   // -f, or the built-in file; relative to serverRoot
    std::vector<std::string> preDirectives;   // -C, read before the file
    std::vector<std::string> postDirectives;  // -c, read after it
    Environment env;                        // ${NAME} values the configuration may use
    std::string passwdFile = "/etc/passwd";  // the users whose home directories UserDir serves
};
bool ReadApacheSetup(const ApacheSetup& setup, ConfigFindings& out, std::string& error);

struct TomcatSetup {
    std::string base;       // CATALINA_BASE
    std::string home;       // CATALINA_HOME
    std::string serverXml;  // -config, or conf/server.xml under base
};
bool ReadTomcatSetup(const TomcatSetup& setup, ConfigFindings& out, std::string& error);

bool ReadLighttpdConfig(const std::string& confFile, const Environment& env, ConfigFindings& out,
                        std::string& error);

struct CaddySetup {
    std::string confFile;  // a Caddyfile, or with json the native JSON configuration
    bool json = false;
    std::string workDir;   // the server's working directory: relative roots start there
    Environment env;       // {$NAME} values of a Caddyfile
};
bool ReadCaddySetup(const CaddySetup& setup, ConfigFindings& out, std::string& error);

// PHP-FPM: the main configuration file (from the master's title or its -y option) and the
// master's environment, for ${NAME} values.
struct FpmSetup {
    std::string confFile;
    Environment env;
};
bool ReadFpmSetup(const FpmSetup& setup, ConfigFindings& out, std::string& error);
