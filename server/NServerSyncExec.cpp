/*
 * Runs a document as an awaited job on the given server and returns its final result text. The
 * completion judges the result with ExtractError and runs the error's handler unless a redo was
 * already requested.
 */
#include "server/NServerSyncExec.h"

#include "server/NServer.h"
#include "server/NServerResults.h"

QString ExecAwaitedText(TNServer& AServer, const IXMLDOMElement& ADoc)
{
    QString text;
    INServerJobPtr job;
    AServer.ExecJob(ADoc, true, [&text](const INServerJobPtr& AJob, bool& Redo) {
        INServerErrorPtr error;
        ExtractError(AJob, error);
        text = AJob->GetResultData();
        if (!Redo && error && !error->GetHandled())
            error->Handle(AJob, Redo, true);
    }, job);
    return text;
}
