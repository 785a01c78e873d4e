// The signed release's manifest, as a server or a shared folder hands it over: read or refused
// with its reason; a manifest read is written in a form that reads back to itself, and each
// of its files is found by its key, and each patch names one of them.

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
        for (const TReleasePatch& patch : manifest.Patches) {
            const TReleaseFile* file = manifest.Find(patch.Key);
            FUZZ_CHECK(file != nullptr && file->Sha256 != patch.OldSha256);
            FUZZ_CHECK(manifest.PatchesOf(patch.Key).size() <= size_t(Release::MaxPatchesPerFile));
        }
    } catch (const EConvertError&) {
    }
    return 0;
}
