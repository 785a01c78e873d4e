/*
 * Encodes list values for fetch requests and decodes fetch replies. EncodeFetchList joins escaped
 * element texts with ";". ReadFetchReply pulls the attributes with XMLPr, checks the announced
 * sizes against the reply's length, then hands each CDATA payload to SplitFetchRows or
 * SplitFetchList. Both splitters share ForEachPayloadValue, which undoes the backslash escaping
 * that EscapeListValue applies, so the two forms stay in step.
 */
#include "server/DatasetFetch.h"

#include "common/XMLPr.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

#include <limits>

namespace {

QString EscapeListValue(const QString& AValue)
{
    QString text;
    text.reserve(AValue.size());
    for (const QChar c : AValue) {
        // Escaping the separators and the backslash itself lets a value contain them: "a;b"
        // becomes "a\;b".
        if (c == u'\n' || c == u';' || c == u'\\')
            text += u'\\';
        text += c;
    }
    return text;
}

// Walks a payload and hands every stored value with its field and row to AStore.
template <typename TStore>
void ForEachPayloadValue(const QString& APayload, TStore AStore)
{
    QString value;
    int field = 0;
    int row = 0;
    bool literal = false;
    for (const QChar c : APayload) {
        if (literal) {
            value += c;
            literal = false;
        } else if (c == u'\\') {
            literal = true;
        } else if (c == u'\r') {
            // An unescaped carriage return is dropped, so CR LF rows read like LF rows.
            continue;
        } else if (c == u';') {
            AStore(field++, row, value);
            value.clear();
        } else if (c == u'\n') {
            // A line feed stores the open value as the row's last field and starts the next row at
            // field 0. For example, "a;b" followed by a line feed stores a at field 0 and b at
            // field 1 of row 0.
            AStore(field, row++, value);
            field = 0;
            value.clear();
        } else {
            value += c;
        }
    }
}

int ReadCount(const QString& AText, const QString& AName)
{
    const int count = XMLPr::ExtractIntVal(AText, AName + QStringLiteral("=\""), QStringLiteral("\""));
    // Negative counts are refused here, so the arrays built from them never get a negative size.
    if (count < 0)
        throw EConvertError(QStringLiteral("'%1' is not a valid count of %2").arg(count).arg(AName));
    return count;
}

} // namespace

QString EncodeFetchList(const QVariant& AValue)
{
    static const QString EmptyArray = QStringLiteral("emptyArray");
    if (Variant::IsEmpty(AValue) || Variant::IsNull(AValue))
        return EmptyArray;
    // A text is kept as one element instead of being converted as a list.
    const QVariantList values = AValue.canConvert<QVariantList>() && AValue.metaType().id() != QMetaType::QString
        ? AValue.toList() : QVariantList {AValue};
    if (values.isEmpty())
        return EmptyArray;
    QStringList texts;
    texts.reserve(values.size());
    for (const QVariant& value : values)
        texts.append(EscapeListValue(Variant::ToStr(value)));
    return texts.join(u';');
}

TNStringMatrix SplitFetchRows(const QString& APayload, int AFieldCount, int ARowCount)
{
    TNStringMatrix rows(qMax(AFieldCount, 0), QStringList(qMax(ARowCount, 0)));
    ForEachPayloadValue(APayload, [&](int AField, int ARow, const QString& AValue) {
        if (AField < rows.size() && ARow < rows[AField].size())
            rows[AField][ARow] = AValue;
    });
    return rows;
}

TNStringArray SplitFetchList(const QString& APayload, int ACount)
{
    TNStringArray values(qMax(ACount, 0));
    qsizetype next = 0;
    ForEachPayloadValue(APayload, [&](int, int, const QString& AValue) {
        if (next < values.size())
            values[next] = AValue;
        ++next;
    });
    return values;
}

TNFetchReply ReadFetchReply(const QString& AText)
{
    TNFetchReply reply;
    reply.recordCount = XMLPr::ExtractIntVal(AText, QStringLiteral("recordCount=\""), QStringLiteral("\""));
    reply.fieldCount = ReadCount(AText, QStringLiteral("fieldCount"));
    reply.rowCount = ReadCount(AText, QStringLiteral("rowCount"));
    reply.headerCount = ReadCount(AText, QStringLiteral("headerCount"));
    reply.deletedCount = ReadCount(AText, QStringLiteral("deletedCount"));
    reply.dataVersion = StrToCurr(XMLPr::ExtractVal(AText, QStringLiteral("dataVersion=\""), QStringLiteral("\"")));
    // finished is true only for the exact text "1".
    reply.finished = XMLPr::ExtractVal(AText, QStringLiteral("finished=\""), QStringLiteral("\"")) == u"1";
    // The server announces the sizes, and the arrays are made before the payloads are read.
    // Every value the server really sends takes at least its terminator in the reply, so a
    // count beyond the reply's length is a lie that would only fill the memory.
    const qint64 cells = qint64(reply.fieldCount) * reply.rowCount;
    // The product is taken in qint64 so it cannot overflow: 50000 fields by 50000 rows is 2.5
    // billion cells, beyond int, and is refused.
    if (cells > std::numeric_limits<int>::max() || cells > AText.size())
        throw EConvertError(QStringLiteral("A fetched chunk of %1 fields by %2 rows is too large")
                                .arg(reply.fieldCount).arg(reply.rowCount));
    for (const int count : {reply.headerCount, reply.deletedCount}) {
        if (count > AText.size())
            throw EConvertError(QStringLiteral("A fetched list of %1 values is too large").arg(count));
    }

    QString payload;
    // payload is reused for each of the three sections in turn.
    XMLPr::ExtractCDATA(AText, QStringLiteral("RESULT"), payload);
    reply.Result = SplitFetchRows(payload, reply.fieldCount, reply.rowCount);
    XMLPr::ExtractCDATA(AText, QStringLiteral("HEADER"), payload);
    reply.Header = SplitFetchList(payload, reply.headerCount);
    XMLPr::ExtractCDATA(AText, QStringLiteral("DELETED"), payload);
    reply.Deleted = SplitFetchList(payload, reply.deletedCount);
    return reply;
}
