// The signed release's manifest, as a server or a shared folder hands it over: read or refused
// with its reason; a manifest read is written in a form that reads back to itself, and each
// of its files is found by its key.

#include "../FuzzInput.h"

#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray text = FuzzBytes(AData, ASize);
    try {
        const TReleaseManifest manifest = TReleaseManifest::Parse(text);
        const QByteArray written = manifest.Serialize();
        FUZZ_CHECK(TReleaseManifest::Parse(written).Serialize() == written);
        for (const TReleaseFile& file : manifest.Files)
            FUZZ_CHECK(manifest.Find(file.Key) == &file);
    } catch (const EConvertError&) {
    }
    return 0;
}
