#pragma once
// The interfaces of the CORBA client library "servintf.dll" as its callers see them: the
// identifiers, the order of the methods and their arguments are the library's contract.
// Header-only; the library (servintf/) and the transport (transport/CorbaIntf) share it.
//
// Conventions: every method returns a result code; a failure leaves the reason as text that
// IORBProvider::GetLastErrorText gives back on the same thread. Texts going in are UTF-16,
// NUL-terminated (QString::utf16()); texts and byte buffers coming out are allocated with
// CoTaskMemAlloc and freed by the caller with CoTaskMemFree. A lost or refused connection is
// E_ABORT. Every object accepts calls from several threads at once.

#include "platform/ComBase.h"

#include <cstdint>

class QVariant;

namespace ServIntf {

// The process's ORB. One per process underneath; every ORB object shares it.
struct IORBProvider : IUnknown {
    static constexpr TGUID IID = MakeGuid("DEB23949-1C82-4F64-B16E-C4D4AE2EF84C");

    // 1. Whether the process ORB runs.
    virtual HRESULT IsInitialized(bool* AValue) = 0;
    // 2. Prepares the ORB for client calls; AMode 1 is the only mode. The ORB itself starts at
    //    the first remote call, so the SSL configuration set after this still applies.
    virtual HRESULT Initialize(std::int32_t AMode) = 0;
    // 3. Time-out for opening a connection, in milliseconds (default 10000).
    virtual HRESULT SetConnectTimeout(std::int32_t AMilliseconds) = 0;
    // 4. Time-out of one call, in milliseconds (default 600000); 0 restores the default.
    virtual HRESULT SetCallTimeout(std::int32_t AMilliseconds) = 0;
    // 5. The reason of the last failure of a library call on this thread (empty when none).
    virtual HRESULT GetLastErrorText(char16_t** AText) = 0;
    // 6. Whether the ORB speaks SSL (set by the SSL configuration before the first call).
    virtual HRESULT GetSSLActive(bool* AValue) = 0;

protected:
    ~IORBProvider() = default;
};

// The ORB's SSL configuration (asked for from the ORB object). Effective when set before the
// process ORB starts, i.e. before the first remote call of the process.
struct IORBSSLConfig : IUnknown {
    static constexpr TGUID IID = MakeGuid("A86FBD91-D414-4197-9031-AE64623F9658");

    // 1. Whether SSL is switched on.
    virtual HRESULT GetUseSSL(bool* AValue) = 0;
    // 2. Switches SSL on: every location is then reached over SSL ("ssliop" in place of
    //    "iiop") and the server's certificate must be signed by a trusted authority.
    virtual HRESULT SetUseSSL(bool AValue) = 0;
    // 3. The client's own certificate (PEM file), with its key when KeyFile is empty; may be
    //    empty when the server does not ask for one.
    virtual HRESULT SetCertificateFile(const char16_t* AText) = 0;
    // 4. The client's private key (PEM file); empty: inside the certificate file.
    virtual HRESULT SetKeyFile(const char16_t* AText) = 0;
    // 5. The password of the private key; empty when it has none. Kept in memory only.
    virtual HRESULT SetKeyPassword(const char16_t* AText) = 0;
    // 6. The trusted certificate authorities (PEM file); servers signed by none are refused.
    virtual HRESULT SetTrustedAuthorities(const char16_t* AText) = 0;

protected:
    ~IORBSSLConfig() = default;
};

// What the three remote objects have in common: where they are and whose session they carry.
struct IService : IUnknown {
    static constexpr TGUID IID = MakeGuid("A86FBD91-D414-4197-9031-AE64623F9657");

    virtual HRESULT GetLocation(char16_t** AText) = 0;
    // 2. One location or a ";"-separated list ("corbaloc:iiop:1.2@host:port/Name;..."), tried
    //    in order at the first call: the first that answers is used from then on.
    virtual HRESULT SetLocation(const char16_t* AText) = 0;
    virtual HRESULT GetSessionID(std::int32_t* AValue) = 0;
    // 4. The session carried by every later call; 0 for none.
    virtual HRESULT SetSessionID(std::int32_t AValue) = 0;
    virtual HRESULT GetFailover(bool* AValue) = 0;
    // 6. When on, a call whose location stops answering before the server saw the call moves
    //    on to the next location of the list (and around to the first) before it gives up.
    virtual HRESULT SetFailover(bool AValue) = 0;
    virtual HRESULT GetCallTimeout(std::int32_t* AValue) = 0;
    // 8. This object's call time-out in milliseconds; 0: the ORB's.
    virtual HRESULT SetCallTimeout(std::int32_t AValue) = 0;

protected:
    ~IService() = default;
};

struct IDataSetProvider : IService {
    static constexpr TGUID IID = MakeGuid("045B5F7C-8761-4B67-A0CB-61E2D6394883");

