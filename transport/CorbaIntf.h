#pragma once
// The CORBA transport: the server connection contract over the client library "servintf.dll"
// (transport/servintf), whose ORB and three remote objects (session provider, data-set
// provider, transaction engine) it creates and wires at Connect. Request and reply bodies
// travel as UTF-8 bytes with the compression framing; a lost connection comes back from the
// library as E_ABORT and is raised as EOleSysError with that code.
//
// Settings come from section "CORBA" of the given ini, or from the connection parameter table
// when none is given, and are read once, by the constructor: "SessionProvider",
// "DataSetProvider", "TransactEngine" (full locations), "Server" (addresses "host:port"
// separated by ";", from which the missing locations are built), "UseSSL" and "SSLProvider";
// from section "SERVER" the stall limit "StallTimeout", which becomes the ORB's call time-out
// (a GIOP reply comes only when the server is done, so a call's silence is its length).
//
// Threads: Connect, Disconnect, SetSessionID and PrepareLogout belong to the main thread; the
// request operations call the library's objects, which accept concurrent calls, each from a
// thread of its own that a termination request stops waiting for (TransportLimits).

#include "platform/ComPtr.h"
#include "server/INServerConnection.h"
#include "transport/servintf/ServIntf.h"

#include <functional>

class TMemIniFile;
struct TCorbaCallOutcome;

class TCorbaIntf : public INServerConnection {
public:
    // AIniFile: an ini already read into memory, or nullptr for the connection parameter table.
    // Raises Exception "В ini-файле '%s' не найдены параметры соединения к серверу" when a
    // location can be neither read nor built.
    explicit TCorbaIntf(const TMemIniFile* AIniFile);
    ~TCorbaIntf() override;

    QString GetConnectionMode() override;
    void Connect(const QString& AUserName, bool ACertLogin) override;
    void Disconnect() override;
    void SetSessionID(qint64 ASessionID) override;
    void PrepareLogout() override;
    void ProcessJob(const QString& ATask, bool ACompress, QString& Data) override;
    int StartJob(const QString& ATask) override;
    bool CancelJob(int AJob_ID) override;
    void GetJobStatus(int AJob_ID, QVariant& Data) override;
    void FetchJob(int AJob_ID, QString& Data) override;
    void GetMetadata(const QString& AProviderName, QVariant& Data) override;
    void ProcessJobBytes(const QString& ATask, bool ACompress, QByteArray& Data) override;

    // What the settings chose.
    const QString& SessionProviderLocation() const { return FSessionProviderLocation; }
    const QString& DataSetProviderLocation() const { return FDataSetProviderLocation; }
    const QString& TransactEngineLocation() const { return FTransactEngineLocation; }
    const QString& SSLCertificateProviderName() const { return FSSLCertificateProviderName; }
    bool UseSSL() const { return FUseSSL; }

    // The library's objects as Connect left them (null when not made).
    const TComPtr<ServIntf::IORBProvider>& Orb() const { return FOrb; }
    const TComPtr<ServIntf::ISessionProvider>& SessionProvider() const { return FSessionProvider; }
    const TComPtr<ServIntf::IDataSetProvider>& DataSetProvider() const { return FDataSetProvider; }
    const TComPtr<ServIntf::ITransactEngine>& TransactEngine() const { return FTransactEngine; }

    // Registers the classes of "servintf.dll" unless the ORB class is known already: the
    // library beside the program. Raises "Необходимая библиотека "ServIntf.dll" не найдена!".
    static void LoadLibrary();

private:
    // Raises EOleSysError with the library's reason for a failing code.
    void Check(HRESULT AResult) const;
    void RequireConnected() const;
    template <class TInterface>
    TComPtr<TInterface> Create(const TGUID& AClassID) const;
    void WireService(ServIntf::IService& AService, const QString& ALocation, bool ATimeout) const;
    // One remote call, interruptible by a termination request (a lost connection then); a
    // failing code raises EOleSysError with the library's reason.
    TCorbaCallOutcome Call(std::function<void(TCorbaCallOutcome&)> ACall) const;
    // One byte exchange through ITransactEngineEx; the reply decompressed (ExchangeBytes) and
    // decoded (Exchange).
    QByteArray ExchangeBytes(
        std::function<HRESULT(ServIntf::ITransactEngineEx&, std::int32_t*, std::uint8_t**)> ACall) const;
    QString Exchange(std::function<HRESULT(ServIntf::ITransactEngineEx&, std::int32_t*, std::uint8_t**)> ACall) const;

    QString FSessionProviderLocation;
    QString FDataSetProviderLocation;
    QString FTransactEngineLocation;
    QString FSSLCertificateProviderName;
    bool FUseSSL = false;
    int FStallSeconds = 0;
    TComPtr<ServIntf::IORBProvider> FOrb;
    TComPtr<ServIntf::ISessionProvider> FSessionProvider;
    TComPtr<ServIntf::IDataSetProvider> FDataSetProvider;
    TComPtr<ServIntf::ITransactEngine> FTransactEngine;
};

INServerConnectionPtr CreateCorbaConnection(const TMemIniFile* AIniFile);
