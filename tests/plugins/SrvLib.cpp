// The test plugin "SrvLib": sessions, admins, a class it refuses and one it cannot make.

#include "platform/ComObject.h"
#include "platform/TypeLibraryDecl.h"
#include "plugins/SrvLibInterfaces.h"

#include <atomic>

UPDATER_TYPE_LIBRARY("SrvLib",
                     "Interface=ISession {6F1D2A40-3C5B-4E7A-9D10-2B3C4D5E6F70}\n"
                     "CoClass=Session {A0B1C2D3-0001-4000-8000-00000000A001}\n"
                     "CoClass=Admin {A0B1C2D3-0002-4000-8000-00000000A002}\n"
                     "CoClass=Refused {A0B1C2D3-0003-4000-8000-00000000A003}\n"
                     "CoClass=Failing {A0B1C2D3-0004-4000-8000-00000000A004}\n");

namespace {

// Count of live TSession and TAdmin objects together; it is atomic so that increments and
// decrements from different threads cannot race.
std::atomic<int> LiveCount{0};

class TSession : public TComObject<ISession> {
public:
    // The constructor and destructor keep LiveCount equal to the number of live objects, so
    // LiveObjects shows whether a final Release destroyed one.
    TSession() { ++LiveCount; }
    ~TSession() override { --LiveCount; }
    std::int32_t Add(std::int32_t A, std::int32_t B) override { return A + B; }
    std::int32_t LiveObjects() override { return LiveCount; }
};

// Offers both interfaces, so a query can move between them.
class TAdmin : public TComObject<IAdmin, ISession> {
public:
    TAdmin() { ++LiveCount; }
    ~TAdmin() override { --LiveCount; }
    std::int32_t Level() override { return 7; }
    // Add multiplies here, so Add(3, 4) gives 12 through a TAdmin but 7 through a TSession, which
    // tells a caller which class answered an ISession query.
    std::int32_t Add(std::int32_t A, std::int32_t B) override { return A * B; }
    std::int32_t LiveObjects() override { return LiveCount; }
};

// Factory for the Failing class: it never makes an object, and CreateInstance clears the out
// pointer before returning E_OUTOFMEMORY.
class TFailingFactory : public TComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, const TGUID&, void** AObject) override
    {
        *AObject = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

} // namespace

// Exported entry point. Session and Admin get a factory from GetClassFactory, and Failing gets a
// TFailingFactory. Every other class ID returns CLASS_E_CLASSNOTAVAILABLE, including Refused,
// which the type library still declares.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGUID* AClassID,
                                                                             const TGUID* AIID, void** AObject)
{
    // Any null argument returns E_POINTER before anything is written.
    if (!AClassID || !AIID || !AObject)
        return E_POINTER;
    *AObject = nullptr;
    if (*AClassID == SrvLibClass::Session)
        return GetClassFactory<TSession>(AIID, AObject);
    if (*AClassID == SrvLibClass::Admin)
        return GetClassFactory<TAdmin>(AIID, AObject);
    if (*AClassID == SrvLibClass::Failing) {
        // AddRef and Release bracket the query with the function's own reference, so after return
        // only the reference QueryInterface handed out through AObject is left from this call.
        auto* factory = new TFailingFactory();
        factory->AddRef();
        HRESULT result = factory->QueryInterface(*AIID, AObject);
        factory->Release();
        return result;
    }
    // A null AObject was already set, so callers see a null pointer alongside this error.
    return CLASS_E_CLASSNOTAVAILABLE;
}
