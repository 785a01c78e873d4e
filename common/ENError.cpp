/*
 * Builds ENError from its parts, from a text carrying markers, or from a server reply, and writes
 * its ignore list into a task element. Marker text is split by SplitMarkers. A reply is parsed as
 * XML, or else treated as the plain "QEB-" form. In both cases the whole reply is kept as
 * ResponseData and the error gets an ignore list, possibly empty. ErrorMessage picks the text a
 * user reads for any exception.
 */
#include "common/ENError.h"

#include "platform/Convert.h"
#include "platform/Variant.h"

namespace {

const QString AlterMsgMarker = QStringLiteral("<ALTERMSG>");
const QString ExInfoMarker = QStringLiteral("<EXINFO>");
const QString PlainErrorPrefix = QStringLiteral("QEB-");

struct TSplit {
    QString Msg, Info, Params;
};

TSplit SplitMarkers(const QString& AText)
{
    TSplit result;
    QString rest = AText;
    const qsizetype alter = AText.indexOf(AlterMsgMarker);
    if (alter >= 0) {
        result.Msg = AText.left(alter);
        rest = AText.mid(alter + AlterMsgMarker.size());
    }
    // The text before "<EXINFO>" is the information when "<ALTERMSG>" came first, and otherwise
    // the message. "A<ALTERMSG>B<EXINFO>C" gives Msg A, Info B and Params C, while "A<EXINFO>C"
    // gives Msg A and Params C.
    QString& before = alter >= 0 ? result.Info : result.Msg;
    const qsizetype exInfo = rest.indexOf(ExInfoMarker);
    if (exInfo >= 0) {
        before = rest.left(exInfo);
        result.Params = rest.mid(exInfo + ExInfoMarker.size());
    } else {
        before = rest;
    }
    return result;
}

} // namespace

ENError::ENError(const QString& ASource, const QString& AMsg, const QString& AInfo, int ACode)
    : Exception(ASource)
{
    Init(AMsg, AInfo, ACode);
}

ENError::ENError(const QString& AMsg, const QString& AInfo) : ENError(AMsg, AMsg, AInfo, -1)
{
}

ENError::ENError(const QString& AMsg, int ACode) : Exception(AMsg)
{
    const TSplit split = SplitMarkers(AMsg);
    Init(split.Msg, split.Info, ACode);
    FParams = split.Params;
}

void ENError::Init(const QString& AMsg, const QString& AInfo, int ACode)
{
    FMsg = AMsg;
    FInfo = AInfo;
    FCode = ACode;
}

ENError ENError::CreateFromServerResult(const QString& AMsg)
{
    TIgnoreParams ignoreParams;
    const IXMLDOMElement root = LoadXMLElement(AMsg, false);
    if (root.IsNull()) {
        // A plain server text: "QEB-" and a four-digit code, then the message.
        const int code = StrToIntDef(QStringView(AMsg).mid(PlainErrorPrefix.size(), 4), -1);
        // The prefixed text also goes through the marker split of the (AMsg, ACode) constructor.
        ENError error(QStringLiteral("Произошла серверная ошибка \r") + AMsg, code);
        error.FResponseData = AMsg;
        // The list is present but empty, so IgnoreParams is non-null while ignoring for all is not
        // offered.
        error.FIgnoreParams = std::move(ignoreParams);
        return error;
    }
    const bool ignorable = ignoreParams.Load(root);
    int code = StrToIntDef(Variant::ToStr(root.GetAttribute(u"code")), -1);
    // A code of 0 is stored as -1, the code of the program's own failures.
    if (code == 0)
        code = -1;
    // Servers write the details as "ALTERMSG"; "ALTERMSGE" is read first for the peers that
    // spell it that way.
    QString info = GetElementCDATA(root, QStringLiteral("ALTERMSGE"));
    if (info.isEmpty())
        info = GetElementCDATA(root, QStringLiteral("ALTERMSG"));
    // The whole reply becomes the source text (Message), and the MESSAGE element becomes the user
    // text.
    ENError error(AMsg, GetElementCDATA(root, QStringLiteral("MESSAGE")), info, code);
    error.FParams = GetElementCDATA(root, QStringLiteral("PARAMS"));
    error.FIgnorable = ignorable;
    error.FIgnoreParams = std::move(ignoreParams);
    error.FResponseData = AMsg;
    return error;
}

void ENError::AddIgnoreParam(const QString& ACode, const QString& AParam)
{
    if (!FIgnoreParams)
        FIgnoreParams.emplace();
    FIgnoreParams->append(TIgnoreParam{ACode, AParam});
}

void ENError::AssignIgnoreParams(const IXMLDOMElement& ATaskData, bool ACodeOnly) const
{
    if (!FIgnoreParams)
        return;
    bool written = false;
    for (const TIgnoreParam& param : *FIgnoreParams) {
        // Entries without a code are skipped. If none is written, a single request for the error's
        // own code is written instead.
        if (param.Code.isEmpty())
            continue;
        if (ACodeOnly)
            TIgnoreParams::AssignParam(ATaskData, param.Code);
        else
            TIgnoreParams::AssignParam(ATaskData, param.Code, param.Param);
        written = true;
    }
    if (!written)
        TIgnoreParams::AssignParam(ATaskData, QString::number(FCode));
}

QString ErrorMessage(const std::exception& E)
{
    // ENError is tested before its base Exception, so Msg is returned rather than the whole source
    // text.
    if (const auto* error = dynamic_cast<const ENError*>(&E))
        return error->Msg();
    if (const auto* own = dynamic_cast<const Exception*>(&E))
        return own->Message();
    return QString::fromUtf8(E.what());
}
