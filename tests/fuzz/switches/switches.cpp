// The command-line switches: arguments (separated by NUL bytes in the input) become the switch
// list; lookups and the quoted switch line work on any of them.

#include "../FuzzInput.h"

#include "launch/Switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    QStringList arguments;
    for (const QByteArray& part : FuzzParts(AData, ASize, '\0', 1))
        arguments.append(QString::fromUtf8(part));
    SetSwitchList(arguments);
    for (const char* name : {"/INI", "/PREFIX", "/CACHE", "/REGNAME", "/INSTANCE", "/UPDATEMODE"}) {
        HasSwitch(QString::fromLatin1(name));
        GetSwitchValue(QString::fromLatin1(name), QStringLiteral("default"));
    }
    GetSwitchLine();
    if (!arguments.isEmpty()) {
        const QString first = arguments.first();
        const int before = int(SwitchList().size());
        RemoveSwitch(first);
        FUZZ_CHECK(int(SwitchList().size()) == before - 1);
    }
    return 0;
}
