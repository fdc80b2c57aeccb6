// "php" in the program directory: runs one PHP file confined (see php_sandbox.h).
#include "analysis/sandbox/php_sandbox.h"

int main(int argc, char** argv) { return sandbox::LauncherMain(argc, argv); }
