/*
 * Computes the captions, results and texts of the message dialog and the error dialog from plain
 * values. Button sets, exceptions and server replies go in; button lists, modal results and text
 * lines come out. The Qt dialogs and their console forms then only lay these out.
 */
#include "common/MsgDlgTexts.h"

#include "common/ENError.h"
#include "common/StringUtils.h"
#include "common/VarToInt.h"
#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "platform/ComErrors.h"
#include "platform/Variant.h"

QList<TMsgDlgButtonInfo> MsgDlgButtons(const TMsgDlgButtons& ASet)
{
    using B = TMsgDlgBtn;
    // "ОK" begins with a Cyrillic О: the caption the users have always read.
    static const TMsgDlgButtonInfo table[] = {
        {B::mbYes, QStringLiteral("Да"), mrYes, true, false},
        {B::mbNo, QStringLiteral("Нет"), mrCancel, false, false},
        {B::mbOK, QStringLiteral("ОK"), mrOk, true, false},
        {B::mbCancel, QStringLiteral("Нет"), mrCancel, false, false},
        {B::mbAbort, QStringLiteral("Отмена"), mrAbort, false, true},
        {B::mbRetry, QStringLiteral("Повторить"), mrRetry, false, false},
        {B::mbIgnore, QStringLiteral("Игнорировать"), mrIgnore, false, false},
        {B::mbAll, QStringLiteral("Все"), mrAll, false, false},
        {B::mbNoToAll, QStringLiteral("Нет для всех"), mrNoToAll, false, false},
        {B::mbYesToAll, QStringLiteral("Да для всех"), mrYesToAll, false, false},
        {B::mbHelp, QString(), mrNone, false, false},
        {B::mbClose, QStringLiteral("Закрыть"), mrClose, false, false},
    };
    // The table is in TMsgDlgBtn order, so filtering it keeps that left-to-right order; an empty
    // set gives an empty list.
    QList<TMsgDlgButtonInfo> buttons;
    for (const TMsgDlgButtonInfo& info : table)
        if (ASet.Contains(info.Button))
            buttons.append(info);
    return buttons;
}

int MsgDlgDefaultResult(TMsgDlgType AType, const TMsgDlgButtons& ASet)
{
    // An error dialog shows only its own "OK".
    if (AType == mtError)
        return mrOk;
    const QList<TMsgDlgButtonInfo> buttons = MsgDlgButtons(ASet);
    // Only the Yes and OK rows are marked default, so a set holding either answers with the first
    // of them in table order.
    for (const TMsgDlgButtonInfo& info : buttons)
        if (info.IsDefault)
            return info.ModalResult;
    // Otherwise the first button with a real result answers. For {mbHelp, mbRetry}, Help is
    // skipped because it has mrNone, so the answer is mrRetry.
    for (const TMsgDlgButtonInfo& info : buttons)
        if (info.ModalResult != mrNone)
            return info.ModalResult;
    // Reached for an empty set or a set holding only Help.
    return mrOk;
}

int MsgDlgEscapeResult(const TMsgDlgButtons& ASet)
{
    // An Abort button means Escape answers mrAbort even when a Cancel button stands beside it.
    return ASet.Contains(TMsgDlgBtn::mbAbort) ? mrAbort : mrCancel;
}

QString ModalResultName(int AModalResult)
{
    switch (AModalResult) {
    case mrOk:
        return QStringLiteral("OK");
    case mrCancel:
        return QStringLiteral("Cancel");
    case mrAbort:
        return QStringLiteral("Abort");
    case mrRetry:
        return QStringLiteral("Retry");
    case mrIgnore:
        return QStringLiteral("Ignore");
    case mrYes:
        return QStringLiteral("Yes");
    case mrNo:
        return QStringLiteral("No");
    case mrClose:
        return QStringLiteral("Close");
    case mrAll:
        return QStringLiteral("All");
    case mrNoToAll:
        return QStringLiteral("NoToAll");
    case mrYesToAll:
        return QStringLiteral("YesToAll");
    default:
        return QString::number(AModalResult);
    }
}

