// The CORBA client library "servintf.dll": the ORB object with its SSL configuration and the
// three remote service objects, over omniORB and the protocol of servintf.idl.

#include "platform/ComObject.h"
#include "platform/TypeLibraryDecl.h"
#include "transport/servintf/ProcessOrb.h"
#include "transport/servintf/RemoteService.h"
#include "transport/servintf/SettingsCertificateProvider.h"
#include "transport/servintf/ServIntf.h"
#include "transport/servintf/servintf.hh"

#include <QVariant>

#include <cstring>
#include <stdexcept>

// The identifiers listed here repeat the IID constants of ServIntf.h and the class identifiers
// that DllGetClassObject compares against. A changed GUID must change in both places, or the
// declared library and the objects it hands out no longer agree.
UPDATER_TYPE_LIBRARY("ServIntf",
                     "Interface=IORBProvider {DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}\n"
                     "Interface=IORBSSLConfig {A86FBD91-D414-4197-9031-AE64623F9658}\n"
                     "Interface=IService {A86FBD91-D414-4197-9031-AE64623F9657}\n"
                     "Interface=IDataSetProvider {045B5F7C-8761-4B67-A0CB-61E2D6394883}\n"
                     "Interface=ISessionProvider {BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}\n"
                     "Interface=ITransactEngine {2EEB7923-B34D-4B72-A99E-973DFAAC072D}\n"
                     "Interface=ITransactEngineEx {4BC670C9-9C2A-44E9-85B9-43CADD2FC898}\n"
                     "Interface=ISSLCertificateProvider {DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}\n"
                     "CoClass=ORBProvider {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}\n"
                     "CoClass=DataSetProvider {267B87D1-7FB2-4CF3-A652-873882BDF402}\n"
                     "CoClass=TransactEngine {FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}\n"
                     "CoClass=SessionProvider {555CDEF4-EBEE-494B-859B-B98BE1B22021}\n"
                     "CoClass=SettingsCertificateProvider {7C4E2A10-5D3B-4F61-9A8E-2B6C0D1E3F45}\n");

namespace ServIntfImpl {

// The caller frees the result with CoTaskMemFree. The buffer holds size + 1 UTF-16 units, so an
// empty text still gets a one-unit buffer holding only the terminating NUL. An allocation failure
// raises std::bad_alloc instead of returning null.
char16_t* TaskString(const QString& AText)
{
    auto* text = static_cast<char16_t*>(CoTaskMemAlloc(size_t(AText.size() + 1) * sizeof(char16_t)));
    if (!text)
        throw std::bad_alloc();
    std::memcpy(text, AText.utf16(), size_t(AText.size()) * sizeof(char16_t));
    text[AText.size()] = u'\0';
    return text;
}

// Example: " corbaloc:iiop:1.2@h:1/N ; ;corbaloc:iiop:1.2@/N" gives the single entry
// "corbaloc:iiop:1.2@h:1/N". The blank part is skipped, and the last part is dropped because
// nothing stands between '@' and '/'. The prefix test ignores case.
QStringList SplitLocations(const QString& AList)
{
    QStringList entries;
    for (const QString& part : AList.split(QLatin1Char(';'))) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        const bool known = entry.startsWith(QLatin1String("corbaloc:"), Qt::CaseInsensitive)
            || entry.startsWith(QLatin1String("corbaname:"), Qt::CaseInsensitive)
            || entry.startsWith(QLatin1String("IOR:"), Qt::CaseInsensitive);
        if (!known)
            throw std::invalid_argument(QStringLiteral("Not an object location: \"%1\"").arg(entry).toStdString());
        // Only an '@' after the first character counts. An entry without '@' is kept as it is.
        const qsizetype at = entry.indexOf(QLatin1Char('@'));
        if (at > 0 && entry.mid(at + 1).startsWith(QLatin1Char('/')))
            continue; // no address
        entries.append(entry);
    }
    return entries;
}

