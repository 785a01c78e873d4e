#pragma once
// A reference folder published by the real appserver, a program folder to bring in step with
// it, and GlobalServer connected to the server over HTTP and logged in anonymously.

#include "common/AppGlobals.h"
#include "common/MemIniFile.h"
#include "engine/UpdateFromServer.h"
#include "server/NServer.h"

#include "engine/ResourceListFixture.h"
#include "support/AppServerProcess.h"
#include "support/FolderSnapshot.h"
#include "support/LogFixture.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

// The client's list plus the forms of a sub-folder.
inline QString RemoteResourceList()
{
    return BuiltInResourceListWith(QStringLiteral("<ITEM PATH=\"forms\\*.bpl\"/>"));
}

inline QByteArray RandomBytes(int ASize, quint32 ASeed)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    QRandomGenerator generator(ASeed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), ASize / 4);
    return bytes;
}

inline void WriteTestFile(const QString& AFolder, const QString& AName, const QByteArray& AContent, unsigned AMode,
    qint64 ATime = 1700000000)
{
    const QString path = AFolder + u'/' + AName;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AContent);
    file.close();
    SetMode(path, AMode);
    SetModificationTime(path, ATime);
}

// The reference copy: an executable client, packages of several chunks, a sub-folder, a
// script that is new to the program folder, and a connection ini the update leaves alone.
inline void FillReference(const QString& AFolder)
{
    WriteTestFile(AFolder, "MAINCONTROLLER.EXE", QByteArray("\x7f" "ELF new client", 15) + RandomBytes(20000, 1), 0755);
    WriteTestFile(AFolder, "core.bpl", RandomBytes(350000, 2), 0644);
    WriteTestFile(AFolder, "same.bpl", "unchanged package", 0644);
    WriteTestFile(AFolder, "KILLCACHE.BAT", "#!/bin/sh\nrm -rf cache\n", 0644);
    WriteTestFile(AFolder, "forms/main.bpl", RandomBytes(120000, 3), 0644);
    WriteTestFile(AFolder, "Qeb2Clnt.ini", "[SERVER]\nServerMode=HTTP\n", 0644);
}

// An outdated program folder: an old client with its own mode, an outdated package, a stray
// package and a stray form, and its own connection ini.
inline void FillProgram(const QString& AFolder)
{
    WriteTestFile(AFolder, "MAINCONTROLLER.EXE", "\x7f" "ELF old client", 0750);
    WriteTestFile(AFolder, "core.bpl", RandomBytes(100000, 9), 0640);
    WriteTestFile(AFolder, "same.bpl", "unchanged package", 0644);
    WriteTestFile(AFolder, "stray.bpl", "a package the new version dropped", 0644);
    WriteTestFile(AFolder, "forms/stray.bpl", "a form the new version dropped", 0644);
    WriteTestFile(AFolder, "Qeb2Clnt.ini", "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=mine\n", 0600);
}

inline TFolderState Settled(const QString& AFolder)
{
    return FilterState(SnapshotFolder(AFolder), [](const QString& AKey) { return !AKey.endsWith(".~new"); });
}

// The program folder as a whole update leaves it.
inline TFolderState ExpectedAfterUpdate(const QString& AReference, const QString& AProgram)
{
    TFolderState state = SnapshotFolder(AReference);
    state["MAINCONTROLLER.EXE"].Mode = 0750; // the mode of the file it replaced
    state["core.bpl"].Mode = 0640;
    state["KILLCACHE.BAT"].Mode = DefaultFileMode() | ((DefaultFileMode() & 0444) >> 2); // a script
    state["forms/main.bpl"].Mode = DefaultFileMode();
    state["Qeb2Clnt.ini"] = SnapshotFolder(AProgram)["Qeb2Clnt.ini"];
    return state;
}

// Connects AServer to the appserver at AUrl and logs in anonymously; AKeys go to the "SERVER"
// section.
inline void ConnectTo(TNServer& AServer, const QString& AUrl, const QString& AKeys = QString())
{
    const TMemIniFile ini = TMemIniFile::FromText(QStringLiteral("[SERVER]\nServerMode=HTTP\n") + AKeys + QStringLiteral("[HTTP]\nURL=") + AUrl + u'\n');
    AServer.Init(&ini);
    AServer.OpenNoBody();
}

class RemoteUpdateFixture : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        EnsureUpdaterParams();
        SetResourceList(RemoteResourceList());
        UpdaterParams->ConnectionIni.clear();
        ShowProgressWindow = false;
        FillReference(Reference.Path());
        FillProgram(Program.Path());
    }

    void TearDown() override
    {
        GlobalServer->Done();
        UpdaterParams->ConnectionIni.clear();
        RestoreResourceList();
        LogFixture::TearDown();
    }

    bool LogHas(const QString& AText) const { return QString::fromLocal8Bit(LogBytes()).contains(AText); }

    // The resource list the server publishes, and its rules.
    QStringList ServerArguments(const QString& ARules = QString())
    {
        QStringList arguments{QStringLiteral("--resources"), Config.Write(QStringLiteral("resources.xml"), RemoteResourceList().toUtf8())};
        if (!ARules.isEmpty())
            arguments << QStringLiteral("--rules") << Config.Write(QStringLiteral("rules.txt"), ARules.toUtf8());
        return arguments;
    }

    void StartServer(const QString& ARules = QString(), const QString& AKeys = QString())
    {
        Server = std::make_unique<AppServerProcess>(Reference.Path(), ServerArguments(ARules));
        ConnectTo(*GlobalServer, Server->Url(), AKeys);
    }

    // One chunk request at a time: the protocol's own sequence, which a test naming the n-th
    // request relies on (requests sent ahead reach the server in any order).
    static inline const QString OneAtATime = QStringLiteral("DownloadWindow=1\n");

    int Logged(AppServerProcess& AServer, const QString& AOperation)
    {
        return AServer.Log().count(QLatin1Char(' ') + AOperation + QLatin1Char(' '));
    }

    TempFolder Reference;
    TempFolder Program;
    TempFolder Config;
    std::unique_ptr<AppServerProcess> Server;
};