    // 1. Whether the server answers at all (a round trip without a request).
    virtual HRESULT Ping() = 0;
    // 2. The provider's field descriptions: a string variant holding the server's XML.
    virtual HRESULT GetMetadata(const char16_t* AProviderName, QVariant* AData) = 0;
    // 3. The location in use after the failover (empty before the first call).
    virtual HRESULT GetActiveLocation(char16_t** AText) = 0;

protected:
    ~IDataSetProvider() = default;
};

struct ISessionProvider : IService {
    static constexpr TGUID IID = MakeGuid("BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F");

    // 1. Whether the server knows this object's session.
    virtual HRESULT IsSessionAlive(bool* AValue) = 0;
    // 2. The location in use after the failover (empty before the first call).
    virtual HRESULT GetActiveLocation(char16_t** AText) = 0;

protected:
    ~ISessionProvider() = default;
};

struct ITransactEngine : IService {
    static constexpr TGUID IID = MakeGuid("2EEB7923-B34D-4B72-A99E-973DFAAC072D");

    // 1. The location in use after the failover (empty before the first call).
    virtual HRESULT GetActiveLocation(char16_t** AText) = 0;
    // 2. Starts the request as a server job.
    virtual HRESULT StartJob(const char16_t* ATask, std::int32_t* AJobId) = 0;
    // 3. The request sent as text and the reply text, without compression.
    virtual HRESULT ProcessText(const char16_t* ATask, char16_t** AReply) = 0;
    // 4. The job's progress: a variant array of the six values global work amount, global
    //    completion status, global task name, local work amount, local completion status,
    //    local task name.
    virtual HRESULT GetJobStatus(std::int32_t AJobId, QVariant* AStatus) = 0;
    // 5. Asks the server to cancel the job; *AAccepted is not zero when it accepted.
    virtual HRESULT CancelJob(std::int32_t AJobId, std::int32_t* AAccepted) = 0;

protected:
    ~ITransactEngine() = default;
};

// The byte exchanges of the transaction engine: bodies pass as they are (compression mark
// included), in buffers of the task allocator.
struct ITransactEngineEx : IUnknown {
    static constexpr TGUID IID = MakeGuid("4BC670C9-9C2A-44E9-85B9-43CADD2FC898");

    virtual HRESULT ProcessRequest(std::int32_t ASize, const std::uint8_t* AData, std::int32_t* AReplySize,
                                   std::uint8_t** AReply) = 0;
    virtual HRESULT FetchJob(std::int32_t AJobId, std::int32_t* AReplySize, std::uint8_t** AReply) = 0;

protected:
    ~ITransactEngineEx() = default;
};

// Gives the SSL texts for a user. Texts are returned directly, in task memory (never null).
struct ISSLCertificateProvider : IUnknown {
    static constexpr TGUID IID = MakeGuid("DD63E950-4BA9-4BC8-8A00-6D50C1279CE4");

    virtual char16_t* GetCertificateFile(const char16_t* AUserName) = 0;
    virtual char16_t* GetKeyFile(const char16_t* AUserName) = 0;
    virtual char16_t* GetKeyPassword(const char16_t* AUserName) = 0;
    virtual char16_t* GetTrustedAuthorities() = 0;

protected:
    ~ISSLCertificateProvider() = default;
};

namespace Class {
inline constexpr TGUID ORB = MakeGuid("DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9");
inline constexpr TGUID DataSetProvider = MakeGuid("267B87D1-7FB2-4CF3-A652-873882BDF402");
inline constexpr TGUID TransactEngine = MakeGuid("FF070A59-E236-4D80-8F2B-9F07BFFFAAD9");
inline constexpr TGUID SessionProvider = MakeGuid("555CDEF4-EBEE-494B-859B-B98BE1B22021");
} // namespace Class

} // namespace ServIntf
