// PHP archives made by the real php-cli for tests of the archive reader and the deep pass.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Builds dir/lib.phar with three entries: "index.php" stored as is, "lib/run.php" deflated and
// "lib/bz.php" bzip2-compressed (deflated where the interpreter lacks bzip2), both holding
// entry (no single quotes in it). Returns the archive's bytes; empty when php could not build it.
inline std::string BuildPharArchive(const std::string& dir, const std::string& entry) {
    std::string path = dir + "/lib.phar";
    std::string script = dir + "/make-phar.php";
    std::ofstream(script) << "<?php $p = new Phar($argv[1]);\n"
                             "$p->addFromString('index.php', '<?php echo 1;');\n"
                             "$p->addFromString('lib/run.php', $argv[2]);\n"
                             "$p->addFromString('lib/bz.php', $argv[2]);\n"
                             "$p['lib/run.php']->compress(Phar::GZ);\n"
                             "$p['lib/bz.php']->compress(Phar::canCompress(Phar::BZ2) ? Phar::BZ2 : Phar::GZ);\n"
                             "$p->setStub(\"<?php Phar::mapPhar(); include 'phar://lib.phar/index.php'; "
                             "__HALT_COMPILER(); ?>\\r\\n\");\n";
    std::string cmd = "php -d phar.readonly=0 " + script + " " + path + " '" + entry + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
