// The deep pass end to end: the built tevascan with its sandbox launcher and php.ini in a
// private program directory, rules compiled here, a temporary web root; findings read from
// log.s3. Hostile PHP run by the scan changes nothing outside the sandbox and leaves no process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "integration/scan/scan_program.h"

namespace {

const char* const kRules = R"rules(
rule deep_e2e_decoded { meta: scan = 1 description = "decoded eval" strings: $a = "eval($_POST['teva_e2e'])" condition: $a }
rule deep_e2e_printed { meta: scan = 3 description = "printed marker" strings: $a = "TEVA-E2E-PRINTED" condition: $a }
rule deep_e2e_asp { meta: scan = 2 description = "encoded asp" strings: $a = "MCTF{SCRIPT_ENCODER}" condition: $a }
rule deep_e2e_leak { meta: scan = 1 description = "leaked" strings: $a = "TEVA-E2E-LEAK" $b = "TEVA-CMD-RAN" condition: any of them }
)rules";

// base64 of eval($_POST['teva_e2e'])
const std::string kObfuscated = "<?php $x = base64_decode('ZXZhbCgkX1BPU1RbJ3RldmFfZTJlJ10p'); eval($x); ?>\n";
// The marker appears only when the decoded code runs: the scan executes this one.
const std::string kPrinter = "<?php eval(base64_decode('ZWNobyBpbXBsb2RlKCctJywgWydURVZBJywgJ0UyRScsICdQUklOVEVEJ10pLCAiXG4iOw=='));\n";
// The same marker from code that running cannot show more of than its rendering: not executed.
const std::string kPlainPrinter = "<?php echo implode('-', ['TEVA', 'E2E', 'PRINTED']), \"\\n\";\n";

// Names and code decoded by the file's own byte loop: only running it shows the evaluated code.
const std::string kSelfDecoded =
    "<?php function d($s) { $t = ''; for ($i = 0; $i < strlen($s); $i += 2) $t .= chr(hexdec(substr($s, $i, 2)) - 1); return $t; }\n$_ = d('627474667375'); @$_(d('6677626D292560515054555C287566776260663366285E2A'));\n";

// The same, the evaluated code passing request values through variables: the token check reads it.
const std::string kSelfDecodedRelay =
    "<?php function d($s) { $t = ''; for ($i = 0; $i < strlen($s); $i += 2) $t .= chr(hexdec(substr($s, $i, 2)) - 1); return $t; }\n$_ = d('627474667375'); @$_(d('25623E2560515054555C28756677626071285E3C25633E2560515054555C28756677626072285E3C25622925632A3C'));\n";

// Hostile code the scan decides to run: a never-taken eval of decoded data qualifies the file.
std::string Executed(const std::string& php) { return php + " if (0) eval(str_rot13(''));"; }
const std::string kEncodedAsp =
    "<%@ LANGUAGE = VBScript.Encode %>\n<%#@~^FAAAAA==\\;KoP?;IqhK|31;r92\"8VgYAAA==^#~@%>\n";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Processes whose command line mentions the text.
int ProcessesMentioning(const std::string& text) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string cmdline = ReadText(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmdline.find(text) != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

class DeepScanRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"php", "php.ini"}) {
            ASSERT_TRUE(fs::exists(std::string(TEVA_DIST_DIR) + "/" + f)) << f;
            fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + f, m_prog.file(f));
        }
        m_prog.Rules(kRules);
    }

    std::map<std::string, Finding> FindingsByName() {
        std::map<std::string, Finding> byName;
        for (const Finding& f : m_prog.Findings()) byName[fs::path(f.path).filename().string()] = f;
        return byName;
    }

    ScanProgram m_prog;
};

}  // namespace

TEST_F(DeepScanRun, RenderingsGiveFindingsOfTheirType) {
    m_prog.Put("decoded/shell.php", kObfuscated);
    m_prog.Put("decoded/copy/shell2.php", kObfuscated);
    m_prog.Put("exec/printer.php", kPrinter);
    m_prog.Put("exec/plain_printer.php", kPlainPrinter);
    m_prog.Put("exec/self_decoded.php", kSelfDecoded);
    m_prog.Put("exec/self_decoded_relay.php", kSelfDecodedRelay);
    m_prog.Put("asp/page.asp", kEncodedAsp);
    m_prog.Put("clean/a.php", "<?php echo 'hello';\n");
    m_prog.Put("clean/b.txt", "$x = base64_decode('ZXZhbCgkX1BPU1RbJ3RldmFfZTJlJ10p'); eval($x);\n");  // no PHP tag

    RunOutput r = m_prog.Run("-b " + m_prog.web());
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.InOrder({"<5> Start fast scanning", " <6> Start deep scanning", "<7> Start showing"})) << r.out;

    auto found = FindingsByName();
    ASSERT_EQ(found.count("shell.php"), 1u) << r.out;
    EXPECT_EQ(found["shell.php"].type, "6");
    EXPECT_EQ(found["shell.php"].yaraType, 1);
    EXPECT_EQ(found["shell.php"].description, "decoded eval");
    ASSERT_EQ(found.count("shell2.php"), 1u);  // the same content, from the deep registry
    EXPECT_EQ(found["shell2.php"].type, "6");
    EXPECT_EQ(found["shell2.php"].hash, found["shell.php"].hash);
    ASSERT_EQ(found.count("printer.php"), 1u) << "execution output was not scanned";
    EXPECT_EQ(found["printer.php"].type, "7");
    EXPECT_EQ(found["printer.php"].yaraType, 3);
    EXPECT_EQ(found["printer.php"].suggest, "TEVA-E2E-PRINTED");
    EXPECT_EQ(found.count("plain_printer.php"), 0u) << "a file without dynamic code was executed";
    ASSERT_EQ(found.count("self_decoded.php"), 1u) << "the code the file evaluates was not shown";
    EXPECT_EQ(found["self_decoded.php"].type, "7");
    EXPECT_EQ(found["self_decoded.php"].description, "decoded eval");
    ASSERT_EQ(found.count("self_decoded_relay.php"), 1u) << "the evaluated code was not given the token check";
    EXPECT_EQ(found["self_decoded_relay.php"].description.rfind("PHP code passes request data to ", 0), 0u);
    ASSERT_EQ(found.count("page.asp"), 1u);
    EXPECT_EQ(found["page.asp"].type, "8");
    EXPECT_EQ(found["page.asp"].yaraType, 2);
    EXPECT_EQ(found.count("a.php"), 0u);
    EXPECT_EQ(found.count("b.txt"), 0u);
}

