// Analysis tasks shared by nodes of one fleet: a task claimed by a node that dies is taken up by
// another once the dead node's lease runs out. Runs on both back ends: two serve processes over
// one SQLite file claim tasks the same way as nodes over one PostgreSQL database.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FleetTaskTest : public CloudServiceTest {
protected:
    // "claimed_by\tdone" of the task, or empty while it is unknown.
    std::string State(const std::string& tid) {
        std::vector<std::string> rows = DatabaseRows("SELECT claimed_by, done FROM tasks WHERE tid='" + tid + "'");
        return rows.empty() ? std::string() : rows.front();
    }
    // Polls the verdict through the current node until it is done (bounded); the last body.
    std::string VerdictWithin(const std::string& tid, std::chrono::seconds limit) {
        std::string path = "/backdoor/get-scan-files/tid/" + tid + "/vkey/" + AccessCode(m_token, tid);
        std::string body;
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            auto res = Client().Get(path.c_str());
            body = res ? res->body : "";
            if (Contains(body, "\"done\"")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return body;
    }
};

TEST_F(FleetTaskTest, TaskOfAKilledNodeIsFinishedByAnother) {
    StopServer();
    StartServer({"--workers", "1", "--task-lease", "2"});
    // Many members that run for a while each, so the node is killed in the middle of the task.
    std::vector<std::string> members{Sample(kEvilMarker, "fleet")};
    for (int i = 0; i < 49; ++i)
        members.push_back("<?php usleep(60000); $v = " + std::to_string(i) + "; echo str_repeat('ok', $v); ?>");
    std::string tid = NewTaskId();
    ASSERT_EQ(UploadArchive(tid, AccessCode(m_token, tid), MakeZip(Scratch(), ByHash(members))), 200);

    std::string claimed;
    for (int i = 0; i < 1000 && claimed.empty(); ++i) {
        std::string state = State(tid);
        if (!state.empty() && state.front() != '\t') claimed = state;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(claimed.empty()) << "node A never claimed the task";
    kill(m_server, SIGKILL);
    waitpid(m_server, nullptr, 0);
    m_server = -1;
    std::string nodeA = claimed.substr(0, claimed.find('\t'));
    ASSERT_EQ(State(tid), nodeA + "\t0") << "the task finished before node A was killed";

    // Node B: a new process, a node of its own; it takes the task once A's lease ran out.
    StartServer({"--workers", "1", "--task-lease", "2"});
    std::string verdict = VerdictWithin(tid, std::chrono::seconds(120));
    EXPECT_TRUE(Contains(verdict, "\"done\"")) << verdict;
    EXPECT_TRUE(Contains(verdict, "\"file\":\"" + Md5Hex(members[0]) + "\"")) << verdict;
    std::string finished = State(tid);
    EXPECT_EQ(finished.substr(finished.find('\t') + 1), "1");
    EXPECT_NE(finished.substr(0, finished.find('\t')), nodeA) << finished;
}

}  // namespace
}  // namespace cloudtest
