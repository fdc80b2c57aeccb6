// tevascan end to end: usage and version text, the option rules, exit statuses and their
// stderr lines, the data-file check and the single-instance lock, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "app/run_sequence.h"
#include "kolt/xapplication.h"
#include "kolt/xutils.h"
#include "program_run.h"
#include "support/scan_lock.h"
#include "support/terminal_run.h"
#include "support/test_tempdir.h"

using cli_test::BuiltProgram;


namespace {
cli_test::ProgramRun RunProgram(const std::string& p, const std::vector<std::string>& a) { return cli_test::Run(p, a); }
}  // namespace

namespace {

const std::string kBanner =
    "\n\n\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n\t\t\t|T|E|V|A|W|A|T|C|H|E|R|\n\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n\n";

const std::string kUsage =
    "\n"
    "run tevascan in console, program will auto detect you web path \n\n"
    "./tevascan \n\n"
    "scanning specific dir /YourWebPath \n"
    "tevascan -b /var/www/html/(Your WebPath)\n\n"
    "scanning specific dir /var/www/html/ and save result to result.txt \n"
    "tevascan -b /var/www/html/ -o result.txt \n\n"
    "tevascan mode [options]\n"
    "\n"
    "\tmode canbe:\n"
    "\t-a \t\tauto scan mode, default mode\n\n"
    "\t-v \t\tshow version\n\n"
    "\t-b \t\tspecific scandir by manual\n\n"
    "\t-o \t\tXXX.txt  export result to txt file\n\n"
    "\t-f \t\tXXXweb.txt  specific your website paths in a file\n\n"
    "\t-m \t\tmonitor mode: watch the web paths (detected, -b or -f) and judge every file\n"
    "\t   \t\twritten or moved in; SIGTERM stops it, SIGHUP reloads rules and settings\n\n"
    "\t-h \t\tshow this for help\n\n"
    // The options added since, after the original text.
    "\tmore options:\n";

// The list of every option and word after the usage text.
const std::string kOptionList =
    "\ta \t\tautomatic and unattended: scan like -a and never ask whether to clean\n"
    "\t-w \t\tdetect the running web servers and list their web roots, scan nothing\n"
    "\t-c PATH \tcut the one-shot code recorded for PATH (quarantined first; the file must still\n"
    "\t   \t\tcompile with php -l, else it is left alone)\n"
    "\t-d PATH \tas -c, and delete the file of any other kind of finding at PATH\n"
    "\t-D PATH \tquarantine and delete whatever was found at PATH\n"
    "\t-p FILE \twrite the PHP deobfuscation of FILE to FILE.xphp\n"
    "\t-j FILE \twrite the run's findings and figures as one JSON document to FILE\n"
    "\t-r list|ID|all\tlist the quarantined files, or put one or all of them back\n"
    "\t-x GLOB \tleave out the files and directories whose path matches GLOB (repeatable)\n"
    "\t--full  \tread and judge every file, ignoring the file-state cache (also every FullScanEvery days)\n"
    "\t-u \t\tupload suspicious files to the service for analysis (the default; nup turns it off)\n"
    "\tnup \t\tone fast-scan worker and no uploads\n"
    "\t-t \t\task whether to clean at the end (the default on a terminal)\n"
    "\t-noblack \tdo not use the hash black list\n"
    "\t-b and -f roots are made absolute; a -f list skips blank lines and # comments.\n"
    "\tpmx.conf AlertMail= and AlertWebhook= send an alert of every scan with findings.\n\n";

// Every option and word the command line takes.
const char* const kEveryWord[] = {"a",  "-a", "-b", "-c", "-d", "-D", "-f", "-h", "-j",       "-m",
                                  "-o", "-p", "-r", "-t", "-u", "-v", "-w", "-x", "-noblack", "nup", "--full"};

const std::string kExitStatusText =
    "exit status:\n"
    "\t0 \t\tscanned, nothing found (or the command did what it was asked)\n"
    "\t1 \t\tscanned, something found (review findings included)\n"
    "\t2 \t\terror: bad options, a web root, list file, rule file or export that cannot be\n"
    "\t  \t\tused, another scan running, or a handling command that failed; also a scan\n"
    "\t  \t\tthat found nothing but could not scan everything (the paths are listed,\n"
    "\t  \t\tthe first 20 of each kind on screen, every one in the -j report)\n\n";

// The version block after the banner; the build date is the compiler's "Mmm dd yyyy".
void ExpectVersionOutput(const std::string& out) {
    ASSERT_EQ(out.rfind(kBanner, 0), 0u) << out;
    std::string rest = out.substr(kBanner.size());
    std::string expected = "/tevascan build @ [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\n"
                           "Application Version: 0\\.5\\.5 x86\n"
                           "Compiler Version: " +
                           std::regex_replace(std::string(CXUtils::GetCompilerVersion()),
                                              std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           "\nKOLT Version: 0\\.7\\.2Dev\n";
    EXPECT_TRUE(std::regex_match(rest, std::regex(expected))) << rest;
}

}  // namespace

TEST(Cli, HelpPrintsBannerUsageAndExitStatuses) {
    for (const char* word : {"-h", "-H"}) {
        auto run = RunProgram(BuiltProgram(), {word});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + kUsage + kOptionList + kExitStatusText) << word;
        for (const char* listed : kEveryWord)
            EXPECT_NE(run.out.find("\t" + std::string(listed) + " "), std::string::npos) << listed;
        EXPECT_EQ(run.err, "");
    }
}