// Example: "corbaloc:iiop:1.2@a:1,iiop:1.2@b:2/N" becomes
// "corbaloc:ssliop:1.2@a:1,ssliop:1.2@b:2/N". The second replacement covers the further addresses
// of a multi-address corbaloc. A corbaname entry changes only at ",iiop:", and an IOR entry passes
// unchanged.
QString ForTransport(const QString& ALocation, bool ASSL)
{
    if (!ASSL)
        return ALocation;
    QString location = ALocation;
    location.replace(QLatin1String("corbaloc:iiop:"), QLatin1String("corbaloc:ssliop:"), Qt::CaseInsensitive);
    location.replace(QLatin1String(",iiop:"), QLatin1String(",ssliop:"), Qt::CaseInsensitive);
    return location;
}

} // namespace ServIntfImpl

namespace {

using namespace ServIntfImpl;
using ProcessOrb::Fail;

// The length comes from the sequence, so the bytes need no NUL terminator.
QString Utf8(const ServIntf::Octets& AOctets)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(AOctets.get_buffer()), qsizetype(AOctets.length()));
}

// A sequence over the caller's bytes, without a copy; valid while they are.
ServIntf::Octets Borrowed(const std::uint8_t* AData, std::int32_t ASize)
{
    // The last argument (release = false) keeps the sequence from freeing the caller's buffer. The
    // const_cast only meets the constructor's signature; the bytes are sent, not written. ASize
    // has already been checked to be non-negative by the caller.
    return ServIntf::Octets(CORBA::ULong(ASize), CORBA::ULong(ASize), const_cast<CORBA::Octet*>(AData), false);
}

// Reserving the size and then setting the length makes get_buffer point at ABytes.size() writable
// octets. The copy is skipped for an empty array.
ServIntf::Octets Owned(const QByteArray& ABytes)
{
    ServIntf::Octets octets(CORBA::ULong(ABytes.size()));
    octets.length(CORBA::ULong(ABytes.size()));
    if (!ABytes.isEmpty())
        std::memcpy(octets.get_buffer(), ABytes.constData(), size_t(ABytes.size()));
    return octets;
}

// The reply in task memory for the caller.
void HandOver(const ServIntf::Octets& AReply, std::int32_t* ASize, std::uint8_t** AData)
{
    // *AData and *ASize are written only after the allocation and copy succeed. A bad_alloc
    // therefore leaves the null and zero that the callers preset.
    const CORBA::ULong length = AReply.length();
    auto* bytes = static_cast<std::uint8_t*>(CoTaskMemAlloc(length));
    if (!bytes)
        throw std::bad_alloc();
    if (length > 0)
        std::memcpy(bytes, AReply.get_buffer(), length);
    *AData = bytes;
    *ASize = std::int32_t(length);
}

// It keeps no state of its own. Every method reads or writes ProcessOrb, so all ORB objects of the
// process see the same time-outs and SSL configuration.
class TORBProvider : public TComObject<ServIntf::IORBProvider, ServIntf::IORBSSLConfig> {
public:
    HRESULT IsInitialized(bool* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = ProcessOrb::IsStarted();
        return S_OK;
    }
    // The reset applies only before the ORB starts. After that, Change refuses any SSL change that
    // would matter.
    HRESULT Initialize(std::int32_t AMode) override
    {
        if (AMode != 1)
            return Fail(E_INVALIDARG, QStringLiteral("Unknown ORB mode %1").arg(AMode));
        // A connection configures SSL after this, when it uses it at all: one that does not
        // must not inherit an earlier connection's configuration.
        if (!ProcessOrb::IsStarted())
            ProcessOrb::SetSSLSettings({});
        return S_OK;
    }
    HRESULT SetConnectTimeout(std::int32_t AMilliseconds) override
    {
        if (AMilliseconds < 0)
            return Fail(E_INVALIDARG, QStringLiteral("A time-out cannot be negative"));
        // A negative value is refused above; zero is passed on unchanged.
        ProcessOrb::SetConnectTimeout(AMilliseconds);
        return S_OK;
    }
    HRESULT SetCallTimeout(std::int32_t AMilliseconds) override
    {
        if (AMilliseconds < 0)
            return Fail(E_INVALIDARG, QStringLiteral("A time-out cannot be negative"));
        // Zero maps to 600000 ms, the default named by IORBProvider::SetCallTimeout.
        ProcessOrb::SetCallTimeout(AMilliseconds == 0 ? 600000 : AMilliseconds);
        return S_OK;
    }
    HRESULT GetLastErrorText(char16_t** AText) override
    {
        if (!AText)
            return E_POINTER;
        *AText = TaskString(ProcessOrb::LastErrorText());
        return S_OK;
    }
    HRESULT GetSSLActive(bool* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = ProcessOrb::SSLActive();
        return S_OK;
    }

