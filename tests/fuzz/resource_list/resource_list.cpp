// The resource list the reference server publishes: read or refused with the parser's reason;
// a list read is found by each of its names.

#include "../FuzzInput.h"

#include "platform/Exceptions.h"
#include "tools/appserver/ResourceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    try {
        const TResourceList list = TResourceList::Parse(FuzzText(AData, ASize));
        for (const TResource& resource : list.Resources)
            FUZZ_CHECK(list.Find(resource.Name) != nullptr);
    } catch (const EConvertError&) {
    }
    return 0;
}
