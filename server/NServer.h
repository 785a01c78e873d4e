#pragma once
// TNServer: the client's one connection to the application server. It reads the connection
// settings, has the transport registered for the "ServerMode" made (ServerTransport.h: "HTTP",
// or CORBA for every other mode) and talks to it only through INServerConnection. It keeps
// the session state the logins establish, forwards the job operations, runs jobs and holds the
// interactive lock that keeps server-error dialogs from stacking.
//
// Threads: opening, closing, Init, Done and the interactive lock belong to the main thread.
// The forwarding operations (ProcessJob, GetJobStatus, FetchJob, CancelJob) take their own
// reference to the transport, so a transport dropped by Done stays alive until the calls that
// use it end; without a transport they raise "Server connection is not initialized". Job
// polling threads never use the object: a job keeps the transport it started with (Transport).

#include "common/XmlDom.h"
#include "platform/DateTime.h"
#include "server/INServerConnection.h"
#include "server/INServerJob.h"
#include "server/NServerJobStatus.h"
#include "server/DatasetFetch.h"
#include "server/NServerMetadata.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>

class TMemIniFile;

class TNServer {
public:
    TNServer();
    ~TNServer();
    TNServer(const TNServer&) = delete;
    TNServer& operator=(const TNServer&) = delete;

    // The upper-cased "ServerMode" of section "SERVER" of AIniFile, or of the connection
    // parameter table without a file; empty when absent.
    static QString GetServerMode(const TMemIniFile* AIniFile);

    // Done, then takes AIntf as the transport.
    void Init(INServerConnectionPtr AIntf);
    // Creates the transport registered for the mode and reads "ClientCompression",
    // "ServerCompression" and "Interactive" (each true when empty or absent, else only when
    // "TRUE" in any case), "DownloadWindow" and "MaxDownloadSize".
    // AIniFile may be nullptr: the connection parameter table answers then.
    void Init(const TMemIniFile* AIniFile);
    // Drops the transport.
    void Done();

    // Raise "Server connection is not initialized", "Server connection not active" and
    // "Server connection already active".
    void CheckInit() const;
    void CheckActive() const;
    void CheckInactive() const;

    bool Initialized() const;
    bool Active() const { return FActive; }
    qint64 SessionID() const { return FSessionID; }
    const QString& UserName() const { return FUserName; }
    qint64 Budget_ID() const { return FBudget_ID; }
    TDateTime WorkDate() const { return FWorkDate; }
    bool ClientCompression() const { return FClientCompression; }
    bool ServerCompression() const { return FServerCompression; }
    // The transport's name; empty when not initialised.
    QString ConnectionMode() const;
    bool Interactive() const { return FInteractive; }
    // How many chunk requests of a download may be in flight at once ("DownloadWindow", 1 to
    // MaxDownloadWindow; 0 when absent or not a number: the download finds its own).
    int DownloadWindow() const { return FDownloadWindow; }
    // The largest file a download may grow to ("MaxDownloadSize" in bytes, default 4 GiB).
    qint64 MaxDownloadSize() const { return FMaxDownloadSize; }
    static constexpr int MaxDownloadWindow = 64;
    static constexpr qint64 DefaultMaxDownloadSize = qint64(4) << 30;
    void SetInteractive(bool AValue) { FInteractive = AValue; }

    // The interactive lock, a main-thread counter. AcquireInteractive takes it only when nobody
    // holds it, and then owes one EnableInteractive.
    bool AcquireInteractive();
    void DisableInteractive();
    void EnableInteractive();

    // Logins and the logout (NServerLogin.cpp). A login first asks the server whether the user
    // already holds a session and, when it may be replaced, asks the user; a declined question
    // ends the login with the silent abort. A failed login leaves the object initialised,
    // inactive and disconnected. Dates travel as "YYYY-MM-DD", with "THH:MM:SS.ZZZ" when
    // AWorkDate has a time of day.
    void Open(const QString& AUserName, const QString& APassword, qint64 ABudget_ID, TDateTime AWorkDate);
    void Open(const QString& AUserName, const QString& APassword, const QString& ANewPassword, qint64 ABudget_ID,
        TDateTime AWorkDate);
    void OpenCert(const QString& AUserName, const QString& AKeyPhrase, const QString& ASignedPhrase,
        const QString& ACertSN, const QString& ACertIssuerSN, const QString& ACertEncodedBlob, qint64 ABudget_ID,
        TDateTime AWorkDate);
    // The logout; its errors are logged and reach the caller only with ARaiseMode.
    void Close(bool ARaiseMode);
    // The anonymous login as "nobody"; nothing when that session is already open.
    void OpenNoBody();
    // The design-time mode: the connection settings of TDesignTimeSettings, then a login with
    // its user.
    void InitForDesign();
    void OpenForDesign();