    // This gives the stored setting, which can differ from GetSSLActive once the ORB runs, or
    // before it starts.
    HRESULT GetUseSSL(bool* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = ProcessOrb::SSLSettings().Enabled;
        return S_OK;
    }
    HRESULT SetUseSSL(bool AValue) override
    {
        return Change([AValue](ProcessOrb::TSSLSettings& ASSL) { ASSL.Enabled = AValue; });
    }
    HRESULT SetCertificateFile(const char16_t* AText) override
    {
        return Change([&](ProcessOrb::TSSLSettings& ASSL) { ASSL.CertificateFile = Text(AText); });
    }
    HRESULT SetKeyFile(const char16_t* AText) override
    {
        return Change([&](ProcessOrb::TSSLSettings& ASSL) { ASSL.KeyFile = Text(AText); });
    }
    HRESULT SetKeyPassword(const char16_t* AText) override
    {
        return Change([&](ProcessOrb::TSSLSettings& ASSL) { ASSL.KeyPassword = Text(AText); });
    }
    HRESULT SetTrustedAuthorities(const char16_t* AText) override
    {
        return Change([&](ProcessOrb::TSSLSettings& ASSL) { ASSL.TrustedAuthorities = Text(AText); });
    }

private:
    static QString Text(const char16_t* AText) { return AText ? QString::fromUtf16(AText) : QString(); }

    template <class TChange>
    HRESULT Change(TChange AChange)
    {
        // The settings are read, changed by AChange and stored back. Before the ORB starts, every
        // change is stored.
        ProcessOrb::TSSLSettings settings = ProcessOrb::SSLSettings();
        const ProcessOrb::TSSLSettings before = settings;
        AChange(settings);
        // Once started, a change is accepted only if SSL stays as the running ORB speaks it and,
        // with SSL on, no text differs from the stored one. Example: the ORB runs without SSL.
        // SetCertificateFile("c.pem") keeps Enabled false and is stored, though unused.
        // SetUseSSL(true) makes Enabled differ from SSLActive() and fails with E_UNEXPECTED.
        if (ProcessOrb::IsStarted()) {
            const bool same = settings.Enabled == ProcessOrb::SSLActive()
                && (!settings.Enabled || (settings.CertificateFile == before.CertificateFile
                                          && settings.KeyFile == before.KeyFile
                                          && settings.KeyPassword == before.KeyPassword
                                          && settings.TrustedAuthorities == before.TrustedAuthorities));
            if (!same)
                return Fail(E_UNEXPECTED, QStringLiteral("The ORB of this process already runs with another SSL "
                                                         "configuration; restart the program to change it"));
        }
        ProcessOrb::SetSSLSettings(settings);
        return S_OK;
    }
};

