// The PHP-FPM reader: pools from included files, the directories each names (chdir, doc_root,
// open_basedir, inside the chroot), $pool and ${NAME}, the master's file from its title, and
// what cannot be resolved.
#include <gtest/gtest.h>

#include "discovery/config_readers.h"
#include "discovery/server_setups.h"
#include "discovery_test_util.h"

using namespace discovery_test;

TEST(FpmConfig, PoolDirectoriesChrootsAndUnresolvedValues) {
    TempDir tmp;
    // The include pattern is relative, so it is resolved from the directory of php-fpm.conf.
    WriteFile(tmp / "php-fpm.conf", "[global]\npid = /run/fpm.pid\ninclude=pool.d/*.conf\n");
    WriteFile(tmp / "pool.d/a.conf",
              "[shop]\n"
              "user = www-data\n"
              "chdir = /srv/$pool\n"
              "php_admin_value[open_basedir] = \"/srv/shop/code:${SHARED}/lib\"\n"
              "; chdir = /srv/commented\n"
              "[jail]\n"
              "chroot = /var/jail\n"
              "php_value[doc_root] = /www\n"
              "[bare]\n"
              "chroot = /var/bare/\n"
              "[broken]\n"
              "chdir = $HOME/www\n");
    // The environment supplies SHARED for the ${SHARED} in open_basedir.
    FpmSetup setup{tmp / "php-fpm.conf", {{"SHARED", "/opt/shared"}}};
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadFpmSetup(setup, found, error)) << error;
    // $pool becomes the pool name, and open_basedir is split at ':' into two roots. A doc_root
    // inside a chroot is joined to it, and a bare chroot loses its trailing slash. The commented
    // chdir and the user line give nothing.
    EXPECT_EQ(Described(found.roots, tmp.path()), (std::vector<std::string>{
                                                      "/srv/shop <- pool.d/a.conf:3",
                                                      "/srv/shop/code <- pool.d/a.conf:4",
                                                      "/opt/shared/lib <- pool.d/a.conf:4",
                                                      "/var/jail/www <- pool.d/a.conf:8",
                                                      "/var/bare <- pool.d/a.conf:10",
                                                  }));
    // $HOME is not in the environment, so that chdir is kept as unresolved with its line rather
    // than turned into a root.
    ASSERT_EQ(found.unresolved.size(), 1u);
    EXPECT_EQ(found.unresolved[0].value, "$HOME/www");
    EXPECT_EQ(found.unresolved[0].line, 12);

    CWebServerDectector::WebServerInfo master;
    master.type = CWebServerDectector::ServerType_PhpFpm;
    // The master's title names its configuration in parentheses, which FpmSetupOf returns as
    // config.
    master.args = {"php-fpm:", "master", "process", "(/etc/php/8.2/fpm/php-fpm.conf)"};
    std::string config, reason;
    ASSERT_TRUE(FpmSetupOf(master, setup, config, reason)) << reason;
    EXPECT_EQ(config, "/etc/php/8.2/fpm/php-fpm.conf");
}
