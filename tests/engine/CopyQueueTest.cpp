#include "common/ENError.h"
#include "engine/CopyQueue.h"
#include "platform/Exceptions.h"

#include "support/FileSizeLimit.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>


namespace {

QByteArray Content(int AIndex, int ASize)
{
    QByteArray result(ASize, static_cast<char>('a' + AIndex % 26));
    result.prepend(QByteArray::number(AIndex));
    return result;
}

QString Name(int AIndex)
{
    return QStringLiteral("f%1").arg(AIndex, 2, 10, QLatin1Char('0'));
}

[[noreturn]] void RaiseNamed(const QString& AKey, const Exception& E)
{
    throw ENError(AKey + QStringLiteral(": ") + E.ClassName(), -1);
}

TEST(CopyQueue, EveryCopyIsWholeOnceAllAreTaken)
{
    TempFolder source, target;
    for (int i = 0; i < 40; ++i)
        source.Write(Name(i), Content(i, 1000 * i * i));
    {
        TCopyQueue queue(2, RaiseNamed);
        for (int i = 0; i < 40; ++i)
            queue.Add(source.FilePath(Name(i)), target.FilePath(Name(i)), Name(i));
        queue.WaitAll();
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(target.Read(Name(i)), Content(i, 1000 * i * i)) << Name(i).toStdString();
    }
    EXPECT_EQ(QFileInfo(source.FilePath(Name(7))).lastModified(), QFileInfo(target.FilePath(Name(7))).lastModified());
}

// The failure reported is the first in the order of adding, even when a later copy fails
// long before it: f02 fails only after a megabyte of writing, f05 (no source) at once.
TEST(CopyQueue, ReportsTheFirstFailureInTheOrderOfAdding)
{
    TempFolder source, target;
    for (int i = 0; i < 12; ++i) {
        if (i != 5)
            source.Write(Name(i), Content(i, i == 2 ? 8 << 20 : 100));
    }
    QString message;
    try {
        FileSizeLimit limit(1 << 20);
        TCopyQueue queue(2, RaiseNamed);
        for (int i = 0; i < 12; ++i)
            queue.Add(source.FilePath(Name(i)), target.FilePath(Name(i)), Name(i));
        queue.WaitAll();
    } catch (const ENError& E) {
        message = E.Message();
    }
    EXPECT_EQ(message, "f02: EOSError");
    EXPECT_FALSE(target.Exists(Name(2))) << "a partial copy was left behind";
}

TEST(CopyQueue, FailureHandlerThatReturnsLeavesTheCopyError)
{
    TempFolder source, target;
    QString failed;
    TCopyQueue queue(2, [&](const QString& AKey, const Exception&) { failed = AKey; });
    queue.Add(source.FilePath("missing"), target.FilePath("missing"), "missing");
    EXPECT_THROW(queue.WaitAll(), EOSError);
    EXPECT_EQ(failed, "missing");
}

TEST(CopyQueue, WaitForReturnsOnceThatTargetIsWhole)
{
    TempFolder source, target;
    QByteArray big = Content(1, 16 << 20);
    source.Write("big", big);
    source.Write("small", "small");
    TCopyQueue queue(1, RaiseNamed);
    queue.Add(source.FilePath("big"), target.FilePath("big"), "big");
    queue.Add(source.FilePath("small"), target.FilePath("small"), "small");
    queue.WaitFor(target.FilePath("big"));
    EXPECT_EQ(target.Read("big"), big);
    queue.WaitAll();
    EXPECT_EQ(target.Read("small"), "small");
}

// Copies not started when the queue goes are never made; those running end whole.
TEST(CopyQueue, EndingTheQueueLeavesNoPartialCopy)
{
    TempFolder source, target;
    for (int i = 0; i < 60; ++i)
        source.Write(Name(i), Content(i, 200000));
    {
        TCopyQueue queue(2, RaiseNamed);
        for (int i = 0; i < 60; ++i)
            queue.Add(source.FilePath(Name(i)), target.FilePath(Name(i)), Name(i));
    }
    for (int i = 0; i < 60; ++i) {
        if (target.Exists(Name(i))) {
            EXPECT_EQ(target.Read(Name(i)), Content(i, 200000)) << Name(i).toStdString();
        }
    }
}

// A copy that cannot end until the caller does something (here: its source is a pipe that
// nobody has opened for writing yet): the caller's wait handler is called while it waits, and each copy is reported
// done, in the order of adding, once it has ended.
TEST(CopyQueue, TheWaitingCallerKeepsRunningAndHearsOfEachCopyDone)
{
    TempFolder source, target;
    const QString pipe = source.FilePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    source.Write("after", "after the pipe");
    QStringList done;
    int waits = 0;
    TCopyQueue queue(2, RaiseNamed);
    queue.SetDoneHandler([&](const QString& AKey) { done.append(AKey); });
    queue.SetWaitHandler([&] {
        if (++waits == 3) {
            // Opening the writing end lets the copy's open return; nothing is written, so the
            // copy may end (and close its end) whenever it likes.
            QFile writer(pipe);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
        }
    });
    queue.Add(pipe, target.FilePath("pipe"), "pipe");
    queue.Add(source.FilePath("after"), target.FilePath("after"), "after");
    queue.WaitAll();
    EXPECT_GE(waits, 3);
    EXPECT_EQ(done, (QStringList{"pipe", "after"}));
    EXPECT_EQ(target.Read("after"), "after the pipe");
}

} // namespace
