#pragma once
// TComPtr: owns one reference to a component object and gives it back when it goes, so a
// reference can neither leak nor be released twice. Raw pointers enter only through Adopt
// (takes over a reference the caller owns) or Share (takes a reference of its own).

#include "platform/ComBase.h"

#include <cstddef>
#include <utility>

template <class T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    TComPtr(const TComPtr& AOther) : FPtr(AOther.FPtr) { AddRefPtr(); }
    TComPtr(TComPtr&& AOther) noexcept : FPtr(std::exchange(AOther.FPtr, nullptr)) {}
    ~TComPtr() { Reset(); }

    TComPtr& operator=(const TComPtr& AOther)
    {
        TComPtr(AOther).Swap(*this);
        return *this;
    }
    TComPtr& operator=(TComPtr&& AOther) noexcept
    {
        TComPtr(std::move(AOther)).Swap(*this);
        return *this;
    }
    TComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    static TComPtr Adopt(T* APtr)
    {
        TComPtr result;
        result.FPtr = APtr;
        return result;
    }
    static TComPtr Share(T* APtr)
    {
        TComPtr result;
        result.FPtr = APtr;
        result.AddRefPtr();
        return result;
    }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

    void Reset()
    {
        if (T* ptr = std::exchange(FPtr, nullptr))
            ptr->Release();
    }
    void Swap(TComPtr& AOther) noexcept { std::swap(FPtr, AOther.FPtr); }

    // Hands the reference to the caller, who must release it (or Adopt it elsewhere).
    [[nodiscard]] T* Detach() { return std::exchange(FPtr, nullptr); }

    // For out parameters that deliver a reference: drops the current one first.
    void** ReceiveVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }

    // The object as interface U; empty when it does not offer U.
    template <class U>
    TComPtr<U> Query(HRESULT* AResult = nullptr) const
    {
        TComPtr<U> result;
        HRESULT hr = FPtr ? FPtr->QueryInterface(U::IID, result.ReceiveVoid()) : E_POINTER;
        if (Failed(hr))
            result.Reset();
        if (AResult)
            *AResult = hr;
        return result;
    }

    friend bool operator==(const TComPtr& A, const TComPtr& B) { return A.FPtr == B.FPtr; }

private:
    void AddRefPtr()
    {
        if (FPtr)
            FPtr->AddRef();
    }

    T* FPtr = nullptr;
};
