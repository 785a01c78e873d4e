/*
 * Builds the compare_files request text directly as a string. Files go into nested FILE elements
 * and resource names into RESOURCE elements; each of these containers is self-closing when it is
 * empty. Names pass through AppendAttribute, which escapes them, while sizes and CRCs are written
 * as decimal numbers.
 */
#include "engine/CompareRequest.h"

#include "common/XmlDateTime.h"
#include "files/FilesList.h"

namespace {

// An attribute's value as the XML layer writes it: the markup characters and the white space
// an attribute would lose as references, everything else as it is. The layer's texts are C
// strings: a value ends at its first NUL.
void AppendAttribute(QString& AOut, const char* AName, const QString& AValue)
{
    AOut += u' ';
    AOut += QLatin1String(AName);
    AOut += QLatin1String("=\"");
    // Everything from the first NUL on is dropped: "ab\0cd" is written as "ab".
    const qsizetype nul = AValue.indexOf(QChar(0));
    const QStringView value = nul < 0 ? QStringView(AValue) : QStringView(AValue).first(nul);
    qsizetype plain = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        const char* reference = nullptr;
        switch (c) {
        case u'&': reference = "&amp;"; break;
        case u'<': reference = "&lt;"; break;
        case u'>': reference = "&gt;"; break;
        case u'"': reference = "&quot;"; break;
        case u'\r': reference = "&#13;"; break;
        case u'\n': reference = "&#10;"; break;
        case u'\t': reference = "&#9;"; break;
        // Ordinary characters are not copied one by one: they stay in the pending run that begins
        // at plain.
        default: continue;
        }
        AOut += value.sliced(plain, i - plain);
        AOut += QLatin1String(reference);
        plain = i + 1;
    }
    AOut += value.sliced(plain);
    AOut += u'"';
}

} // namespace

QString CompareRequestText(const TFilesList* AFiles, const QStringList& AResNames)
{
    // A null list counts as empty, so the request carries <FILE/>.
    const int count = AFiles ? AFiles->Count() : 0;
    QString text;
    // Some 100 characters a file: one allocation for the whole request.
    text.reserve(128 + qsizetype(count) * 112 + AResNames.size() * 32);
    text += QLatin1String("<CLIENTUPDATE action=\"compare_files\">");
    if (count == 0) {
        text += QLatin1String("<FILE/>");
    } else {
        text += QLatin1String("<FILE>");
        for (int i = 0; i < count; ++i) {
            const TFileInfo* info = AFiles->GetData(i);
            text += QLatin1String("<FILE");
            AppendAttribute(text, "NAME", AFiles->Key(i));
            text += QLatin1String(" SIZE=\"");
            text += QString::number(info->Size());
            text += QLatin1String("\" TIME=\"");
            text += DateTimeToText(info->FileTime());
            text += QLatin1String("\" CRC=\"");
            text += QString::number(info->CRC32());
            text += QLatin1String("\"/>");
        }
        text += QLatin1String("</FILE>");
    }
    if (AResNames.isEmpty()) {
        text += QLatin1String("<RESOURCE/>");
    } else {
        text += QLatin1String("<RESOURCE>");
        for (const QString& name : AResNames) {
            text += QLatin1String("<RESOURCE");
            AppendAttribute(text, "NAME", name);
            text += QLatin1String("/>");
        }
        text += QLatin1String("</RESOURCE>");
    }
    text += QLatin1String("</CLIENTUPDATE>");
    return text;
}
