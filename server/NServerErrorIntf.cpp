/*
 * Builds the server error object from result texts and turns it into exceptions. ParseServerError
 * picks the form by prefix. CreateFromXML splits an "error:" or "exception:" text at its first
 * colon into a type and an XML payload, and reads the message, extra info, parameters, code and
 * ignore list from the payload. Handle passes the error to the handler registry and then raises it
 * unless a redo was asked for; an error a handler marked handled surfaces as EAbort instead of
 * ENError.
 */
#include "server/NServerErrorIntf.h"

#include "common/XMLPr.h"
#include "platform/Convert.h"
#include "platform/Variant.h"
#include "server/NServerErrorHandlers.h"

namespace {

QString CDataOf(const IXMLNode& ARoot, const QString& AName)
{
    QVariant value;
    XMLPr::GetCDATA(ARoot, AName, value);
    return Variant::ToStr(value);
}

} // namespace

TNServerErrorIntf::TNServerErrorIntf(const QString& ASourceType, const QString& ASourceData, const QString& AMessage,
                                     int ACode)
    : FSourceType(ASourceType)
    , FSourceData(ASourceData)
    , FMessage(AMessage)
    , FCode(ACode)
{
}

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::CreateFromXML(const QString& ASource)
{
    std::shared_ptr<TNServerErrorIntf> error(new TNServerErrorIntf);
    // ParseServerError only sends texts with a colon in their prefix; for example, "error: <E/>"
    // gives the type "error:" and the data "<E/>".
    const qsizetype colon = ASource.indexOf(QLatin1Char(':'));
    error->FSourceType = ASource.left(colon).trimmed() + QLatin1Char(':');
    error->FSourceData = ASource.mid(colon + 1).trimmed();
    const IXMLNode root = XMLPr::LoadRoot(error->FSourceData);
    error->FMessage = CDataOf(root, QStringLiteral("MESSAGE"));
    error->FExInfo = CDataOf(root, QStringLiteral("ALTERMSG"));
    error->FParams = CDataOf(root, QStringLiteral("PARAMS"));
    // A root without a "code" attribute gives -1.
    error->FCode = Variant::AsInteger(XMLPr::GetAttrDef(root, QStringLiteral("code"), -1));
    IXMLNode block;
    // The mere presence of the block makes the error ignorable, even when no entry follows. Only
    // children named IGNORE_PARAMS, in any case, count; a missing CODE or PARAM stays an empty
    // string.
    error->FIgnorable = XMLPr::FindChild(root, QStringLiteral("IGNORE_PARAMS"), block);
    if (error->FIgnorable) {
        for (const IXMLNode& entry : XMLPr::ChildElements(block)) {
            if (!entry.NameEqualsIgnoreCase(u"IGNORE_PARAMS"))
                continue;
            QString code, param;
            XMLPr::TryGetAttrStr(entry, QStringLiteral("CODE"), code);
            XMLPr::TryGetAttrStr(entry, QStringLiteral("PARAM"), param);
            error->FIgnoreParams.append({code, param});
        }
    }
    return error;
}

QString TNServerErrorIntf::GetResponseData()
{
    // Only "error:" texts hand their XML to the dialog; "exception:" texts give an empty reply.
    return FSourceType == QLatin1String("error:") ? FSourceData : QString();
}

void TNServerErrorIntf::AssignIgnoreParams(const INServerJobPtr& AJob, bool ACodeOnly)
{
    const IXMLDOMElement task = AJob->GetTaskDoc();
    bool assigned = false;
    // Entries with an empty code are skipped. When none is assigned, the error's own code is used;
    // for example, code 1234 assigns "1234".
    for (const TIgnoreParam& entry : FIgnoreParams) {
        if (entry.Code.isEmpty())
            continue;
        if (ACodeOnly)
            TIgnoreParams::AssignParam(task, entry.Code);
        else
            TIgnoreParams::AssignParam(task, entry.Code, entry.Param);
        assigned = true;
    }
    if (!assigned)
        TIgnoreParams::AssignParam(task, QString::number(FCode));
}

ENError TNServerErrorIntf::CreateException()
{
    ENError error(FSourceData, FMessage, FExInfo, FCode);
    error.SetParams(FParams);
    for (const TIgnoreParam& entry : FIgnoreParams)
        error.AddIgnoreParam(entry.Code, entry.Param);
    return error;
}

void TNServerErrorIntf::RaiseException()
{
    throw CreateException();
}

void TNServerErrorIntf::RaiseError()
{
    if (FHandled)
        throw EAbort();
    // Thrown here, not through the virtual RaiseException: an override that returned would
    // make this function, which promises never to return, fall off its end.
    throw CreateException();
}

void TNServerErrorIntf::RaiseOrAbort(const std::exception_ptr& E)
{
    // A null E does nothing; a handled error replaces E with EAbort.
    if (!E)
        return;
    if (!FHandled)
        std::rethrow_exception(E);
    throw EAbort();
}

void TNServerErrorIntf::Handle(const INServerJobPtr& AJob, bool& Redo, bool ARaise)
{
    // shared_from_this needs the object to be owned by a shared_ptr, as both readers make it.
    TNServerErrorHandlers::Handle(AJob, shared_from_this(), Redo);
    if (ARaise && !Redo)
        RaiseError();
}

bool ParseServerError(const QString& AText, INServerErrorPtr& AError)
{
    // The prefixes are matched case-sensitively.
    if (AText.startsWith(QLatin1String("error:")) || AText.startsWith(QLatin1String("exception:"))) {
        AError = TNServerErrorIntf::CreateFromXML(AText);
        return true;
    }
    if (AText.startsWith(QLatin1String("QEB-"))) {
        int code = -1;
        // "QEB-1234 text" gives 1234; when the four characters are no number, code stays at -1.
        if (!TryStrToInt(QStringView(AText).mid(AText.indexOf(QLatin1Char('-')) + 1, 4), code))
            code = -1;
        // The whole text becomes the source data, and the message puts a fixed lead line before
        // it.
        AError = std::make_shared<TNServerErrorIntf>(QStringLiteral("QEB-"), AText,
                                                     QStringLiteral("Произошла серверная ошибка\r") + AText, code);
        return true;
    }
    return false;
}
