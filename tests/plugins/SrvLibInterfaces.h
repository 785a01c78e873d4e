#pragma once
// The interfaces and class IDs of the test plugins, shared by the plugins and the tests.

#include "platform/ComBase.h"

#include <cstdint>

struct ISession : IUnknown {
    static constexpr TGUID IID = MakeGuid("6F1D2A40-3C5B-4E7A-9D10-2B3C4D5E6F70");
    virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;
    // How many objects of the plugin are alive (sessions and admins together).
    virtual std::int32_t LiveObjects() = 0;

protected:
    ~ISession() = default;
};

struct IAdmin : IUnknown {
    static constexpr TGUID IID = MakeGuid("6F1D2A41-3C5B-4E7A-9D10-2B3C4D5E6F70");
    virtual std::int32_t Level() = 0;

protected:
    ~IAdmin() = default;
};

namespace SrvLibClass {
inline constexpr TGUID Session = MakeGuid("A0B1C2D3-0001-4000-8000-00000000A001");
inline constexpr TGUID Admin = MakeGuid("A0B1C2D3-0002-4000-8000-00000000A002");
// Declared in the type library, but the plugin's DllGetClassObject refuses it.
inline constexpr TGUID Refused = MakeGuid("A0B1C2D3-0003-4000-8000-00000000A003");
// Its factory exists but cannot make an object (E_OUTOFMEMORY).
inline constexpr TGUID Failing = MakeGuid("A0B1C2D3-0004-4000-8000-00000000A004");
// Declared by NoFactory.ocx, which exports no DllGetClassObject at all.
inline constexpr TGUID Ghost = MakeGuid("A0B1C2D3-0005-4000-8000-00000000A005");
} // namespace SrvLibClass
