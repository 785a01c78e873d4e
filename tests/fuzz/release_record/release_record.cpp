// The program folder's record of the release it holds, as any user of the folder may have left
// it: read or refused; a record read is written in a form that reads back to itself.

#include "../FuzzInput.h"

#include "common/ReleaseRecord.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray text = FuzzBytes(AData, ASize);
    try {
        const TReleaseRecord record = TReleaseRecord::Parse(text);
        const QByteArray written = record.Serialize();
        FUZZ_CHECK(written == text);
        FUZZ_CHECK(TReleaseRecord::Parse(written).Serialize() == written);
    } catch (const EConvertError&) {
    }
    return 0;
}
