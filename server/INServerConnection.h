#pragma once
// The contract between the server connection object and a transport (HTTP or CORBA). The
// connection object talks to its transport through these eleven operations only (and the
// twelfth, a form of the sixth for replies read as bytes); the data that passes through them
// (request and result texts, job status, metadata) is read above.
//
// Failures are exceptions. A transport that loses the connection to the server raises an
// exception carrying E_ABORT (ENError with that code, or the OLE error EOleSysError with it),
// which the result layer turns into the connection-lost question; IsServerConnectionLost()
// tells such an exception.
//
// Threads: ProcessJob (both forms), GetJobStatus, FetchJob and CancelJob are called from the
// main thread and from job polling threads at the same time; every transport accepts such
// concurrent calls. The other operations belong to the main thread.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <exception>
#include <memory>

class INServerConnection {
public:
    virtual ~INServerConnection() = default;

    // 1. The transport's name: "HTTP" or "CORBA".
    virtual QString GetConnectionMode() = 0;
    // 2. Prepares the transport for a login of that user, before any request of the login.
    virtual void Connect(const QString& AUserName, bool ACertLogin) = 0;
    // 3. Forgets the session and releases what Connect built; callable after a failed Connect.
    virtual void Disconnect() = 0;
    // 4. Every later request carries this session.
    virtual void SetSessionID(qint64 ASessionID) = 0;
    // 5. Transport-specific clean-up just before the logout request; may do nothing.
    virtual void PrepareLogout() = 0;
    // 6. Sends the request text and returns the reply text, decompressed when it was compressed.
    virtual void ProcessJob(const QString& ATask, bool ACompress, QString& Data) = 0;
    // 7. Starts the request as a server job and returns its id.
    virtual int StartJob(const QString& ATask) = 0;
    // 8. True when the server accepted the cancellation.
    virtual bool CancelJob(int AJob_ID) = 0;
    // 9. The job's progress: XML text or a variant array.
    virtual void GetJobStatus(int AJob_ID, QVariant& Data) = 0;
    // 10. The finished job's result text.
    virtual void FetchJob(int AJob_ID, QString& Data) = 0;
    // 11. A data provider's field descriptions: XML text or variant arrays.
    virtual void GetMetadata(const QString& AProviderName, QVariant& Data) = 0;
    // 12. ProcessJob with the reply as the UTF-8 bytes the server sent (decompressed), for
    // replies that are read without ever being text: the download's chunks, where turning
    // each into text and back cost more than decoding it. A transport without a path of its
    // own gives the text's bytes.
    virtual void ProcessJobBytes(const QString& ATask, bool ACompress, QByteArray& Data)
    {
        QString text;
        ProcessJob(ATask, ACompress, text);
        Data = text.toUtf8();
    }
};

using INServerConnectionPtr = std::shared_ptr<INServerConnection>;

// True for the exceptions by which a transport reports a lost connection (code E_ABORT).
bool IsServerConnectionLost(const std::exception& E);
