#pragma once
// Implementation helpers for component objects: a base that counts references and answers
// interface queries for the interfaces it lists, and the class factory that makes such objects.
// Header-only, like platform/ComBase.h, for plugins.

#include "platform/ComBase.h"

#include <atomic>
#include <new>

// class TSession : public TComObject<ISession> { ... };  Every listed interface must carry
// its IID; IUnknown is answered with the first one. Objects are made with new, with one
// reference taken by whoever creates them (see TClassFactory::CreateInstance).
template <class TFirst, class... TOthers>
class TComObject : public TFirst, public TOthers... {
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    HRESULT QueryInterface(const TGUID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AIID == IUnknown::IID)
            *AObject = static_cast<IUnknown*>(static_cast<TFirst*>(this));
        else
            Find<TFirst, TOthers...>(AIID, AObject);
        if (!*AObject)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    std::uint32_t AddRef() override { return ++FRefCount; }

    std::uint32_t Release() override
    {
        std::uint32_t count = --FRefCount;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    virtual ~TComObject() = default;

private:
    template <class TInterface, class... TRest>
    void Find(const TGUID& AIID, void** AObject)
    {
        if (AIID == TInterface::IID) {
            *AObject = static_cast<TInterface*>(this);
            return;
        }
        if constexpr (sizeof...(TRest) > 0)
            Find<TRest...>(AIID, AObject);
    }

    std::atomic<std::uint32_t> FRefCount{0};
};

// The class factory of TObject (a TComObject with a default constructor).
template <class TObject>
class TClassFactory : public TComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* AOuter, const TGUID& AIID, void** AObject) override
    {
        if (!AObject)
            return E_POINTER;
        *AObject = nullptr;
        if (AOuter)
            return CLASS_E_NOAGGREGATION;
        TObject* object = new (std::nothrow) TObject();
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT result = object->QueryInterface(AIID, AObject);
        object->Release();
        return result;
    }

    HRESULT LockServer(bool) override { return S_OK; }
};

// Answers DllGetClassObject for one class: a new factory of TObject as AIID.
template <class TObject>
HRESULT GetClassFactory(const TGUID* AIID, void** AObject)
{
    if (!AIID || !AObject)
        return E_POINTER;
    auto* factory = new (std::nothrow) TClassFactory<TObject>();
    if (!factory)
        return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT result = factory->QueryInterface(*AIID, AObject);
    factory->Release();
    return result;
}
