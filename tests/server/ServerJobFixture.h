#pragma once
// A connection object over the HTTP transport to a real server on 127.0.0.1 (the reference
// server, or a loopback server a test scripts), with helpers to run jobs and to let the main
// thread's event loop deliver what the polling threads queue.

#include "server/NServer.h"
#include "server/NServerJobThreadTask.h"
#include "transport/HTTPConnection.h"

#include "common/MemIniFile.h"
#include "common/XMLPr.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Replaces the waits between polls while it lives: records each scheduled wait and waits
// AActualMs instead.
class PollWaitRecorder {
public:
    explicit PollWaitRecorder(int AActualMs = 1)
    {
        SetJobPollWaitHook([this, AActualMs](int AScheduled) {
            std::lock_guard lock(FLock);
            FWaits.push_back(AScheduled);
            return AActualMs;
        });
    }
    ~PollWaitRecorder() { SetJobPollWaitHook(nullptr); }

    std::vector<int> Waits()
    {
        std::lock_guard lock(FLock);
        return FWaits;
    }

private:
    std::mutex FLock;
    std::vector<int> FWaits;
};

// Runs the main thread's event loop until APredicate holds or 20 seconds have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& APredicate, int ATimeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!APredicate()) {
        if (timer.elapsed() > ATimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline IXMLNode NewTask(const QString& AObject, const QString& AAction)
{
    IXMLNode root = XMLPr::NewRoot(AObject);
    if (!AAction.isEmpty())
        root.SetAttribute(QStringLiteral("action"), AAction);
    return root;
}

class ServerJobFixture : public testing::Test {
protected:
    // Connects to AUrl over HTTP with the options given as ini lines of section "SERVER".
    void Connect(const QString& AUrl, const QString& AServerOptions = QString())
    {
        const TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[SERVER]\nServerMode=HTTP\n") + AServerOptions
            + QStringLiteral("\n[HTTP]\nURL=") + AUrl + QLatin1Char('\n'));
        Connection.Init(&ini);
    }

    // Starts the reference server with the fault rules, connects and logs in anonymously.
    void StartAppServer(const QString& ARules = QString(), const QStringList& AExtraArguments = {})
    {
        Folder.Write(QStringLiteral("MAINCONTROLLER.EXE"), "client");
        QStringList arguments = AExtraArguments;
        if (!ARules.isEmpty())
            arguments << QStringLiteral("--rules") << Folder.Write(QStringLiteral("rules.txt"), ARules.toUtf8());
        Server = std::make_unique<AppServerProcess>(Folder.Path(), arguments);
        const TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[HTTP]\nURL=") + Server->Url() + QLatin1Char('\n'));
        Transport = std::make_shared<TfxHTTPConnection>(&ini);
        Connection.Init(Transport);
        LoginNobody();
    }

    void LoginNobody()
    {
        IXMLNode login = NewTask(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("login"));
        login.SetAttribute(QStringLiteral("LOGIN"), QStringLiteral("nobody"));
        login.SetAttribute(QStringLiteral("PASSWORD"), QStringLiteral("ver3:D41D8CD98F00B204E9800998ECF8427E"));
        login.SetAttribute(QStringLiteral("BUDGET_ID"), QStringLiteral("0"));
        login.SetAttribute(QStringLiteral("CURDATE"), QStringLiteral("2026-12-15"));
        const QString reply = RunAwaited(login);
        const qint64 session = XMLPr::ExtractVal(reply, QStringLiteral("SESSION_ID=\""), QStringLiteral("\"")).toLongLong();
        ASSERT_NE(session, 0) << reply.toStdString();
        Transport->SetSessionID(session);
    }

    // Runs ADoc awaited and gives the final result text.
    QString RunAwaited(const IXMLNode& ADoc, INServerJobPtr* AJob = nullptr)
    {
        QString result;
        INServerJobPtr job;
        Connection.ExecJob(ADoc, true, [&](const INServerJobPtr& AJob, bool&) { result = AJob->GetResultData(); }, job);
        if (AJob)
            *AJob = job;
        return result;
    }

    // How many requests of the operation the reference server logged.
    int Logged(const QString& AOperation) { return Server->Log().count(QLatin1Char(' ') + AOperation + QLatin1Char(' ')); }

    TempFolder Folder;
    std::unique_ptr<AppServerProcess> Server;
    std::shared_ptr<TfxHTTPConnection> Transport;
    TNServer Connection;

};
