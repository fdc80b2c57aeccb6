// The exit status of a run and its stderr line, one case per cause: what a cron job or a
// wrapper script sees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "integration/scan/scan_program.h"
#include "app/run_sequence.h"
#include "kolt/xapplication.h"
#include "program_run.h"

namespace {

// Any file containing "eval($_POST[" matches; kShell does, which gives the cases that put it
// status 1.
const char* const kRules = R"(rule teva_exit_shell { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a })";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";

// Without the capabilities that let root pass over file permissions, so that an unreadable
// directory is unreadable to the scanner too; other users need nothing.
std::vector<std::string> WithoutPermissionOverride(std::vector<std::string> words) {
    // Other users get words unchanged. For root, setpriv becomes words[0] and the program follows
    // its options, so RunWords launches setpriv.
    if (geteuid() != 0) return words;
    words.insert(words.begin(), {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"});
    return words;
}

cli_test::ProgramRun RunWords(const std::vector<std::string>& words) {
    // words[0] is what is run and must exist; the 120000 ms limit leaves room for a full scan.
    std::vector<std::string> args(words.begin() + 1, words.end());
    return cli_test::Run(words[0], args, 120000);
}

// Another test's scan holding the machine's lock shows only in this stderr text.
bool ScanWasLockedOut(const cli_test::ProgramRun& r) {
    return r.err.find("another scan is running") != std::string::npos;
}

struct Case {
    const char* name;
    int status;
    // Prepares the program directory and web root; returns the command line (program first) and
    // the expected stderr text.
    std::function<std::pair<std::vector<std::string>, std::string>(ScanProgram&)> setUp;
    // When true, the loop holds the scan lock itself and replaces the expected stderr with the
    // line naming that lock.
    bool holdLock = false;
};

}  // namespace

TEST(ExitStatus, EachCauseHasItsStatusAndItsStderrLine) {
    auto scan = [](ScanProgram& p, const std::string& root) {
        return std::vector<std::string>{p.file("tevascan"), "-b", root};
    };
    const Case cases[] = {
        {"clean root", 0,
         [&](ScanProgram& p) {
             p.Put("index.php", "<?php echo 'hello'; ?>\n");
             return std::make_pair(scan(p, p.web()), std::string());
         }},
        {"root with a shell", 1,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             return std::make_pair(scan(p, p.web()), std::string());
         }},
        {"missing root", 2,
         [&](ScanProgram& p) {
             return std::make_pair(scan(p, p.web("gone")), "tevascan: web root " + p.web("gone") + " does not exist\n");
         }},
        {"fifo as root", 2,
         [&](ScanProgram& p) {
             std::string f = p.web("pipe");
             mkfifo(f.c_str(), 0600);
             return std::make_pair(scan(p, f), "tevascan: web root " + f + " is neither a directory nor a regular file\n");
         }},
        {"unreadable root", 2,
         [&](ScanProgram& p) {
             fs::create_directories(p.web("locked"));
             // A mode-0 directory. Without WithoutPermissionOverride, root would still read it and
             // the case would not fail.
             chmod(p.web("locked").c_str(), 0);
             return std::make_pair(WithoutPermissionOverride(scan(p, p.web("locked"))),
                                   "tevascan: web root " + p.web("locked") + " cannot be read: Permission denied\n");
         }},
        {"corrupt static.dat", 2,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             std::string rules = ReadFile(p.file("static.dat"));
             // Half of the compiled file keeps its start but cannot load, which gives "corrupt"
             // rather than "no compiled rule file".
             WriteFile(p.file("static.dat"), rules.substr(0, rules.size() / 2));
             return std::make_pair(scan(p, p.web()),
                                   "tevascan: the rule file " + p.file("static.dat") + " cannot be loaded: it is corrupt\n"
                                   "tevascan: the scan did not complete; the findings of the previous complete scan are kept\n");
         }},
        {"static.dat that is no rule file", 2,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             // Rule source text instead of a compiled file.
             WriteFile(p.file("static.dat"), "rule x { condition: true }\n");
             return std::make_pair(scan(p, p.web()),
                                   "tevascan: the rule file " + p.file("static.dat") +
                                       " cannot be loaded: it is no compiled rule file\n"
                                       "tevascan: the scan did not complete; the findings of the previous complete scan are kept\n");
         }},
        {"missing static.dat", 2,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             fs::remove(p.file("static.dat"));
             return std::make_pair(scan(p, p.web()),
                                   "tevascan: the rule file " + p.file("static.dat") +
                                       " cannot be loaded: it is missing or cannot be read\n"
                                       "tevascan: the scan did not complete; the findings of the previous complete scan are kept\n");
         }},
        {"lock held", 2,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             // The expected line is built in the loop, once the lock and its path exist.
             return std::make_pair(scan(p, p.web()), std::string());  // the line names the lock, below
         },
         true},
        {"unwritable -o", 2,
         [&](ScanProgram& p) {
             p.Put("up.php", kShell);
             std::vector<std::string> words = scan(p, p.web());
             // The export's directory does not exist, so writing it fails with ENOENT while the
             // scan itself runs.
             words.insert(words.end(), {"-o", p.file("no-such-dir/result.txt")});
             return std::make_pair(words, "tevascan: cannot write the export " + p.file("no-such-dir/result.txt") +
                                              ": No such file or directory\n");
         }},
    };
    for (const Case& c : cases) {
        // Each case gets its own ScanProgram, so files put by one case never reach another.
        ScanProgram p;
        p.Rules(kRules);
        // The sandbox launcher, so that the deep pass runs as it does in the program directory.
        for (const char* name : {"php", "php.ini"})
            fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + name, p.file(name));
        // setUp runs after Rules, so static.dat exists for the cases that truncate, overwrite or
        // remove it.
        auto [words, expectedErr] = c.setUp(p);
        std::string err = expectedErr;
        cli_test::ProgramRun r;
        // At most 240 attempts 500 ms apart, about two minutes of waiting on other tests' scans.
        for (int attempt = 0; attempt < 240; ++attempt) {
            std::unique_ptr<CSingletonAppliaion> lock;
            if (c.holdLock) {
                lock = std::make_unique<CSingletonAppliaion>(kSingleInstanceKey, ScanLockDirectory(p.dir().c_str()));
                // Verify false means another process holds the lock; this attempt waits and
                // retries.
                if (!lock->Verify()) {
                    usleep(500000);
                    continue;
                }
                // This test process holds the lock, so the expected line names its own pid.
                err = "tevascan: another scan is running (process " + std::to_string(getpid()) + " holds " +
                      lock->Path().c_str() + "); nothing was scanned\n";
            }
            r = RunWords(words);
            // A holdLock case ends after its first run; any other case retries only when it was
            // locked out.
            if (c.holdLock || !ScanWasLockedOut(r)) break;
            usleep(500000);
        }
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, err) << c.name;
        // Output goes to a pipe, not a terminal, so no escape byte may appear.
        EXPECT_EQ(r.out.find('\033'), std::string::npos) << c.name;
    }
}