QString MsgDlgMessageText(TMsgDlgType AType, const QString& AMsg)
{
    // " Done " becomes "Done.", while "Done?" stays as it is after trimming.
    QString msg = AMsg.trimmed();
    if (msg.isEmpty()) {
        if (AType != mtError)
            return msg;
        msg = QStringLiteral("Ошибка");
    }
    // Here msg is never empty: either it was non-empty after trimming or it has just been set to
    // the error caption.
    const QChar last = msg.back();
    if (last != QLatin1Char('.') && last != QLatin1Char('!') && last != QLatin1Char('?'))
        msg += QLatin1Char('.');
    return msg;
}

void ExceptionDlgTexts(const std::exception& E, QString& AMsg, QString& AInfo)
{
    const auto* own = dynamic_cast<const Exception*>(&E);
    // The program's own Exception carries its message as a QString; any other std::exception falls
    // back to the bytes of what(), read as UTF-8.
    AMsg = own ? own->Message() : QString::fromUtf8(E.what());
    AInfo.clear();
    if (dynamic_cast<const EOleError*>(&E)) {
        // A component server may report its error as error XML.
        const IXMLDOMElement root = LoadXMLElement(AMsg, false);
        // A message that does not load as XML stays unchanged, and its details stay empty.
        if (!root.IsNull()) {
            AMsg = GetElementCDATA(root, QStringLiteral("MESSAGE"));
            AInfo = GetElementCDATA(root, QStringLiteral("ALTERMSG"));
        }
    } else if (const auto* error = dynamic_cast<const ENError*>(&E)) {
        AMsg = error->Msg();
        AInfo = error->Info();
    }
    // Both texts are normalized whichever branch set them, including the plain-exception case.
    AMsg = CRLFLineBreaks(AMsg);
    AInfo = CRLFLineBreaks(AInfo);
}

TErrorDlgContent ErrorDlgContent(const QString& AResponseData, const QString& AMessage, bool ACanIgnore)
{
    TErrorDlgContent content;
    content.Title = QStringLiteral("Ошибки при выполнении операции.");
    if (ACanIgnore)
        content.Title += QStringLiteral(" Игнорировать?");
    // Bit 0 marks a warning, so when the error can be ignored the fallback line is shown as a
    // warning.
    const int ownFlags = ACanIgnore ? 1 : 0;
    IXMLNode root;
    // An empty reply is not parsed at all; it ends in the branch below with one line and an empty
    // ResponseText.
    if (!AResponseData.isEmpty()) {
        try {
            root = XMLPr::LoadRoot(AResponseData);
        } catch (const Exception&) {
            // An unparsable reply is handled like a missing one, but ResponseText keeps the raw
            // text.
            root = IXMLNode();
        }
    }
    if (root.IsNull()) {
        content.Lines.append({AMessage, ownFlags});
        content.ResponseText = AResponseData;
        return content;
    }
    // From here on the reply is shown in the XML library's own rewriting, even when no list is
    // found.
    content.ResponseText = root.Xml();
    IXMLNode list;
    if (!XMLPr::FindChild(root, QStringLiteral("ERROR-LIST"), list)) {
        content.Lines.append({AMessage, ownFlags});
        return content;
    }
    // Each child element of the list becomes one line, in document order; an empty list gives a
    // dialog with no lines.
    for (const IXMLNode& item : XMLPr::ChildElements(list)) {
        int flags = 0;
        try {
            flags = VarToInt(XMLPr::GetAttrDef(item, QStringLiteral("flags"), Variant::Null()));
        } catch (const Exception&) {
            // A "flags" that is no number marks no warning; the line itself still shows.
            flags = 0;
        }
        QVariant message;
        XMLPr::GetCDATA(item, QStringLiteral("MESSAGE"), message);
        content.Lines.append({Variant::ToStr(message), flags});
    }
    return content;
}

QString ErrorDlgCopyText(const QList<TErrorDlgLine>& ALines, const QString& AExInfo)
{
    // Lines "A", "", "B" with details "X" give "A\r\rB\r\rX"; with no non-empty lines the result
    // is "\r\rX".
    QStringList messages;
    for (const TErrorDlgLine& line : ALines)
        if (!line.Msg.isEmpty())
            messages << line.Msg;
    const QString separator = QStringLiteral("\r\r");
    return messages.join(separator) + separator + AExInfo;
}