TEST(Cli, VersionListsBuildAndThreeVersions) {
    for (const char* word : {"-v", "-V"}) {
        auto run = RunProgram(BuiltProgram(), {word});
        EXPECT_EQ(run.status, 0);
        ExpectVersionOutput(run.out);
    }
}

TEST(Cli, ValuesAreConsumedAndTheFirstOneShotCommandRuns) {
    // -O takes "-h" as its export name; the -v after it prints the version.
    ExpectVersionOutput(RunProgram(BuiltProgram(), {"-O", "-h", "-v"}).out);
    auto run = RunProgram(BuiltProgram(), {"-h", "-v"});
    EXPECT_EQ(run.out, kBanner + kUsage + kOptionList + kExitStatusText);
}

// Words that cannot be honoured end the run before anything is done: the reason on stderr, the
// usage on stdout (after the specified message for the mode conflicts), status 2.
TEST(Cli, RefusedCommandLines) {
    const std::string bConflict = "-b mode confilict with other mode, bad params...\n";
    const std::string fConflict = "-f mode confilict with other mode, bad params...\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // on stdout before the usage
        std::string err;
    } cases[] = {
        {{"-b", "/a", "-f", "list"}, fConflict, "tevascan: " + fConflict},
        {{"-f", "list", "-b", "/a"}, fConflict, "tevascan: " + fConflict},
        {{"-w", "-b", "/a"}, bConflict, "tevascan: " + bConflict},
        {{"-P", "-v"}, "", "tevascan: unknown option or word: -P\n"},
        {{"-b", "/a", "scan"}, "", "tevascan: unknown option or word: scan\n"},
        {{"-c"}, "", "tevascan: option -c needs a value\n"},
        {{"-b"}, "", "tevascan: option -b needs a value\n"},
    };
    for (const auto& c : cases) {
        auto run = RunProgram(BuiltProgram(), c.args);
        EXPECT_EQ(run.status, 2) << c.args[0];
        EXPECT_EQ(run.out, kBanner + c.message + kUsage + kOptionList + kExitStatusText) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
}

TEST(Cli, DataFileCheckAndAnUnreadableListFile) {
    TempDir dir;
    std::string program = cli_test::CopyProgramTo(dir.path());
    std::ofstream(dir.file("vul.dat")) << "";
    mkdir(dir.file("pmx.conf").c_str(), 0700);  // a directory counts as present too

    auto run = RunProgram(program, {"-f", dir.file("missing-list.txt")});
    EXPECT_EQ(run.status, 2);
    // Offline the online profile is never fetched: its absence is not reported.
    const std::string check = "<1> Start checking configure files...\nChecking [" + dir.file("static.dat") +
                              "]\tFAILED\n";
    EXPECT_NE(run.out.find(check), std::string::npos) << run.out;
    // The rule update is fetched only once the scan holds its lock, which a run ending early never takes.
    EXPECT_EQ(run.out.find("update back door feature library"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("quorvel_online.conf"), std::string::npos);
    EXPECT_EQ(run.out.find("vul.dat]"), std::string::npos);
    EXPECT_EQ(run.out.find("pmx.conf]"), std::string::npos);
    EXPECT_EQ(run.out.find("<3>"), std::string::npos);
    EXPECT_EQ(run.err, "tevascan: cannot read the list file " + dir.file("missing-list.txt") +
                           ": No such file or directory\n");
    EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

TEST(Cli, WebRootsAreCheckedWithoutTheirTrailingSlash) {
    TempDir dir;
    mkdir(dir.file("www").c_str(), 0755);
    std::string program = cli_test::CopyProgramTo(dir.path());
    auto run = RunProgram(program, {"-b", dir.file("www/"), "-b", dir.file("none")});
    EXPECT_EQ(run.status, 2);
    const std::string listing = "<3> Start checking website path list:\n\t[1] checking(" + dir.file("www") +
                                ")\t\t OK\n\t[2] checking(" + dir.file("none") + ")\t\t FAILED\n";
    EXPECT_NE(run.out.find(listing), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("<4>"), std::string::npos);
    EXPECT_EQ(run.err, "tevascan: web root " + dir.file("none") + " does not exist\n");
}

// On a terminal the same run is coloured.
TEST(Cli, ColoursOnlyOnATerminal) {
    TempDir dir;
    std::string program = cli_test::CopyProgramTo(dir.path());
    TerminalRun run = RunOnTerminal(dir.path(), {program, "-b", dir.file("none")}, "", 30000);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("\033[0;32;31m\t\t FAILED"), std::string::npos) << run.out;
}

TEST(Cli, SecondInstanceSaysSoAndEndsWithStatusTwoBeforeScanning) {
    TempDir dir;
    mkdir(dir.file("www").c_str(), 0755);
    std::ofstream(dir.file("www/index.php")) << "<?php echo 1; ?>\n";
    std::string program = cli_test::CopyProgramTo(dir.path());

    auto lock = HoldScanLock(dir.path());
    ASSERT_TRUE(lock) << "another scan kept the lock for a minute";
    auto run = RunProgram(program, {"-b", dir.file("www")});
    EXPECT_EQ(run.status, 2);
    // The run ends right after the path check: no scan stage, no result display.
    const std::string lastLine = "\t\t OK\n";
    ASSERT_GE(run.out.size(), lastLine.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - lastLine.size()), lastLine) << run.out;
    EXPECT_EQ(run.out.find("<4>"), std::string::npos);
    EXPECT_EQ(run.err, "tevascan: another scan is running (process " + std::to_string(getpid()) + " holds " +
                           lock->Path().c_str() + "); nothing was scanned\n");
}

