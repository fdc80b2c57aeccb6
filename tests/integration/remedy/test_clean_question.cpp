// The question at the end of an interactive scan, answered through standard input, and a
// cleaning killed half-way.
#include <gtest/gtest.h>
#include <signal.h>

#include "integration/remedy/remedy_program.h"

namespace {

struct AnswerCase {
    const char* answer;  // null: end of input
    bool cleans;
};

class CleanQuestionTest : public ::testing::TestWithParam<AnswerCase> {};

}  // namespace

TEST_P(CleanQuestionTest, AnswerDecides) {
    RemedyProgram p;
    std::string confirmed = p.Put("a.php", kConfirmedShell);
    std::string whole = p.Put("w.php", kWholeOneShot);
    std::string answer = GetParam().answer ? GetParam().answer : "";
    RunOutput r = p.RunWithInput("-t -b " + p.web(), GetParam().answer ? &answer : nullptr);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.Has("Are you sure to auto clean backdoors? [Y/n]")) << r.out;
    EXPECT_EQ(Exists(whole), !GetParam().cleans);
    EXPECT_EQ(r.Has("Success delete 1 backdoors"), GetParam().cleans) << r.out;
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
                                           AnswerCase{"no\n", false}, AnswerCase{nullptr, false}));

TEST(CleanQuestion, NoQuestionInTheQuietAutomaticMode) {
    RemedyProgram p;
    std::string whole = p.Put("w.php", kWholeOneShot);
    std::string yes = "y\n";
    RunOutput r = p.RunWithInput("a -b " + p.web(), &yes);
    EXPECT_FALSE(r.Has("Are you sure")) << r.out;
    EXPECT_TRUE(Exists(whole));
}

// Starts an interactive scan answering yes and kills it once the cleaning has taken a few
// files; false when the run ended before any file was cleaned.
bool RunAndKillWhenCleaning(const RemedyProgram& p, const std::vector<std::pair<std::string, std::string>>& files) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (chdir(p.dir().c_str()) != 0 || !freopen("answer.txt", "r", stdin) || !freopen("/dev/null", "w", stdout))
            _exit(127);
        execl("./tevascan", "./tevascan", "-t", "-b", p.web().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        int gone = 0;
        for (const auto& f : files) gone += !Exists(f.first);
        if (gone >= 5) break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return true;
}

// Every file is either still there unchanged or has its quarantine copy, whenever the
// cleaning is killed.
TEST(CleanQuestion, KilledCleaningNeverLosesAFile) {
    RemedyProgram p;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 120; ++i) {
        // Whole-file fragments with distinct contents: only the trailing line ends differ.
        std::string content = kOneShotCode + std::string(static_cast<size_t>(i) + 1, '\n');
        files.emplace_back(p.Put("f" + std::to_string(i) + ".php", content), content);
    }
    WriteFile(p.file("answer.txt"), "y\n");
    bool started = false;
    // Another test's scan may hold the single-instance lock: such runs end early and are repeated.
    for (int attempt = 0; attempt < 60 && !started; ++attempt) {
        started = RunAndKillWhenCleaning(p, files);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(started) << "the cleaning never started";
    int gone = 0, lost = 0;
    for (const auto& [path, content] : files) {
        if (Exists(path)) {
            EXPECT_EQ(ReadFile(path), content) << path;
        } else {
            ++gone;
            lost += ReadFile(p.QuarantineCopy(content)) != content;
        }
    }
    EXPECT_GT(gone, 0);
    EXPECT_LT(gone, 120) << "killed too late to show anything";
    EXPECT_EQ(lost, 0);
}
