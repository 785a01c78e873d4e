// What another local user could plant where a predictable copy of the client library would
// go: it declares the client library's classes and, the moment it is loaded, leaves a marker
// (at the path in PLANTED_LIBRARY_MARKER). Harmless otherwise: it makes no objects.

#include "platform/TypeLibraryDecl.h"

#include <cstdio>
#include <cstdlib>

UPDATER_TYPE_LIBRARY("ServIntf",
                     "CoClass=ORBProvider {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}\n"
                     "CoClass=DataSetProvider {267B87D1-7FB2-4CF3-A652-873882BDF402}\n"
                     "CoClass=TransactEngine {FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}\n"
                     "CoClass=SessionProvider {555CDEF4-EBEE-494B-859B-B98BE1B22021}\n"
                     "CoClass=SettingsCertificateProvider {7C4E2A10-5D3B-4F61-9A8E-2B6C0D1E3F45}\n");

__attribute__((constructor)) static void LeaveMarker()
{
    const char* path = std::getenv("PLANTED_LIBRARY_MARKER");
    if (!path)
        return;
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fputs("loaded\n", file);
        std::fclose(file);
    }
}
