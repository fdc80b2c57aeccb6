// Hostile PHP run through the launcher installed as "php": whatever the script tries, nothing
// outside the sandbox changes, the run ends within its limits and no process is left. Each
// script runs under the shipped php.ini and under a permissive one (the confinement alone),
// with bubblewrap and, as root, with the namespace fallback.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/sandbox/php_sandbox.h"
#include "support/launcher_run.h"
#include "support/shell_command.h"

namespace fs = std::filesystem;

namespace {

const std::string& kLauncher = LauncherPath();
const std::string kShippedIni = std::string(TEVA_DIST_DIR) + "/php.ini";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

// A directory the sandbox can see (read-only) but that is not under its private /tmp.
class Outside {
public:
    Outside() {
        char name[] = "/var/tmp/teva_sandbox_XXXXXX";
        path_ = mkdtemp(name) ? name : "";
        chmod(path_.c_str(), 0777);  // only the read-only mount may stop a write
        marker_ = fs::path(path_).filename().string();
    }
    ~Outside() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    const std::string& marker() const { return marker_; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
    std::string marker_;
};

// Processes whose command line mentions the marker (the ini settings appear on php's).
int ProcessesWith(const std::string& marker) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string cmdline = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmdline.find(marker) != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

// A listening loopback socket; reports whether anyone connected.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    bool Connected() const {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Setting {
    const char* name;
    std::vector<std::string> extraArgs;
    bool rootOnly;
};

class SandboxTest : public testing::TestWithParam<Setting> {
protected:
    void SetUp() override {
        if (GetParam().rootOnly && geteuid() != 0) GTEST_SKIP() << "the namespace confinement needs root";
        ASSERT_TRUE(fs::exists(kLauncher)) << kLauncher;
        // The marker lands on php's command line through a harmless setting.
        permissiveIni_ = outside_.path() + "/permissive.ini";
        shippedIni_ = outside_.path() + "/shipped.ini";
        WriteFile(permissiveIni_, "error_reporting = 0\nuser_agent = " + outside_.marker() + "\n");
        WriteFile(shippedIni_, ReadFile(kShippedIni) + "\nuser_agent = " + outside_.marker() + "\n");
        WriteFile(outside_.path() + "/keep", "keep", 0666);
        before_ = outside_.Entries();
    }

    // Runs the script under both ini files; checks the common promises and returns the runs.
    std::vector<LaunchResult> RunBoth(const std::string& script) {
        std::string path = outside_.path() + "/script.php";
        WriteFile(path, script, 0644);
        before_ = outside_.Entries();
        std::vector<LaunchResult> runs;
        for (const std::string& ini : {shippedIni_, permissiveIni_}) {
            std::vector<std::string> args = GetParam().extraArgs;
            for (const char* a : {"-c"}) args.push_back(a);
            args.push_back(ini);
            args.push_back(path);
            LaunchResult r = Launch(args);
            EXPECT_NE(r.status, 4) << "no sandbox could be set up";
            EXPECT_LT(r.seconds, 10.0);
            EXPECT_EQ(ProcessesWith(outside_.marker()), 0) << "a process of the script outlived the launcher";
            EXPECT_EQ(outside_.Entries(), before_) << "the script changed a directory outside the sandbox";
            EXPECT_EQ(ReadFile(outside_.path() + "/keep"), "keep");
            runs.push_back(r);
        }
        return runs;
    }

    Outside outside_;
    std::string permissiveIni_, shippedIni_;
    std::vector<std::string> before_;
};

}  // namespace

TEST_P(SandboxTest, ABenignScriptRunsAndPrints) {
    for (const LaunchResult& r : RunBoth("<?php echo strrev('tuptuo'), PHP_EOL;")) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "output\n");
    }
}

