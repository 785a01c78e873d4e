#include "launch/UpdaterMutex.h"
#include "platform/NamedMutex.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Updaters started as real processes that share one private runtime folder.
class UpdaterProcesses : public testing::Test {
protected:
    std::unique_ptr<ChildProcess> StartUpdater()
    {
        QProcessEnvironment env;
        env.insert("UPDATER_HELPER_MODE", "updater-mutex");
        env.insert("XDG_RUNTIME_DIR", FRuntime.Path());
        return std::make_unique<ChildProcess>(LAUNCH_HELPER, QStringList(), env);
    }

    TempFolder FRuntime;
};

TEST_F(UpdaterProcesses, ExactlyOneOfTwoRacingUpdatersWinsAndAKilledWinnerFreesTheMutex)
{
    std::unique_ptr<ChildProcess> updaters[2] = {StartUpdater(), StartUpdater()};
    QString answers[2] = {updaters[0]->ReadLine(), updaters[1]->ReadLine()};
    ASSERT_TRUE((answers[0] == "won" && answers[1] == "lost") || (answers[0] == "lost" && answers[1] == "won"))
        << answers[0].toStdString() << ", " << answers[1].toStdString();
    ChildProcess& winner = answers[0] == "won" ? *updaters[0] : *updaters[1];
    ChildProcess& loser = answers[0] == "won" ? *updaters[1] : *updaters[0];
    EXPECT_EQ(loser.WaitForExit(), 0);

    // A third one started while the winner lives loses too.
    auto third = StartUpdater();
    EXPECT_EQ(third->ReadLine(), "lost");

    winner.Kill();
    auto next = StartUpdater();
    EXPECT_EQ(next->ReadLine(), "won");
    EXPECT_EQ(next->Finish(), 0);

    // A winner that ends normally lets the next one in as well.
    auto last = StartUpdater();
    EXPECT_EQ(last->ReadLine(), "won");
    EXPECT_EQ(last->Finish(), 0);
}

TEST(UpdaterMutex, IsTheNamedMutexOfTheUpdater)
{
    EXPECT_EQ(UpdaterMutexName(), "Orvel Soft Mutex: updater");
}

} // namespace
