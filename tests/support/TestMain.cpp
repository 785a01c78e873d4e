// Every test program runs inside a QApplication on the offscreen platform, so widgets,
// event processing and timers behave as in the program. What the program keeps in the user's
// data folder (logs, kept file sums) goes to a temporary one, not the tester's own.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME") && data.isValid())
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
