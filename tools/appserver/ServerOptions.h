#pragma once
// The command line of appserver.

#include "tools/appserver/ClientUpdate.h"
#include "tools/appserver/CorbaOptions.h"
#include "tools/appserver/HttpFront.h"
#include "tools/appserver/JobStore.h"
#include "tools/appserver/SessionStore.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct TServerOptions {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 8710;
    QString Root;
    QString ResourcesFile;           // empty: the built-in list
    QString DatasetsFile;            // the data providers' database (or its "*.sql" script); empty: none
    TUpdateSettings Update;
    QList<QPair<QString, QString>> Users; // login, transmitted password form
    QString CertAuthorityFile;             // PEM of the authorities whose certificates log in
    QHash<QString, QString> CertUsers;     // certificate serial (hex) -> login
    bool Anonymous = true;                 // "nobody" with the empty password
    QStringList Faults;
    QStringList RuleFiles;
    THttpLimits Http;                      // Http.Workers is "--threads"
    int AnonymousPerPeer = TSessionStore::DefaultAnonymousPerPeer;
    TJobLimits Jobs;
    TCorbaOptions Corba;
    // The code page of the Windows clients, whose password digests the server checks.
    QString CodePage = QStringLiteral("windows-1251");
    bool PrintPasswordForm = false;
    // The publisher's signing step instead of serving: the folder, the private key, the time.
    QString SignFolder;
    QString SigningKeyFile;
    QString ReleaseTime; // empty: now
    // Days a signed release is valid from its time; 0: it never expires (the manifest's first
    // version, which updaters from before expiries read).
    int ValidDays = DefaultValidDays;
    static constexpr int DefaultValidDays = 60;
    bool Help = false;
};

// Raises EConvertError with a message naming the option for a bad command line; reads the
// files the options name (update server ini) so a missing one fails at start.
TServerOptions ParseServerOptions(const QStringList& AArguments);

QString ServerUsage();
