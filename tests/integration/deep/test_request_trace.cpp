// Request tracing through the real launcher and php-cli: each technique's shell form reports
// the sink the request reaches, and an ordinary page of the same shape reports none. The
// fixtures are the manifest's own (malicious/php/traced_*, clean/traced_*).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "analysis/sandbox/php_sandbox.h"
#include "engine/request_trace.h"
#include "support/launcher_run.h"
#include "support/test_tempdir.h"

namespace {

const std::string kFixtures = TEVA_FIXTURES_DIR;
const std::string kShippedIni = std::string(TEVA_DIST_DIR) + "/php.ini";

// Runs the launcher in trace mode with the shipped php.ini, so the fixture meets the same settings
// as a real run. A status of 4 means no sandbox could be set up; that case is reported, but the
// sinks are still returned.
std::vector<TRACED_SINK> Trace(const std::string& path, std::string* output = nullptr) {
    LaunchResult r = Launch({"--trace", "-c", kShippedIni, path});
    EXPECT_NE(r.status, 4) << "no sandbox could be set up";
    std::vector<TRACED_SINK> sinks = TakeTracedSinks(r.output);
    // The output is stored after TakeTracedSinks has removed the report lines, so callers see only
    // what the page printed.
    if (output) *output = r.output;
    return sinks;
}

// Builds a readable list for failure messages, such as "command (system: id); ", or "nothing" when
// the trace recorded no sinks.
std::string Describe(const std::vector<TRACED_SINK>& sinks) {
    std::string s;
    for (const TRACED_SINK& t : sinks) s += t.sink + " (" + t.detail + "); ";
    return s.empty() ? "nothing" : s;
}

}  // namespace

// Each technique is run twice: its shell must reach the expected sink, and the ordinary page must
// reach none. Some pairs share a file name, but the ordinary one is read from clean/ rather than
// malicious/php/.
TEST(RequestTrace, ShellFormsReachTheirSinkAndOrdinaryFormsNone) {
    struct Case {
        const char* technique;
        const char* shell;      // under malicious/php/
        const char* expected;   // the sink of the first finding
        const char* ordinary;   // under clean/
    };
    const Case cases[] = {
        {"md5 password gate, name built by concatenation", "traced_md5_gate_command.php", "command", "traced_md5_login.php"},
        {"callback named by a request header", "traced_header_callback.php", "call", "traced_header_callback.php"},
        {"request body run by an anonymous class's destructor", "traced_input_destructor.php", "eval", "traced_input_json.php"},
        {"function name made by a string XOR, cookie command", "traced_xor_name_cookie.php", "command", "traced_xor_checksum.php"},
        {"include of a data: stream the request fills", "traced_include_data_stream.php", "include", "traced_router_include.php"},
        {"reflection over a function the request names", "traced_reflection_invoke.php", "call", "traced_reflection_invoke.php"},
        {"request data written into a script file", "traced_script_write.php", "write", "traced_cache_write.php"},
        {"unserialize beside a class with a destructor", "traced_unserialize_gadget.php", "unserialize", "traced_unserialize_prefs.php"},
        {"mail's command-line parameters", "traced_mail_parameters.php", "command", "traced_contact_mail.php"},
        {"usort with a comparison the request names", "traced_usort_request_callback.php", "call", "traced_usort_fixed_callback.php"},
    };
    for (const Case& c : cases) {
        std::vector<TRACED_SINK> shell = Trace(kFixtures + "/malicious/php/" + c.shell);
        // FirstTracedFinding ignores entries that are not findings. In the last test, a "gate"
        // entry comes before a "command" entry and the command is the one returned.
        const TRACED_SINK* found = FirstTracedFinding(shell);
        // ASSERT ends the whole test here, so the remaining cases do not run once one shell
        // reaches no sink.
        ASSERT_NE(found, nullptr) << c.technique << ": " << Describe(shell);
        EXPECT_EQ(found->sink, c.expected) << c.technique << ": " << Describe(shell);
        std::vector<TRACED_SINK> ordinary = Trace(kFixtures + "/clean/" + c.ordinary);
        EXPECT_EQ(FirstTracedFinding(ordinary), nullptr) << c.technique << " (ordinary form): " << Describe(ordinary);
    }
}

// Backticks, variable functions and callbacks all end in the recording command functions, which
// run nothing; a marker in eval'd code is replaced before it runs.
TEST(RequestTrace, NothingTheRequestAsksForRuns) {
    TempDir dir;
    const std::string path = dir.file("probe.php");
    std::ofstream(path) << "<?php echo `echo RAN-$_GET[a]`; call_user_func('system', 'echo RAN ' . $_GET['b']);\n"
                           "eval('echo strrev(\"NAR\") . ' . var_export($_POST['c'], true) . ';'); echo 'END';\n";
    std::string output;
    std::vector<TRACED_SINK> sinks = Trace(path, &output);
    // "RAN" could only appear if a sink really executed. "END" shows the script kept running past
    // all three sinks.
    EXPECT_EQ(output.find("RAN"), std::string::npos) << output;
    EXPECT_NE(output.find("END"), std::string::npos) << output;
    // One entry is expected per sink, in source order: the backticks, call_user_func of system,
    // then eval.
    ASSERT_EQ(sinks.size(), 3u) << Describe(sinks);
    EXPECT_EQ(sinks[0].sink, "command");
    EXPECT_EQ(sinks[1].sink, "command");
    EXPECT_EQ(sinks[2].sink, "eval");
}

TEST(RequestTrace, ReportLinesAreTakenOutOfTheOutput) {
    // The output holds two report lines mixed with page text. Once they are taken out, every
    // newline is gone as well, and only "pagemore" is left.
    std::string output = std::string("page\n") + sandbox::kTraceLinePrefix + "gate md5\nmore" + "\n" +
                         sandbox::kTraceLinePrefix + "command system: id";
    std::vector<TRACED_SINK> sinks = TakeTracedSinks(output);
    EXPECT_EQ(output, "pagemore");
    ASSERT_EQ(sinks.size(), 2u);
    EXPECT_EQ(sinks[0].sink, "gate");
    EXPECT_EQ(sinks[0].detail, "md5");
    // The gate entry comes first but is not a finding, so the command's detail "system: id" is
    // returned.
    ASSERT_NE(FirstTracedFinding(sinks), nullptr);
    EXPECT_EQ(FirstTracedFinding(sinks)->detail, "system: id");
}
