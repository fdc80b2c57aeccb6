// The question at the end of an interactive scan, answered on a terminal, never asked without
// one, and a cleaning killed half-way.
#include <gtest/gtest.h>
#include <signal.h>

#include "integration/remedy/remedy_program.h"

namespace {

struct AnswerCase {
    const char* answer;  // typed on the terminal; "\x04" ends the input
    bool cleans;
};

class CleanQuestionTest : public ::testing::TestWithParam<AnswerCase> {};

}  // namespace

TEST_P(CleanQuestionTest, AnswerDecides) {
    RemedyProgram p;
    std::string confirmed = p.Put("a.php", kConfirmedShell);
    std::string whole = p.Put("w.php", kWholeOneShot);
    TerminalRun r = p.RunTyped({"-t", "-b", p.web()}, GetParam().answer);
    EXPECT_EQ(r.status, 1) << r.out;  // something was found, whatever the answer
    EXPECT_NE(r.out.find("Are you sure to auto clean backdoors? [Y/n]"), std::string::npos) << r.out;
    EXPECT_EQ(Exists(whole), !GetParam().cleans);
    EXPECT_EQ(r.out.find("Success delete 1 backdoors") != std::string::npos, GetParam().cleans) << r.out;
    EXPECT_EQ(ReadFile(confirmed), kConfirmedShell);  // never offered for cleaning
    if (GetParam().cleans) {
        EXPECT_EQ(ReadFile(p.QuarantineCopy(kWholeOneShot)), kWholeOneShot);
        EXPECT_EQ(p.Operation(whole), 2);
    } else {
        EXPECT_EQ(p.Operation(whole), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CleanQuestionTest,
                         ::testing::Values(AnswerCase{"\n", true}, AnswerCase{"y\n", true},
                                           AnswerCase{"n\n", false}, AnswerCase{"N\n", false},
                                           AnswerCase{"no\n", false}, AnswerCase{"\x04", false}));

TEST(CleanQuestion, NoQuestionInTheQuietAutomaticMode) {
    RemedyProgram p;
    std::string whole = p.Put("w.php", kWholeOneShot);
    TerminalRun r = p.RunTyped({"a", "-b", p.web()}, "y\n");
    EXPECT_EQ(r.out.find("Are you sure"), std::string::npos) << r.out;
    EXPECT_TRUE(Exists(whole));
}

// Input that is no terminal (a pipe nobody writes to, as under ssh or in a pipeline) is never
// asked: the run ends with the answer no and says so, and nothing on stdout or stderr is an
// escape sequence.
TEST(CleanQuestion, NeverAskedWithoutATerminal) {
    RemedyProgram p;
    std::string whole = p.Put("w.php", kWholeOneShot);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string stdoutText, stderrText;
    for (int attempt = 0; attempt < 60; ++attempt) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::string err = p.file("stderr.txt");
            if (!freopen(err.c_str(), "w", stderr) || chdir(p.dir().c_str()) != 0) _exit(127);
            close(in[1]);
            close(out[0]);
            execl("./tevascan", "./tevascan", "-t", "-b", p.web().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The write end of the input stays open here: a run that read its input would wait.
        FILE* reader = fdopen(dup(out[0]), "r");
        close(out[1]);
        out[1] = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        stdoutText.clear();
        char buf[4096];
        size_t n;
        alarm(150);  // a hang must fail the test, not the suite
        while ((n = fread(buf, 1, sizeof buf, reader)) > 0) stdoutText.append(buf, n);
        alarm(0);
        fclose(reader);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_LT(std::chrono::steady_clock::now(), deadline);
        stderrText = ReadFile(p.file("stderr.txt"));
        if (stderrText.find("another scan is running") == std::string::npos) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << stdoutText << stderrText;
            break;
        }
        close(out[0]);
        ASSERT_EQ(pipe(out), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    close(in[0]);
    close(in[1]);
    close(out[0]);
    EXPECT_NE(stdoutText.find("Not cleaning: standard input is not a terminal, so the answer is no."), std::string::npos)
        << stdoutText;
    EXPECT_EQ(stdoutText.find("Are you sure"), std::string::npos);
    EXPECT_EQ(stdoutText.find('\033'), std::string::npos) << stdoutText;
    EXPECT_EQ(stderrText.find('\033'), std::string::npos) << stderrText;
    EXPECT_TRUE(Exists(whole));
}

// Every file is either still there unchanged or has its quarantine copy, whenever the
// cleaning is killed (here once it has reported five files deleted).
TEST(CleanQuestion, KilledCleaningNeverLosesAFile) {
    RemedyProgram p;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 120; ++i) {
        // Whole-file fragments with distinct contents: only the trailing line ends differ.
        std::string content = kOneShotCode + std::string(static_cast<size_t>(i) + 1, '\n');
        files.emplace_back(p.Put("f" + std::to_string(i) + ".php", content), content);
    }
    auto fiveDeleted = [](const std::string& out) {
        size_t count = 0;
        for (size_t at = out.find("deleted "); at != std::string::npos; at = out.find("deleted ", at + 1)) ++count;
        return count >= 5;
    };
    TerminalRun r = p.RunTyped({"-t", "-b", p.web()}, "y\n", fiveDeleted);
    ASSERT_EQ(r.status, -1) << "the cleaning was not killed half-way: " << r.out;
    int gone = 0, lost = 0;
    for (const auto& [path, content] : files) {
        if (Exists(path)) {
            EXPECT_EQ(ReadFile(path), content) << path;
        } else {
            ++gone;
            lost += ReadFile(p.QuarantineCopy(content)) != content;
        }
    }
    EXPECT_GE(gone, 5);
    EXPECT_LT(gone, 120) << "killed too late to show anything";
    EXPECT_EQ(lost, 0);
}
