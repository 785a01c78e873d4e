// The readers of a finished request's reply: warnings and hints taken out of a result, the
// error forms of a job's result and the pairing of a multi-request with its results, and the
// dataset fetch's reply read as text. The input is the reply, optionally followed by a byte
// 0x01 and the multi-request it answers.

#include "../FuzzInput.h"

#include "common/XmlDom.h"
#include "platform/Exceptions.h"
#include "server/DatasetFetch.h"
#include "server/ExecXMLResult.h"
#include "server/NServerErrorIntf.h"
#include "server/NServerResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QList<QByteArray> parts = FuzzParts(AData, ASize, '\x01', 2);
    const QString reply = QString::fromUtf8(parts[0]);
    const QString task = QString::fromUtf8(parts[1]);

    try {
        QString warnings;
        QString hints;
        IXMLDOMNode doc;
        ParseResult(reply, warnings, hints, doc);
        // What is left of the reply is written out and read again as it was.
        const QString markup = doc.Xml();
        if (!markup.isEmpty())
            FUZZ_CHECK(LoadXMLElement(markup, false).Xml() == doc.DocumentElement().Xml());
    } catch (const Exception&) {
    }

    INServerErrorPtr error;
    try {
        ParseServerError(reply, error);
    } catch (const Exception&) {
    }
    const IXMLDOMElement taskRoot = LoadXMLElement(task, false);
    const IXMLDOMElement resultRoot = LoadXMLElement(reply, false);
    if (!taskRoot.IsNull() && !resultRoot.IsNull()) {
        try {
            CheckTaskResults(taskRoot, resultRoot, error);
        } catch (const Exception&) {
        }
    }

    try {
        const TNFetchReply fetch = ReadFetchReply(reply);
        FUZZ_CHECK(fetch.Result.size() == fetch.fieldCount);
        FUZZ_CHECK(fetch.Header.size() == fetch.headerCount);
        FUZZ_CHECK(fetch.Deleted.size() == fetch.deletedCount);
    } catch (const Exception&) {
    }
    return 0;
}
