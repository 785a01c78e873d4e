#pragma once
// The library's own SSL certificate provider ("ServIntf.SettingsCertificateProvider"): the SSL
// texts from the current user's settings store, key "Software\ServIntf\SSL", values
// "CertificateFile", "KeyFile", "KeyPasswordFile" and "TrustedAuthorities"; a sub-key
// "Users\<user name>" overrides them for that user. The key's password itself is never kept
// in the store: "KeyPasswordFile" names a file that only its owner may read (mode 0600 or
// stricter), whose first line is the password; a file others may read is ignored.

#include "platform/ComObject.h"
#include "transport/servintf/ServIntf.h"

namespace ServIntfImpl {

inline constexpr TGUID SettingsCertificateProviderClass = MakeGuid("7C4E2A10-5D3B-4F61-9A8E-2B6C0D1E3F45");

class TSettingsCertificateProvider : public TComObject<ServIntf::ISSLCertificateProvider> {
public:
    char16_t* GetCertificateFile(const char16_t* AUserName) override;
    char16_t* GetKeyFile(const char16_t* AUserName) override;
    char16_t* GetKeyPassword(const char16_t* AUserName) override;
    char16_t* GetTrustedAuthorities() override;
};

} // namespace ServIntfImpl
