/*
 * Decides whether a finished job's result text carries a server error. ExtractError first tries
 * the whole text as an error form. For a "TASK" document it then parses the reply and lets
 * CheckTaskResults pair each sub-request with its result, removing the sub-requests that were
 * done.
 */
#include "server/NServerResults.h"

#include "common/XMLPr.h"
#include "server/NServerErrorIntf.h"

namespace {

// The node itself or the first following one that is a sub-request.
IXMLDOMNode SkipToRequest(IXMLDOMNode ANode)
{
    // Text nodes, comments and "ignore_exception" elements are skipped on both sides, so the nth
    // request stays paired with the nth result.
    while (!ANode.IsNull() && (!ANode.IsElement() || ANode.NameEquals(u"ignore_exception")))
        ANode = ANode.NextSibling();
    return ANode;
}

} // namespace

bool CheckTaskResults(const IXMLDOMElement& ATaskDoc, const IXMLDOMElement& AResultRoot, INServerErrorPtr& AError)
{
    IXMLDOMNode task = ATaskDoc.FirstChild();
    IXMLDOMNode result = AResultRoot.FirstChild();
    while (true) {
        task = SkipToRequest(task);
        result = SkipToRequest(result);
        // When either side runs out, the walk reports no error, even if some sub-requests got no
        // result.
        if (task.IsNull() || result.IsNull())
            return false;
        QString completed;
        result.TryGetAttributeText(u"completed", completed);
        if (completed == QLatin1String("false")) {
            IXMLNode errStr;
            // Without an "errStr" child, the error text parsed is just "error:".
            const QString text = XMLPr::FindChild(result, QStringLiteral("errStr"), errStr) ? GetCDATAText(errStr) : QString();
            return ParseServerError(QStringLiteral("error:") + text, AError);
        }
        if (completed == QLatin1String("true")) {
            // The next sibling is read before the removal, so the walk continues from the node
            // that followed the removed one.
            const IXMLDOMNode done = task;
            task = task.NextSibling();
            IXMLDOMElement(ATaskDoc).RemoveChild(done);
        } else {
            task = task.NextSibling();
        }
        result = result.NextSibling();
    }
}

bool ExtractError(const INServerJobPtr& AJob, INServerErrorPtr& AError)
{
    const QString text = AJob->GetResultData();
    // An error form is cleared from the job so its result text is not later taken for data.
    if (ParseServerError(text, AError)) {
        AJob->SetResultData(QString());
        return true;
    }
    const IXMLDOMElement task = AJob->GetTaskDoc();
    // Only a "TASK" document is paired with results, and any other job's text is never parsed as
    // XML.
    if (task.IsNull() || !task.NameEquals(u"TASK"))
        return false;
    const IXMLNode root = XMLPr::LoadRoot(text);
    if (!CheckTaskResults(task, root, AError))
        return false;
    // When a sub-request failed, the job's text becomes the reply re-serialised from the parsed
    // root.
    AJob->SetResultData(root.Xml());
    return true;
}
