#include "platform/ProcessArguments.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(ProcessArguments, StartWithTheProgram)
{
    QStringList arguments = ProcessArguments();
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_EQ(QFileInfo(arguments[0]).fileName(), "test_launch");
}

// The switch list of a real process is its arguments as the system split them, blanks,
// quotes and empty arguments included; its switch line quotes what needs it.
TEST(ProcessArguments, SwitchListOfAStartedProcess)
{
    QProcessEnvironment env;
    env.insert("UPDATER_HELPER_MODE", "switches");
    ChildProcess child(LAUNCH_HELPER,
                       {"/UPDATEMODE", "/INI:/home/u/My Client/Qeb2Clnt.ini", "", "/PREFIX:\"q\"",
                        QString::fromUtf8("/REGNAME:Отдел")},
                       env);
    EXPECT_EQ(child.ReadLine(), QString::fromUtf8("/UPDATEMODE \"/INI:/home/u/My Client/Qeb2Clnt.ini\" \"\" "
                                                  "\"/PREFIX:\"\"q\"\"\" /REGNAME:Отдел"));
    EXPECT_EQ(child.WaitForExit(), 0);
}

} // namespace
