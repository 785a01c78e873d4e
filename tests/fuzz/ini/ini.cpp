// The ini reader (any encoding by its byte-order mark) and the connection parameter table
// built from it. The text an ini writes reads back to the same text.

#include "../FuzzInput.h"

#include "common/ClientIniParams.h"
#include "common/MemIniFile.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TMemIniFile::TIniEncoding encoding = TMemIniFile::ieAnsi;
    const QString text = TMemIniFile::DecodeText(FuzzBytes(AData, ASize), &encoding);
    const TMemIniFile ini = TMemIniFile::FromText(text);
    const QString written = ini.Text();
    FUZZ_CHECK(TMemIniFile::FromText(written).Text() == written);
    for (const QString& section : ini.ReadSections()) {
        for (const QString& key : ini.ReadSection(section))
            ini.ReadInteger(section, key, 0);
        ini.ReadSectionValues(section);
    }
    LoadClientIniParams(ini);
    GetClientIniParam(QStringLiteral("ServerMode"));
    GetClientIniParam(QStringLiteral("URL"));
    ClientIniParamEntries();
    return 0;
}
