#pragma once
// What the three service objects share: the location list and the failover between its
// entries, the session id and the call time-out, and the mapping of every failure to a result
// code with its reason. The object references are made at the first call (the process ORB
// starts then) and are used by every thread at once; omniORB references are thread-safe.

#include "platform/ComBase.h"
#include "transport/servintf/ProcessOrb.h"
#include "transport/servintf/ServIntf.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ServIntfImpl {

// A text in task memory, NUL-terminated.
char16_t* TaskString(const QString& AText);

// The entries of a location list: blanks around entries and entries without an address
// ("corbaloc:iiop:1.2@/Name", what an empty part of a server list makes) are dropped.
// Raises std::invalid_argument naming an entry that is no object location.
QStringList SplitLocations(const QString& AList);

// With SSL the same address is reached over "ssliop".
QString ForTransport(const QString& ALocation, bool ASSL);

template <class TInterface, class TStub>
class TRemoteService : public TInterface {
public:
    using TStubVar = typename TStub::_var_type;

    HRESULT QueryInterface(const TGUID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AIID == IUnknown::IID || AIID == ServIntf::IService::IID || AIID == TInterface::IID)
            *AObject = static_cast<TInterface*>(this);
        else
            *AObject = QueryMore(AIID);
        if (!*AObject)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++FRefCount; }
    std::uint32_t Release() override
    {
        const std::uint32_t count = --FRefCount;
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT GetLocation(char16_t** AText) override
    {
        if (!AText)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(FLock);
        *AText = TaskString(FLocation);
        return S_OK;
    }
    HRESULT SetLocation(const char16_t* AText) override
    {
        ProcessOrb::ClearError();
        const QString text = AText ? QString::fromUtf16(AText) : QString();
        try {
            QStringList entries = SplitLocations(text);
            if (entries.isEmpty())
                return ProcessOrb::Fail(E_INVALIDARG, QStringLiteral("No object location given for %1").arg(Name()));
            std::lock_guard<std::mutex> lock(FLock);
            FLocation = text;
            FEntries = entries;
            FTargets.reset();
            FActive = 0;
            return S_OK;
        } catch (const std::invalid_argument& e) {
            return ProcessOrb::Fail(E_INVALIDARG, QString::fromUtf8(e.what()));
        } catch (...) {
            return ProcessOrb::FailFromCurrentException(Name());
        }
    }
    HRESULT GetSessionID(std::int32_t* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = std::int32_t(FSessionID.load());
        return S_OK;
    }
    HRESULT SetSessionID(std::int32_t AValue) override
    {
        FSessionID = std::uint32_t(AValue);
        return S_OK;
    }
    HRESULT GetFailover(bool* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = FFailover;
        return S_OK;
    }
    HRESULT SetFailover(bool AValue) override
    {
        FFailover = AValue;
        return S_OK;
    }
    HRESULT GetCallTimeout(std::int32_t* AValue) override
    {
        if (!AValue)
            return E_POINTER;
        *AValue = FCallTimeout;
        return S_OK;
    }
    HRESULT SetCallTimeout(std::int32_t AValue) override
    {
        if (AValue < 0)
            return ProcessOrb::Fail(E_INVALIDARG, QStringLiteral("A time-out cannot be negative"));
        FCallTimeout = AValue;
        std::lock_guard<std::mutex> lock(FLock);
        if (FTargets) {
            for (const TTarget& target : *FTargets)
                omniORB::setClientCallTimeout(target.Ref.in(), CORBA::ULong(AValue));
        }
        return S_OK;
    }

protected:
    TRemoteService() = default;
    virtual ~TRemoteService() = default;

    // Other interfaces the object answers (as a pointer already cast to that interface).
    virtual void* QueryMore(const TGUID&) { return nullptr; }
    virtual QString Name() const = 0;

    CORBA::ULong Session() const { return FSessionID.load(); }

    QString ActiveLocation()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FTargets && !FTargets->empty() ? (*FTargets)[FActive % FTargets->size()].Location : QString();
    }

    // Runs ACall(stub) on the active location; with failover on, a location that refuses
    // before the call reached the server gives way to the next. Every failure is a result code.
    template <class TCall>
    HRESULT Invoke(TCall ACall)
    {
        ProcessOrb::ClearError();
        QString where = Name();
        try {
            const auto targets = Targets();
            const size_t count = targets->size();
            const size_t first = FActive.load();
            for (size_t step = 0;; ++step) {
                const size_t index = (first + step) % count;
                where = (*targets)[index].Location;
                try {
                    ACall((*targets)[index].Ref.in());
                    if (index != first)
                        FActive = index;
                    return S_OK;
                } catch (const CORBA::TRANSIENT& e) {
                    const bool unseen = e.completed() == CORBA::COMPLETED_NO;
                    if (!FFailover || !unseen || step + 1 >= count)
                        throw;
                }
            }
        } catch (...) {
            return ProcessOrb::FailFromCurrentException(where);
        }
    }

private:
    struct TTarget {
        QString Location;
        TStubVar Ref;
    };

    std::shared_ptr<const std::vector<TTarget>> Targets()
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FTargets)
            return FTargets;
        if (FEntries.isEmpty())
            throw std::logic_error(QStringLiteral("The location of %1 is not set").arg(Name()).toStdString());
        CORBA::ORB_ptr orb = ProcessOrb::Orb();
        const bool ssl = ProcessOrb::SSLActive();
        auto targets = std::make_shared<std::vector<TTarget>>();
        for (const QString& entry : std::as_const(FEntries)) {
            const QString location = ForTransport(entry, ssl);
            CORBA::Object_var object = orb->string_to_object(location.toUtf8().constData());
            TTarget target {location, TStub::_unchecked_narrow(object.in())};
            if (FCallTimeout > 0)
                omniORB::setClientCallTimeout(target.Ref.in(), CORBA::ULong(FCallTimeout.load()));
            targets->push_back(std::move(target));
        }
        FTargets = targets;
        FActive = 0;
        return FTargets;
    }

    std::atomic<std::uint32_t> FRefCount {0};
    std::mutex FLock;
    QString FLocation;
    QStringList FEntries;
    std::shared_ptr<const std::vector<TTarget>> FTargets;
    std::atomic<size_t> FActive {0};
    std::atomic<std::uint32_t> FSessionID {0};
    std::atomic<bool> FFailover {false};
    std::atomic<std::int32_t> FCallTimeout {0};
};

} // namespace ServIntfImpl
