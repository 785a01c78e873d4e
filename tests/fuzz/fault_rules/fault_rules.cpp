// The reference server's fault rules: every line of the input is one rule; a rule reads or
// raises EConvertError naming it, and a read rule answers the matching questions.

#include "../FuzzInput.h"

#include "platform/Exceptions.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/ServerFault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TFaultRules rules;
    for (const QByteArray& line : FuzzBytes(AData, ASize).split('\n')) {
        try {
            rules.AddRule(QString::fromUtf8(line));
        } catch (const EConvertError&) {
        }
    }
    for (bool errors : {true, false}) {
        if (const TFaultRule* rule = rules.Take(errors, QStringLiteral("job_process"), QStringLiteral("CLIENTUPDATE"),
                                                QStringLiteral("get_file"))) {
            if (rule->IsErrorKind()) {
                const EServerFault fault = rule->MakeFault();
                IgnoreCovers({TIgnoreRequest{QStringLiteral("5"), QStringLiteral("a.txt"), true}}, fault);
            }
        }
    }
    return 0;
}
