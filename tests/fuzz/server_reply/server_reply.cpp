// The readers of server replies built on the XML layers: an error reply (XML with ignore
// parameters, or a plain "QEB-" text) and the resource description's required resources.

#include "../FuzzInput.h"

#include "common/ENError.h"
#include "common/XMLPr.h"
#include "params/UpdaterParams.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = FuzzText(AData, ASize);
    try {
        const ENError error = ENError::CreateFromServerResult(text);
        FUZZ_CHECK(error.ResponseData() == text);
        error.Msg();
        IXMLNode task = XMLPr::NewRoot(QStringLiteral("TASK"));
        error.AssignIgnoreParams(task, false);
        error.AssignIgnoreParams(task, true);
    } catch (const Exception&) {
        // An ignore entry without "CODE" or "PARAM" ends the reading, as it must.
    }
    try {
        TUpdaterParams::GetResNames(XMLPr::LoadRoot(text));
    } catch (const Exception&) {
    }
    return 0;
}
