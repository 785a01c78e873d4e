// The publisher's key chain, as a server or a shared folder hands it over: read or refused
// with its reason; a chain read is written in a form that reads back to itself, and following
// it from any of its keys ends on one of its keys.

#include "../FuzzInput.h"

#include "common/ReleaseKeyChain.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray text = FuzzBytes(AData, ASize);
    try {
        const TReleaseKeyChain chain = TReleaseKeyChain::Parse(text);
        const QByteArray written = chain.Serialize();
        FUZZ_CHECK(TReleaseKeyChain::Parse(written).Serialize() == written);
        FUZZ_CHECK(chain.Keys.size() <= size_t(Release::MaxChainKeys));
        const QString start = chain.Keys.front().PublicKey;
        const QString newest = chain.Follow(start);
        bool held = false;
        for (const TReleaseChainKey& key : chain.Keys)
            held = held || key.PublicKey == newest;
        FUZZ_CHECK(held);
        FUZZ_CHECK(chain.Follow(QStringLiteral("not in the chain")) == QStringLiteral("not in the chain"));
    } catch (const EConvertError&) {
    }
    return 0;
}
