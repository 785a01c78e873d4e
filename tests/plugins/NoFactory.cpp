// A library that declares a type library but exports no DllGetClassObject.

#include "platform/TypeLibraryDecl.h"

UPDATER_TYPE_LIBRARY("Empty", "CoClass=Ghost {A0B1C2D3-0005-4000-8000-00000000A005}\n");

extern "C" __attribute__((visibility("default"))) int NoFactoryMarker()
{
    return 1;
}
