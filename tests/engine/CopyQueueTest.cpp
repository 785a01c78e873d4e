#include "common/ENError.h"
#include "engine/CopyQueue.h"
#include "platform/Exceptions.h"
#include "platform/TerminationSignals.h"

#include "support/FileSizeLimit.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

// A copy that ends only once its gate is opened, or a minute after it was asked to end (so
// that a queue that waited for it still ends its test).
class CopyGate {
public:
    // The copy function; the gate lives as long as the copies that may still use it.
    static TCopyQueue::TCopyFunction Copy(const std::shared_ptr<CopyGate>& AGate)
    {
        return [AGate](const QString&, const QString& ATarget, unsigned, FileOps::TCopyProgress*) { AGate->Pass(ATarget); };
    }
    void Pass(const QString& ATarget)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FStarted = true;
        FChanged.notify_all();
        if (!FChanged.wait_for(lock, std::chrono::seconds(60), [this] { return FOpen; }))
            FTimedOut = true;
        QFile file(ATarget);
        if (file.open(QIODevice::WriteOnly))
            file.write("copied");
        FEnded = true;
        FChanged.notify_all();
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    void WaitStarted()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FStarted; });
    }
    void WaitEnded()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FEnded; });
    }
    bool Ended()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FEnded;
    }
    bool TimedOut()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FTimedOut;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
    bool FStarted = false;
    bool FEnded = false;
    bool FTimedOut = false;
};

// A copy that cannot end until the caller does something: the caller's wait handler is called
// while it waits, and each copy is reported done, in the order of adding, once it has ended.
TEST(CopyQueue, TheWaitingCallerKeepsRunningAndHearsOfEachCopyDone)
{
    TempFolder target;
    auto gate = std::make_shared<CopyGate>();
    QStringList done;
    int waits = 0;
    TCopyQueue queue(2, RaiseNamed, CopyGate::Copy(gate));
    queue.SetDoneHandler([&](const QString& AKey) { done.append(AKey); });
    queue.SetWaitHandler([&] {
        if (++waits == 3)
            gate->Open();
    });
    queue.Add("first", target.FilePath("first"), "first");
    queue.Add("second", target.FilePath("second"), "second");
    queue.WaitAll();
    EXPECT_GE(waits, 3);
    EXPECT_EQ(done, (QStringList{"first", "second"}));
    EXPECT_EQ(target.Read("second"), "copied");
}

// Once the session ends, a copy stuck in the system does not keep the queue: the caller hears
// of the end from its wait handler and the queue goes while the copy still hangs.
TEST(CopyQueue, EndOfSessionEndsTheQueueWhateverItsCopiesDo)
{
    TempFolder target;
    auto gate = std::make_shared<CopyGate>();
    bool stopped = false;
    {
        TCopyQueue queue(1, RaiseNamed, CopyGate::Copy(gate));
        queue.SetWaitHandler([] {
            if (TerminationSignals::Requested())
                throw ENError(QStringLiteral("session ends"), -1);
        });
        queue.Add("stuck", target.FilePath("stuck"), "stuck");
        queue.Add("never", target.FilePath("never"), "never");
        gate->WaitStarted();
        TerminationSignals::RequestForTesting();
        try {
            queue.WaitAll();
        } catch (const ENError&) {
            stopped = true;
        }
    }
    TerminationSignals::ClearRequestForTesting();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(gate->Ended()) << "the queue waited for the stuck copy";
    EXPECT_FALSE(gate->TimedOut());
    gate->Open();
    gate->WaitEnded();
    EXPECT_FALSE(target.Exists("never"));
}

} // namespace
