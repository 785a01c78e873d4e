// A plugin's description (its type library declaration): read whole or refused whole.

#include "../FuzzInput.h"

#include "platform/Exceptions.h"
#include "platform/TypeLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    try {
        const TTypeLibrary library = TTypeLibrary::Parse(FuzzBytes(AData, ASize), QStringLiteral("fuzz.ocx"));
        library.GetDocumentation(-1);
        for (int i = 0; i < library.GetTypeInfoCount(); ++i)
            library.GetDocumentation(i);
    } catch (const Exception&) {
    }
    return 0;
}