// Its only remote call asks the server whether the session set by SetSessionID is known.
class TSessionProvider : public TRemoteService<ServIntf::ISessionProvider, ServIntf::SessionProvider> {
public:
    HRESULT IsSessionAlive(bool* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        // Session() is read when the call runs, so a SetSessionID from another thread applies to
        // the next call.
        return Invoke([&](ServIntf::SessionProvider_ptr AStub) { *AValue = AStub->session_alive(Session()); });
    }
    HRESULT GetActiveLocation(char16_t** AText) override
    {
        if (!AText)
            return E_POINTER;
        *AText = TaskString(ActiveLocation());
        return S_OK;
    }

protected:
    QString Name() const override { return QStringLiteral("SessionProvider"); }
};

class TDataSetProvider : public TRemoteService<ServIntf::IDataSetProvider, ServIntf::DataSetProvider> {
public:
    // A server that answers but reports the object missing is turned into OBJECT_NOT_EXIST. Invoke
    // maps that to a failure, and since it is not TRANSIENT it never triggers failover.
    HRESULT Ping() override
    {
        return Invoke([&](ServIntf::DataSetProvider_ptr AStub) {
            if (AStub->_non_existent())
                throw CORBA::OBJECT_NOT_EXIST();
        });
    }
    HRESULT GetMetadata(const char16_t* AProviderName, QVariant* AData) override
    {
        if (!AProviderName || !AData)
            return E_POINTER;
        // The provider name is encoded once, outside Invoke, so a failover retry sends the same
        // octets.
        const ServIntf::Octets name = Owned(QString::fromUtf16(AProviderName).toUtf8());
        return Invoke([&](ServIntf::DataSetProvider_ptr AStub) {
            // Octets_var owns the reply and releases it when the lambda ends, after its text has
            // been copied into the variant.
            ServIntf::Octets_var reply = AStub->get_metadata(Session(), name);
            *AData = Utf8(reply.in());
        });
    }
    HRESULT GetActiveLocation(char16_t** AText) override
    {
        if (!AText)
            return E_POINTER;
        *AText = TaskString(ActiveLocation());
        return S_OK;
    }

protected:
    QString Name() const override { return QStringLiteral("DataSetProvider"); }
};