// The lock no longer lives under a fixed name in /tmp: whatever another user plants or holds
// there stops no scan.
TEST(Cli, PlantedOrHeldLockInTmpStopsNoScan) {
    TempDir dir;
    mkdir(dir.file("www").c_str(), 0755);
    std::ofstream(dir.file("www/index.php")) << "<?php echo 1; ?>\n";
    std::string program = cli_test::CopyProgramTo(dir.path());
    std::filesystem::copy_file(std::string(TEVA_DIST_DIR) + "/static.dat", dir.file("static.dat"));  // rules to scan with
    // The old fixed name, created first and locked, as any local user could.
    std::string old = "/tmp/" + std::string(kSingleInstanceKey) + ".pid";
    bool planted = access(old.c_str(), F_OK) != 0;
    int held = open(old.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (held >= 0) fcntl(held, F_SETLK, &fl);
    cli_test::ProgramRun run;
    for (int attempt = 0; attempt < 240; ++attempt) {
        run = RunProgram(program, {"-b", dir.file("www")});
        if (run.err.find("another scan is running") == std::string::npos) break;
        usleep(250000);  // a scan of another test holds the real lock
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("<4>"), std::string::npos) << run.out;
    if (held >= 0) close(held);
    if (planted) unlink(old.c_str());
}

TEST(Cli, OneShotCommandsEndTheRun) {
    TempDir dir;
    std::string program = cli_test::CopyProgramTo(dir.path());
    std::string plain = dir.file("plain.txt");
    std::ofstream(plain) << "no php here\n";

    // -p on a file without code prints nothing after the banner and writes no .xphp file.
    auto run = RunProgram(program, {"-p", plain});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_NE(access((plain + ".xphp").c_str(), F_OK), 0);
    run = RunProgram(program, {"-p", dir.file("missing.php")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tevascan: cannot read " + dir.file("missing.php") + ": No such file or directory\n");

    // A link as input is not followed, and a rendering that cannot be written is no success.
    std::filesystem::create_directory(dir.file("ro"));
    std::ofstream(dir.file("ro/code.php")) << "<?php $a = strrev('lave'); ?>";
    ASSERT_EQ(symlink(dir.file("ro/code.php").c_str(), dir.file("link.php").c_str()), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    run = RunProgram(program, {"-p", dir.file("link.php")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tevascan: cannot read " + dir.file("link.php") + ": it is a link, which is not followed\n");
    // Root passes over the directory's mode unless it runs without that capability.
    std::vector<std::string> words = {"-p", dir.file("ro/code.php")};
    std::string runner = program;
    if (geteuid() == 0) {
        words.insert(words.begin(), {"--bounding-set", "-dac_override,-dac_read_search", program});
        runner = "/usr/bin/setpriv";
    }
    run = RunProgram(runner, words);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tevascan: cannot write " + dir.file("ro/code.php") + ".xphp: Permission denied\n");
    EXPECT_NE(access(dir.file("ro/code.php.xphp").c_str(), F_OK), 0);
    chmod(dir.file("ro").c_str(), 0755);

    for (const char* word : {"-c", "-d", "-D"}) {
        auto handled = RunProgram(program, {word, dir.file("nothing-recorded.php"), "-v"});
        EXPECT_EQ(handled.status, 2) << word;
        EXPECT_EQ(handled.out, kBanner) << word;
        EXPECT_EQ(handled.err, "tevascan: no finding is recorded for " + dir.file("nothing-recorded.php") + "\n");
    }
}
