// The text of a version block as a file carries it: values by key and translation, the fixed
// part, the version texts.

#include "../FuzzInput.h"

#include "common/FileVersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TFileVersionInfo info;
    info.FInfo = FuzzBytes(AData, ASize);
    info.FSize = static_cast<int>(ASize);
    for (const char* key : {"FileVersion", "ProductVersion", "ProductName", "FileDescription", "041904e3\\ProductName"})
        info.GetValue(QString::fromLatin1(key));
    TFixedFileInfo fixed;
    if (info.GetFixedInfo(fixed))
        FUZZ_CHECK(!info.GetVersion(false).isEmpty());
    info.GetVersion(true);
    return 0;
}