    // Forwarded to the transport; ProcessJob compresses the request when ClientCompression is on.
    void ProcessJob(const QString& ATask, QString& Data);
    // The same with the reply as its UTF-8 bytes (see INServerConnection::ProcessJobBytes).
    void ProcessJobBytes(const QString& ATask, QByteArray& Data);
    int StartJob(const QString& ATask);
    bool CancelJob(int AJob_ID);
    void FetchJob(int AJob_ID, QString& Data);
    // The job's progress read from the transport's answer (LoadJobStatus).
    void GetJobStatus(int AJob_ID, TNServerJobStatus& Data);

    // A new job for this connection and ADoc, returned in Job, then run.
    void ExecJob(const IXMLDOMElement& ADoc, bool AWait, const TNServerJobResultProc& AResultProc, INServerJobPtr& Job);

    // A data provider's field descriptions (emptied first).
    void GetMetadata(const QString& AProviderName, TNServerMetadata& Data);
    // Reads a chunk of a provider's rows: the "RESULT" array indexed [field][row]. The list
    // arguments are arrays of values (QVariantList), Empty or Null. dataVersion goes out and
    // comes back with the server's data version.
    TNStringMatrix Fetch(const QString& ProviderName, const QVariant& paramNames, const QVariant& paramValues,
        const QVariant& fields, const QVariant& indexFieldNames, const QVariant& indexFieldValues, int maxRows,
        const QVariant& headFields, TNStringArray& header, bool& finished, TCurrency& dataVersion,
        int& recordCount, TNStringArray& deletedRecords);

    // The transport, shared: a caller that holds it keeps it alive after Done drops it. Raises
    // "Server connection is not initialized" without one, as every forwarding operation does.
    INServerConnectionPtr Transport() const;

private:
    INServerConnectionPtr Intf() const;
    // The session check; ALogin empty for a certificate login, which names ACertSN instead.
    void CheckSessions(const QString& ALogin, const QString& ACertSN, const QString& ACertIssuerSN);
    // The session a login reply opened: kept here and handed to the transport.
    void TakeSession(INServerConnection& AIntf, const IXMLDOMElement& AReply, const QString& AUserName,
        qint64 ABudget_ID, TDateTime AWorkDate);

    mutable std::mutex FIntfLock;
    INServerConnectionPtr FIntf;
    qint64 FSessionID = 0;
    bool FActive = false;
    QString FUserName;
    qint64 FBudget_ID = 0;
    TDateTime FWorkDate = 0;
    bool FInteractive = false;
    int FInteractiveLockCount = 0;
    bool FClientCompression = true;
    bool FServerCompression = true;
    int FDownloadWindow = 0;
    qint64 FMaxDownloadSize = DefaultMaxDownloadSize;
};

// The design-time mode's settings, supplied by whoever configures that mode; nothing of them
// is built into the program. Folder: where the client's connection ini file is looked for
// (empty: none is, and the built-in CORBA settings for this machine are used).
struct TDesignTimeSettings {
    QString Folder;
    QString UserName;
    QString Password;
};
TDesignTimeSettings& DesignTimeSettings();

// The transmitted form of a password: "ver3:" + MD5 of its bytes in the Windows peers' code
// page (PeerCodePage, the connection ini's "CodePage"), as 32 upper-case hexadecimal digits.
QString TransmittedPasswordForm(const QString& APassword);
// The work date as the logins send it in "CURDATE".
QString WorkDateText(TDateTime AWorkDate);

// The process-wide connection: created when the program starts, destroyed when it ends. The
// update from a separate update server swaps another TNServer in and restores this one.
extern TNServer* GlobalServer;

// Asked by the lost-connection handling whether to reconnect; never set by the updater.
extern std::function<bool()> ReconnectHook;
