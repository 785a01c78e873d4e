#pragma once
// The one omniORB ORB of the process, shared by every object of the library. It starts at the
// first remote call, with the time-outs and the SSL configuration set up to then; later
// changes of the time-outs apply at once, SSL changes only to an ORB not yet started.
// Thread-safe.

#include "platform/HResult.h"

#include <omniORB4/CORBA.h>

#include <QString>

namespace ProcessOrb {

struct TSSLSettings {
    bool Enabled = false;
    QString CertificateFile;
    QString KeyFile;
    QString KeyPassword;
    QString TrustedAuthorities;
};

// The running ORB (started now when it is not yet). Raises CORBA exceptions, or
// std::runtime_error for an SSL configuration that cannot work.
CORBA::ORB_ptr Orb();
bool IsStarted();
// Whether the started ORB speaks SSL (false before it starts).
bool SSLActive();

void SetConnectTimeout(int AMilliseconds);
void SetCallTimeout(int AMilliseconds);

TSSLSettings SSLSettings();
void SetSSLSettings(const TSSLSettings& ASettings);

// The failure of the current library call on this thread, as a result code with its reason
// kept for GetLastErrorText. Call inside a catch block.
HRESULT FailFromCurrentException(const QString& AWhere);
HRESULT Fail(HRESULT ACode, const QString& AText);
void ClearError();
QString LastErrorText();

} // namespace ProcessOrb