// It inherits IUnknown twice, through TRemoteService and ITransactEngineEx. The three forwarders
// below send both to TBase, so there is one reference count and one QueryInterface, and Release
// deletes the object once.
class TTransactEngine : public TRemoteService<ServIntf::ITransactEngine, ServIntf::TransactEngine>,
                        public ServIntf::ITransactEngineEx {
    using TBase = TRemoteService<ServIntf::ITransactEngine, ServIntf::TransactEngine>;

public:
    // QueryInterface answers ITransactEngineEx through QueryMore below.
    HRESULT QueryInterface(const TGUID& AIID, void** AObject) override { return TBase::QueryInterface(AIID, AObject); }
    std::uint32_t AddRef() override { return TBase::AddRef(); }
    std::uint32_t Release() override { return TBase::Release(); }

    HRESULT GetActiveLocation(char16_t** AText) override
    {
        if (!AText)
            return E_POINTER;
        *AText = TaskString(ActiveLocation());
        return S_OK;
    }
    HRESULT StartJob(const char16_t* ATask, std::int32_t* AJobId) override
    {
        if (!ATask || !AJobId)
            return E_POINTER;
        const ServIntf::Octets task = Owned(QString::fromUtf16(ATask).toUtf8());
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) { *AJobId = AStub->start_job(Session(), task); });
    }
    HRESULT ProcessText(const char16_t* ATask, char16_t** AReply) override
    {
        if (!ATask || !AReply)
            return E_POINTER;
        *AReply = nullptr;
        const ServIntf::Octets task = Owned(QString::fromUtf16(ATask).toUtf8());
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) {
            // The text path uses the same remote process operation as ProcessRequest; here the
            // reply is decoded as UTF-8 and copied into task memory.
            ServIntf::Octets_var reply = AStub->process(Session(), task);
            *AReply = TaskString(Utf8(reply.in()));
        });
    }
    HRESULT GetJobStatus(std::int32_t AJobId, QVariant* AStatus) override
    {
        if (!AStatus)
            return E_POINTER;
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) {
            // The six values follow the order listed at ITransactEngine::GetJobStatus. The numbers
            // become int, and the task names are decoded from UTF-8.
            const ServIntf::JobStatus_var status = AStub->get_status(Session(), AJobId);
            *AStatus = QVariantList {int(status->global_work_amount), int(status->global_completion_status),
                                     Utf8(status->global_task_name), int(status->local_work_amount),
                                     int(status->local_completion_status), Utf8(status->local_task_name)};
        });
    }
    HRESULT CancelJob(std::int32_t AJobId, std::int32_t* AAccepted) override
    {
        if (!AAccepted)
            return E_POINTER;
        // An accepted cancel gives -1 and a refused one gives 0, which meets the contract that
        // accepted is any value other than zero.
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) { *AAccepted = AStub->cancel(Session(), AJobId) ? -1 : 0; });
    }

    // A null AData is allowed only with a zero size. The outputs are cleared before the size
    // check, so every failure leaves null and zero.
    HRESULT ProcessRequest(std::int32_t ASize, const std::uint8_t* AData, std::int32_t* AReplySize,
                           std::uint8_t** AReply) override
    {
        if (!AReplySize || !AReply || (ASize > 0 && !AData))
            return E_POINTER;
        *AReply = nullptr;
        *AReplySize = 0;
        if (ASize < 0)
            return Fail(E_INVALIDARG, QStringLiteral("A negative request size"));
        // The borrowed sequence is valid during Invoke because the caller's buffer outlives this
        // call. It is used for every failover attempt.
        const ServIntf::Octets request = Borrowed(AData, ASize);
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) {
            ServIntf::Octets_var reply = AStub->process(Session(), request);
            HandOver(reply.in(), AReplySize, AReply);
        });
    }
    HRESULT FetchJob(std::int32_t AJobId, std::int32_t* AReplySize, std::uint8_t** AReply) override
    {
        if (!AReplySize || !AReply)
            return E_POINTER;
        *AReply = nullptr;
        *AReplySize = 0;
        // Failover applies here as well. A fetch that already reached the server is never
        // repeated, because only COMPLETED_NO moves on.
        return Invoke([&](ServIntf::TransactEngine_ptr AStub) {
            ServIntf::Octets_var reply = AStub->fetch(Session(), AJobId);
            HandOver(reply.in(), AReplySize, AReply);
        });
    }

protected:
    QString Name() const override { return QStringLiteral("TransactEngine"); }
    // The pointer is cast so that it points at the ITransactEngineEx part of the object.
    // TRemoteService::QueryInterface then calls AddRef on it.
    void* QueryMore(const TGUID& AIID) override
    {
        return AIID == ServIntf::ITransactEngineEx::IID ? static_cast<ServIntf::ITransactEngineEx*>(this) : nullptr;
    }
};

} // namespace

// The exported entry point through which callers obtain objects. Each known class identifier
// selects one implementation class for GetClassFactory. An unknown identifier leaves *AObject null
// and returns CLASS_E_CLASSNOTAVAILABLE.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGUID* AClassID,
                                                                             const TGUID* AIID, void** AObject)
{
    if (!AClassID || !AIID || !AObject)
        return E_POINTER;
    *AObject = nullptr;
    if (*AClassID == ServIntf::Class::ORB)
        return GetClassFactory<TORBProvider>(AIID, AObject);
    if (*AClassID == ServIntf::Class::SessionProvider)
        return GetClassFactory<TSessionProvider>(AIID, AObject);
    if (*AClassID == ServIntf::Class::DataSetProvider)
        return GetClassFactory<TDataSetProvider>(AIID, AObject);
    if (*AClassID == ServIntf::Class::TransactEngine)
        return GetClassFactory<TTransactEngine>(AIID, AObject);
    if (*AClassID == SettingsCertificateProviderClass)
        return GetClassFactory<TSettingsCertificateProvider>(AIID, AObject);
    return CLASS_E_CLASSNOTAVAILABLE;
}
