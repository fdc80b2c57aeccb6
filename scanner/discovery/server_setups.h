// How each kind of server was started: its command line options and, where the options leave
// something out, the settings built into its program, turned into what its configuration
// reader needs.
#pragma once

#include <string>

#include "discovery/config_readers.h"
#include "discovery/web_server_detector.h"

// The value of an option given as "-f value", "-fvalue" (one-letter options) or
// "--name value", "--name=value"; the last one given counts. False when it is not given.
bool OptionValue(const std::vector<std::string>& args, const std::string& option, std::string& value);

// A built-in setting out of the program's version output: Apache's -D NAME="value" lines,
// Nginx's --name=value arguments. Empty when absent.
std::string ApacheBuiltIn(const std::string& versionOutput, const std::string& name);
std::string NginxBuiltIn(const std::string& versionOutput, const std::string& name);

// Each returns the main configuration file in config (for messages) and false with reason
// when the server's configuration cannot be located.
bool ApacheSetupOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                   ApacheSetup& setup, std::string& config, std::string& reason);
bool NginxSetupOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                  NginxSetup& setup, std::string& config, std::string& reason);
bool TomcatSetupOf(const CWebServerDectector::WebServerInfo& server, TomcatSetup& setup, std::string& config,
                   std::string& reason);
bool LighttpdConfigOf(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                      std::string& config, std::string& reason);
// The master's file: from its title ("php-fpm: master process (FILE)"), -y or --fpm-config, or
// the distribution's place for a program named php-fpmX.Y.
bool FpmSetupOf(const CWebServerDectector::WebServerInfo& server, FpmSetup& setup, std::string& config,
                std::string& reason);
// False also for a server that serves no files from its command line alone (a reverse proxy
// started without a configuration): then reason is empty.
bool CaddySetupOf(const CWebServerDectector::WebServerInfo& server, CaddySetup& setup, std::string& config,
                  std::string& reason);
