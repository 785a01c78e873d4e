// Date/time texts from the server: any text either reads or raises; a value read writes back
// a text that reads to the same text again.

#include "../FuzzInput.h"

#include "common/XmlDateTime.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = FuzzText(AData, ASize);
    TDateTime value = 0;
    try {
        value = TextToDateTime(text);
    } catch (const Exception&) {
        return 0;
    }
    const QString written = DateTimeToText(value);
    FUZZ_CHECK(DateTimeToText(TextToDateTime(written)) == written);
    return 0;
}
