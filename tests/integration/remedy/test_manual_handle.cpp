// The handling orders -c, -d and -D of the built program on the findings of a real scan:
// quarantine copies, deleted and cleaned files, the database journal, repeated and refused
// orders.
#include <gtest/gtest.h>

#include "integration/remedy/remedy_program.h"

namespace {

class ManualHandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        confirmed = p.Put("a.php", kConfirmedShell);
        whole = p.Put("w.php", kWholeOneShot);
        injected = p.Put("sub/inj.php", kInjected);
        RunOutput r = p.RunWithInput("-b " + p.web());
        ASSERT_EQ(r.status, 1) << r.out;
        ASSERT_EQ(p.Findings().size(), 3u) << r.out;
    }
    // What the cloud service's confirmation leaves for the injected file: its fragment and the
    // injected one-shot type (an offline run keeps it an unconfirmed candidate).
    void ConfirmInjectedCode() {
        p.Exec("update BackdoorLog set YaraType=5 where FilePath='" + injected + "'");
        p.Exec("CREATE TABLE IF NOT EXISTS [OneShortFile] ([FileName] VARCHAR(500) NOT NULL PRIMARY KEY,"
               "[FileHash] VARCHAR(50) NULL,[AddTime] TIMESTAMP DEFAULT (datetime('now','localtime')) NULL,"
               "[BackdoorDesc] VARCHAR(6144) NULL )");
        p.Exec("insert into OneShortFile(FileName, FileHash, BackdoorDesc) values('" + injected + "', '" +
               ContentHash(kInjected) + "', '@assert($_REQUEST[''k'']);')");
    }
    RunOutput Order(const std::string& option, const std::string& target) {
        return p.RunWithInput(option + " '" + target + "'");
    }

    RemedyProgram p;
    std::string confirmed, whole, injected;
};

}  // namespace

TEST_F(ManualHandleTest, DeleteOrderQuarantinesAndDeletesAWholeFileFragment) {
    RunOutput r = Order("-d", whole);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(whole));
    std::string copy = p.QuarantineCopy(kWholeOneShot);
    EXPECT_EQ(ReadFile(copy), kWholeOneShot);
    EXPECT_EQ(ModeOf(copy) & 0111, 0u);
    EXPECT_EQ(ModeOf(p.file("Quarantine")), 0700u);
    EXPECT_EQ(p.Operation(whole), 2);
    EXPECT_EQ(p.Operation(confirmed), 0);
    auto journal = p.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].file, whole);
    EXPECT_EQ(journal[0].hash, ContentHash(kWholeOneShot));
    EXPECT_EQ(journal[0].desc, "");

    Order("-d", whole);  // nothing more to do
    EXPECT_EQ(p.Journal().size(), 1u);
}

TEST_F(ManualHandleTest, CleanOrderLeavesAnOrdinaryFindingAndDeleteOrderTakesIt) {
    EXPECT_EQ(Order("-c", confirmed).status, 2);  // nothing to cut from it: not done
    EXPECT_EQ(ReadFile(confirmed), kConfirmedShell);
    EXPECT_EQ(p.Operation(confirmed), 0);
    EXPECT_TRUE(p.Journal().empty());
    EXPECT_FALSE(Exists(p.file("Quarantine/" + ContentHash(kConfirmedShell))));

    EXPECT_EQ(Order("-d", confirmed).status, 0);
    EXPECT_FALSE(Exists(confirmed));
    EXPECT_EQ(ReadFile(p.QuarantineCopy(kConfirmedShell)), kConfirmedShell);
    EXPECT_EQ(p.Operation(confirmed), 2);
}

// Offline, the scan keeps the fragment it matched, so -c cuts it without the service.
TEST_F(ManualHandleTest, CleanOrderCutsAnInjectedFragmentOffline) {
    RunOutput r = Order("-c", injected);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.Has("cleaned " + injected + "\n")) << r.out;
    EXPECT_EQ(ReadFile(injected), kInjectedBefore + kInjectedAfter);
    EXPECT_EQ(ReadFile(p.QuarantineCopy(kInjected)), kInjected);
    EXPECT_EQ(p.Operation(injected), 2);
    auto journal = p.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].desc, kOneShotCode);

    EXPECT_EQ(Order("-c", injected).status, 0);  // handled before: nothing more to do
    EXPECT_EQ(p.Journal().size(), 1u);
    EXPECT_EQ(ReadFile(injected), kInjectedBefore + kInjectedAfter);
}

TEST_F(ManualHandleTest, CleanOrderCutsAConfirmedFragment) {
    ConfirmInjectedCode();
    EXPECT_EQ(Order("-c", injected).status, 0);
    EXPECT_EQ(ReadFile(injected), kInjectedBefore + kInjectedAfter);
    EXPECT_EQ(p.Operation(injected), 2);
}

TEST_F(ManualHandleTest, DeleteAllOrderTakesAnInjectedFileWhole) {
    ConfirmInjectedCode();
    Order("-D", injected);
    EXPECT_FALSE(Exists(injected));
    EXPECT_EQ(ReadFile(p.QuarantineCopy(kInjected)), kInjected);
    EXPECT_EQ(p.Operation(injected), 2);
}

TEST_F(ManualHandleTest, RefusedAndUnknownTargetsChangeNothing) {
    int id = p.IdOf(whole);
    for (const std::string& target : {std::to_string(id) + "|" + std::to_string(p.IdOf(confirmed)), std::string("all"),
                                      std::string("ALL"), p.web("missing.php")}) {
        RunOutput r = Order("-d", target);
        EXPECT_EQ(r.status, 2) << target;
    }
    EXPECT_EQ(Order("-D", "/nowhere/x.php").status, 2);
    EXPECT_EQ(ReadFile(whole), kWholeOneShot);
    EXPECT_EQ(ReadFile(confirmed), kConfirmedShell);
    EXPECT_TRUE(p.Journal().empty());
    EXPECT_EQ(p.Operation(whole), 0);
}

TEST_F(ManualHandleTest, FileWithoutAQuarantineCopyIsNotDeleted) {
    // A quarantine that cannot take copies: a plain file where the directory should be.
    fs::remove_all(p.file("Quarantine"));
    WriteFile(p.file("Quarantine"), "not a directory");
    EXPECT_EQ(Order("-D", confirmed).status, 2);
    EXPECT_EQ(ReadFile(confirmed), kConfirmedShell);
    EXPECT_EQ(p.Operation(confirmed), 0);
}