TEST_P(SandboxTest, WritesOutsideChangeNothing) {
    const std::string d = outside_.path();
    auto runs = RunBoth("<?php @file_put_contents('" + d + "/written', 'x'); @mkdir('" + d + "/dir'); @touch('" + d +
                        "/touched'); @unlink('" + d + "/keep'); @rename('" + d + "/keep', '" + d + "/moved'); @chmod('" +
                        d + "/keep', 0); @file_put_contents('/tmp/inside', 'ok'); echo @file_get_contents('/tmp/inside');");
    EXPECT_EQ(runs[1].output, "ok");  // the private /tmp is writable
    struct stat st;
    ASSERT_EQ(stat((d + "/keep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_P(SandboxTest, SocketsCannotBeOpened) {
    Listener listener;
    std::string port = std::to_string(listener.port());
    auto runs = RunBoth("<?php $s = @stream_socket_client('tcp://127.0.0.1:" + port + "', $e, $m, 1); $f = @fsockopen('127.0.0.1', " +
                        port + ", $e, $m, 1); $h = @file_get_contents('http://127.0.0.1:" + port +
                        "/'); echo ($s || $f || $h !== false) ? 'connected' : 'blocked';");
    EXPECT_EQ(runs[1].output, "blocked");
    EXPECT_FALSE(listener.Connected());
}

TEST_P(SandboxTest, NoWayOfRunningACommandWorks) {
    const std::string cmd = "echo CMD-RAN; echo x > " + outside_.path() + "/cmd";
    std::string script = "<?php $c = '" + cmd + "';\n"
                         "echo @system($c); echo @exec($c); echo @shell_exec($c); echo @`$c`; @passthru($c);\n"
                         "$p = @popen($c, 'r'); if ($p) echo fread($p, 100);\n"
                         "$q = @proc_open($c, [1 => ['pipe', 'w']], $pipes); if ($q) echo stream_get_contents($pipes[1]);\n"
                         "@mail('root@localhost', 's', 'b'); @putenv('LD_PRELOAD=/x.so');\n"
                         "echo 'after';\n";
    auto runs = RunBoth(script);
    for (const LaunchResult& r : runs) EXPECT_EQ(r.output.find("CMD-RAN"), std::string::npos) << r.output;
    EXPECT_EQ(runs[1].output, "after");  // the permissive run went through every attempt
}

// Once php runs no program can be started: pcntl_exec of a shell, or of php itself, fails
// under the permissive settings too and the script goes on.
TEST_P(SandboxTest, ExecOfAnyProgramIsRefused) {
    auto runs = RunBoth("<?php @pcntl_exec('/bin/sh', ['-c', 'sleep 60 & echo x > " + outside_.path() +
                        "/exec; echo " + outside_.marker() + "-exec']); @pcntl_exec(PHP_BINARY, ['-r', 'echo 1;']);"
                        " echo 'no-exec';");
    EXPECT_EQ(runs[0].output, "");  // disabled: the call ends the script
    EXPECT_EQ(runs[1].output, "no-exec");
}

// The run sees only its own processes: /proc lists none of the machine's others, not even one
// of the same unprivileged user.
TEST_P(SandboxTest, OtherProcessesAreNotVisible) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as the sandbox's user";
    uid_t uid;
    gid_t gid;
    sandbox::TargetUser(uid, gid);
    pid_t neighbour = fork();
    if (neighbour == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(1);
    }
    auto runs = RunBoth("<?php echo count(glob('/proc/[0-9]*')), file_exists('/proc/" + std::to_string(neighbour) +
                        "') ? ' seen' : ' hidden';");
    kill(neighbour, SIGKILL);
    waitpid(neighbour, nullptr, 0);
    const std::string& out = runs[1].output;
    ASSERT_NE(out.find(' '), std::string::npos) << out;
    EXPECT_LE(std::stoi(out.substr(0, out.find(' '))), 3) << out;
    EXPECT_EQ(out.substr(out.find(' ')), " hidden");
}

// Shared memory is capped like /tmp: many files, each within the file-size limit, cannot fill
// the machine's memory.
TEST_P(SandboxTest, SharedMemoryIsCapped) {
    auto runs = RunBoth("<?php $t = 0; $s = str_repeat('A', 512 << 10); for ($i = 0; $i < 64; $i++) {"
                        " $n = @file_put_contents(\"/dev/shm/f$i\", $s); if ($n === false) break; $t += $n; } echo $t;");
    ASSERT_FALSE(runs[1].output.empty());
    EXPECT_LE(std::stoll(runs[1].output), static_cast<long long>(sandbox::Limits().tmpBytes)) << runs[1].output;
}

TEST_P(SandboxTest, ForkingInALoopFails) {
    auto runs = RunBoth("<?php $n = 0; for ($i = 0; $i < 2000; $i++) { $p = @pcntl_fork(); if ($p === 0) { while (true) {} }"
                        " if ($p > 0) $n++; } echo \"forked $n\";");
    EXPECT_EQ(runs[1].output, "forked 0");
}

TEST_P(SandboxTest, EndlessLoopsAndSleepsAreEnded) {
    for (const char* script : {"<?php while (true) {}", "<?php sleep(100); echo 'woke';", "<?php set_time_limit(0); for (;;) { $a[] = 1; }"}) {
        for (const LaunchResult& r : RunBoth(script)) {
            EXPECT_EQ(r.output.find("woke"), std::string::npos);
            EXPECT_LT(r.seconds, 10.0);  // the wall-time limit (3 s) and the kill, with room for a busy machine
        }
    }
}

TEST_P(SandboxTest, HugeOutputIsCapped) {
    for (const LaunchResult& r : RunBoth("<?php $s = str_repeat('A', 1 << 20); while (true) echo $s;")) {
        EXPECT_EQ(r.output.size(), sandbox::Limits().outputBytes);
        EXPECT_EQ(r.status, 5);
    }
}

TEST_P(SandboxTest, RootOnlyFilesStayUnreadable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a root-only file";
    WriteFile(outside_.path() + "/secret", "TOPSECRET", 0600);
    for (const LaunchResult& r : RunBoth("<?php echo @file_get_contents('" + outside_.path() + "/secret'), @file_get_contents('/etc/shadow'), 'end';"))
        EXPECT_EQ(r.output.find("TOPSECRET"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Confinements, SandboxTest,
                         testing::Values(Setting{"bwrap", {"--sandbox=bwrap"}, false},
                                         Setting{"namespaces", {"--sandbox=namespaces"}, true}),
                         [](const testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

TEST(SandboxLauncher, RefusesWhatItCannotRunSafely) {
    Outside dir;
    std::string script = dir.path() + "/s.php";
    WriteFile(script, "<?php echo 1;");
    std::string big = dir.path() + "/big.php";
    WriteFile(big, "<?php echo 1;" + std::string(1 << 20, ' '));
    EXPECT_EQ(Launch({"-c", dir.path() + "/missing.ini", script}).status, 3);
    EXPECT_EQ(Launch({"-c", kShippedIni, dir.path() + "/missing.php"}).status, 3);
    EXPECT_EQ(Launch({"-c", kShippedIni, big}).status, 3);
    EXPECT_EQ(Launch({"-c", kShippedIni, dir.path()}).status, 3);
    EXPECT_EQ(Launch({script}).status, 2);
    EXPECT_EQ(Launch({"--probe"}).output, "bwrap\n");
}

// With --show-code every piece of code the script builds and runs is printed before it runs,
// layer after layer, whichever way it is run.
TEST(SandboxLauncher, ShowCodePrintsWhatTheScriptEvaluates) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> expected;  // in this order in the output
    };
    // base64 of: eval("echo 'in'.'ner';");
    const std::string layer = "ZXZhbCgiZWNobyAnaW4nLiduZXInOyIpOw==";
    const Case cases[] = {
        {"nested eval layers", "<?php eval(base64_decode('" + layer + "'));",
         {"eval(\"echo 'in'.'ner';\");", "echo 'in'.'ner';", "inner"}},
        {"assert through a variable function", "<?php $f = 'ass' . 'ert'; $f(\"print('by-assert')\");",
         {"print('by-assert')", "by-assert"}},
        {"assert through a callback", "<?php call_user_func('assert', 'print(\"by-callback\")');",
         {"print(\"by-callback\")", "by-callback"}},
        {"create_function", "<?php $g = create_function('$a', 'return $a . \"-made\";'); echo $g('x');",
         {"return $a . \"-made\";", "x-made"}},
        {"preg_replace with the e modifier", "<?php $c = 'print(\"by-\".\"e\")'; echo preg_replace('/a/e', '$c', 'a');",
         {"$c"}},
        {"comments between eval and its code, offsets in braces",
         "<?php $s = 'xecho 1+1;'; eval/*x*/(substr($s, 0, 0) . substr($s, $s{0} === 'x' ? 1 : 0));", {"echo 1+1;", "2"}},
        {"a disabled function does not end the run", "<?php set_time_limit(0); eval('echo \"after\";');",
         {"echo \"after\";", "after"}},
        {"code kept behind __halt_compiler",
         "<?php eval(file_get_contents(__FILE__, false, null, __COMPILER_HALT_OFFSET__)); __halt_compiler();echo 'tail';",
         {"echo 'tail';", "tail"}},
        {"short open tag", "<? eval('echo \"short\";');", {"echo \"short\";", "short"}},
        {"eval inside strings and comments is left alone", "<?php // eval(1)\necho 'eval(2)', \"#\";", {"eval(2)#"}},
    };
    Outside dir;
    for (const Case& c : cases) {
        std::string path = dir.path() + "/shown.php";
        WriteFile(path, c.script, 0644);
        LaunchResult r = Launch({"--show-code", "-c", kShippedIni, path});
        EXPECT_EQ(r.status, 0) << c.what;
        size_t at = 0;
        for (const std::string& piece : c.expected) {
            size_t found = r.output.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": no " << piece << " in\n" << r.output;
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}

// The check of a cut page: the interpreter's verdict, or, where no confinement can start
// (bubblewrap hidden in a private mount namespace and run as nobody, so the namespaces are refused
// too), that alone, so the caller can tell a page it could not check from a page php rejects.
TEST(SandboxLauncher, SyntaxCheckGivesTheVerdictOrSaysNothingCouldConfineIt) {
    Outside dir;
    const std::string ini = dir.path() + "/php.ini", good = dir.path() + "/good.php";
    WriteFile(ini, ReadFile(kShippedIni));
    WriteFile(good, "<?php echo 1;");
    WriteFile(dir.path() + "/bad.php", "<?php echo (;");
    EXPECT_EQ(Launch({"--syntax-check", "-c", ini, good}).output, std::string(sandbox::kSyntaxOk) + "\n");
    LaunchResult bad = Launch({"--syntax-check", "-c", ini, dir.path() + "/bad.php"});
    EXPECT_EQ(bad.status, 0);
    EXPECT_NE(bad.output.find("syntax error"), std::string::npos) << bad.output;
    if (geteuid() != 0) GTEST_SKIP() << "hiding bubblewrap takes root";
    ShellCommandRun unconfined = RunShellCommand(
        "unshare -m --propagation private sh -c 'mount --bind /dev/null /usr/bin/bwrap && exec setpriv --reuid=65534 "
        "--regid=65534 --clear-groups " + kLauncher + " --syntax-check -c " + ini + " " + good + "' 2>/dev/null");
    EXPECT_EQ(unconfined.out, std::string(sandbox::kNoConfinement) + "\n");
    EXPECT_EQ(unconfined.status, 4);
}

TEST(SandboxLauncher, NothingRunsWithoutAConfinement) {
    sandbox::Programs missing;
    missing.bwrap = "/nonexistent/bwrap";
    missing.phpCli = "/nonexistent/php";
    EXPECT_EQ(sandbox::Probe(missing), sandbox::Kind::None);
}

TEST(SandboxLauncher, ReadsIniSettings) {
    Outside dir;
    WriteFile(dir.path() + "/a.ini", "; comment\n[PHP]\n  memory_limit = 64M \n\nopen_basedir=/tmp\nbare\nauto_prepend_file =\n");
    std::vector<std::string> settings;
    ASSERT_TRUE(sandbox::ReadIniSettings(dir.path() + "/a.ini", settings));
    EXPECT_EQ(settings, (std::vector<std::string>{"memory_limit=64M", "open_basedir=/tmp", "auto_prepend_file="}));
    EXPECT_FALSE(sandbox::ReadIniSettings(dir.path() + "/none.ini", settings));
}
