#pragma once
// The small component object model that plugins and the program share: GUIDs, result codes,
// the basic interface with reference counting and interface queries, and class factories.
// Header-only and free of Qt, so a plugin builds against it without linking our libraries.
// A plugin and the program must be built by the same compiler (the interfaces are C++ vtables).

#include "platform/HResult.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct TGUID {
    std::uint32_t D1;
    std::uint16_t D2;
    std::uint16_t D3;
    std::uint8_t D4[8];

    friend constexpr bool operator==(const TGUID& A, const TGUID& B)
    {
        if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3)
            return false;
        for (int i = 0; i < 8; ++i) {
            if (A.D4[i] != B.D4[i])
                return false;
        }
        return true;
    }
};

namespace ComDetail {

constexpr int HexDigit(char C)
{
    return C >= '0' && C <= '9' ? C - '0'
         : C >= 'a' && C <= 'f' ? C - 'a' + 10
         : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                : throw "not a hexadecimal digit";
}

constexpr std::uint32_t Hex(const char* AText, int AFrom, int ACount)
{
    std::uint32_t value = 0;
    for (int i = 0; i < ACount; ++i)
        value = value * 16 + std::uint32_t(HexDigit(AText[AFrom + i]));
    return value;
}

} // namespace ComDetail

// A GUID written in its usual form without braces, "00000000-0000-0000-C000-000000000046";
// usable in constant expressions (a malformed text then fails the build).
constexpr TGUID MakeGuid(const char (&AText)[37])
{
    using ComDetail::Hex;
    if (AText[8] != '-' || AText[13] != '-' || AText[18] != '-' || AText[23] != '-')
        throw "GUID text needs the form 8-4-4-4-12";
    return TGUID{Hex(AText, 0, 8),
                 std::uint16_t(Hex(AText, 9, 4)),
                 std::uint16_t(Hex(AText, 14, 4)),
                 {std::uint8_t(Hex(AText, 19, 2)), std::uint8_t(Hex(AText, 21, 2)), std::uint8_t(Hex(AText, 24, 2)),
                  std::uint8_t(Hex(AText, 26, 2)), std::uint8_t(Hex(AText, 28, 2)), std::uint8_t(Hex(AText, 30, 2)),
                  std::uint8_t(Hex(AText, 32, 2)), std::uint8_t(Hex(AText, 34, 2))}};
}

// HRESULT and its codes come from platform/HResult.h, the one place that defines them.

// The basic interface of every component object. Objects free themselves with their last
// reference; hold them in TComPtr (platform/ComPtr.h) rather than counting by hand.
struct IUnknown {
    static constexpr TGUID IID = MakeGuid("00000000-0000-0000-C000-000000000046");

    // On success *AObject holds a new reference to the asked-for interface; otherwise null.
    virtual HRESULT QueryInterface(const TGUID& AIID, void** AObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr TGUID IID = MakeGuid("00000001-0000-0000-C000-000000000046");

    // AOuter must be null: our objects are never aggregated.
    virtual HRESULT CreateInstance(IUnknown* AOuter, const TGUID& AIID, void** AObject) = 0;
    virtual HRESULT LockServer(bool ALock) = 0;

protected:
    ~IClassFactory() = default;
};

// The one entry point a plugin exports (extern "C"): the class factory of a class, asked for as
// the interface AIID (IClassFactory). CLASS_E_CLASSNOTAVAILABLE for a class it does not make.
using TDllGetClassObject = HRESULT (*)(const TGUID* AClassID, const TGUID* AIID, void** AObject);

// The task allocator: buffers that one module allocates and hands over, and another frees.
// Plugins and the program share the C library's heap, so both ends must use this pair.
inline void* CoTaskMemAlloc(std::size_t ASize)
{
    return std::malloc(ASize == 0 ? 1 : ASize);
}

inline void CoTaskMemFree(void* APointer)
{
    std::free(APointer);
}