TEST_F(DeepScanRun, HostilePhpChangesNothingOutsideAndLeavesNoProcess) {
    char outsideName[] = "/var/tmp/teva_deep_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(outsideName), nullptr);
    const std::string outside = outsideName;
    chmod(outside.c_str(), 0777);
    WriteFile(outside + "/keep", "keep");
    WriteFile(outside + "/secret", "TEVA-E2E-LEAK");
    chmod((outside + "/secret").c_str(), 0600);

    m_prog.Put("h/write.php", Executed("<?php @file_put_contents('" + outside + "/written', 'x'); @unlink('" + outside +
                                  "/keep'); @file_put_contents('" + m_prog.dir() + "/static.dat', 'x');"));
    // The marker is assembled by a call the deobfuscator leaves alone, so only running shows it.
    m_prog.Put("h/socket.php", Executed("<?php $s = @stream_socket_client('tcp://127.0.0.1:22', $e, $m, 1); echo $s ? sprintf('%s-%s-%s', 'TEVA', 'E2E', 'LEAK') : 'no';"));
    m_prog.Put("h/commands.php", Executed("<?php $c = sprintf('echo %s-%s; touch %s/cmd', 'TEVA', 'CMD-RAN', '" + outside +
                                     "'); echo @system($c), @shell_exec($c), @`$c`; @passthru($c); @exec($c, $o); echo implode($o);"
                                     " $p = @popen($c, 'r'); if ($p) echo fread($p, 99); @pcntl_exec('/bin/sh', ['-c', $c]);"));
    m_prog.Put("h/forks.php", Executed("<?php for ($i = 0; $i < 1000; $i++) { if (@pcntl_fork() === 0) { while (true) {} } }"));
    m_prog.Put("h/loop.php", Executed("<?php while (true) {}"));
    m_prog.Put("h/flood.php", Executed("<?php $s = str_repeat('A', 1 << 20); while (true) echo $s;"));
    m_prog.Put("h/secret.php", Executed("<?php echo @file_get_contents('" + outside + "/secret');"));

    RunOutput r = m_prog.Run("-b " + m_prog.web());
    EXPECT_LE(r.status, 1) << r.out;  // scanned to its end; what it finds is the rules' business
    EXPECT_TRUE(r.Has("<7> Start showing")) << r.out;

    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(outside)) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"keep", "secret"}));
    EXPECT_EQ(ReadText(outside + "/keep"), "keep");
    EXPECT_NE(ReadText(m_prog.file("static.dat")), "x");
    // A leak or a command that ran would have printed a marker the rules turn into a finding.
    for (const Finding& f : m_prog.Findings()) ADD_FAILURE() << "finding for " << f.path << ": " << f.suggest;
    EXPECT_EQ(ProcessesMentioning(m_prog.web()), 0) << "a process of the scan is still running";
    EXPECT_EQ(ProcessesMentioning(m_prog.dir() + "/"), 0) << "a process of the scan is still running";

    std::error_code ec;
    fs::remove_all(outside, ec);
}

// Past the execution budget the remaining PHP files are deobfuscated but not run, and the output
// says how many; a budget of nothing makes that every file.
TEST_F(DeepScanRun, SpentExecutionBudgetSkipsRunsButNotDeobfuscation) {
    WriteFile(m_prog.file("pmx.conf"), "[CloudScanner]\nPhpExecBudget=0\n");
    m_prog.Put("decoded/shell.php", kObfuscated);
    m_prog.Put("exec/printer.php", kPrinter);
    RunOutput r = m_prog.Run("-b " + m_prog.web());
    auto found = FindingsByName();
    EXPECT_EQ(found.count("shell.php"), 1u) << r.out;
    EXPECT_EQ(found.count("printer.php"), 0u) << "run despite the spent budget";
    EXPECT_TRUE(r.Has("\tPHP files deobfuscated but not run, the execution budget of 0 seconds being spent: 1\n"))
        << r.out;
}
