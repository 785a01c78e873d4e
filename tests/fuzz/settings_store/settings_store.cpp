// The settings store's file: any content parses or raises ESettingsStoreDamaged; a parsed tree
// serializes to a file that parses to the same tree.

#include "../FuzzInput.h"

#include "platform/Exceptions.h"
#include "platform/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TSettingsTree tree;
    try {
        tree = TSettingsTree::Parse(FuzzBytes(AData, ASize), QStringLiteral("fuzz.store"));
    } catch (const ESettingsStoreDamaged&) {
        return 0;
    }
    const QByteArray written = tree.Serialize();
    const TSettingsTree again = TSettingsTree::Parse(written, QStringLiteral("fuzz.store"));
    FUZZ_CHECK(again == tree);
    FUZZ_CHECK(again.Serialize() == written);
    return 0;
}
