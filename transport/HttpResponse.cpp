/*
 * Builds the finished HTTP response and scans header lines of the form "Name: value". The response
 * exposes its body through a read-only QBuffer over the stored bytes. One helper finds the value
 * of a named header, and the other gathers the name=value pairs of the Set-Cookie lines.
 */
#include "transport/HttpResponse.h"

TfxHttpResponse::TfxHttpResponse(int AStatusCode, const QString& AStatusText, const QStringList& AHeaders,
                                 const QString& ACookies, QByteArray ABody)
    : FStatusCode(AStatusCode), FStatusText(AStatusText), FHeaders(AHeaders), FCookies(ACookies),
      FBody(std::move(ABody))
{
    // The buffer reads the member FBody in place, so Document() serves the stored bytes without
    // another copy, starting at position 0.
    FDocument.setBuffer(&FBody);
    FDocument.open(QIODevice::ReadOnly);
}

QString HeaderValue(const QStringList& AHeaders, const QString& AName)
{
    for (const QString& line : AHeaders) {
        qsizetype colon = line.indexOf(u':');
        // The check colon > 0 skips lines with no name, such as ": x". For example, "content-type
        // : text/html" matches "Content-Type" and yields "text/html".
        if (colon > 0 && line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

QString CookiesFromHeaders(const QStringList& AHeaders)
{
    QStringList cookies;
    for (const QString& line : AHeaders) {
        qsizetype colon = line.indexOf(u':');
        if (colon <= 0 || line.left(colon).trimmed().compare(u"Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Only the text before the first ";" is kept, so "Set-Cookie: id=7; Path=/" contributes
        // "id=7".
        QString pair = line.mid(colon + 1).section(u';', 0, 0).trimmed();
        if (!pair.isEmpty())
            cookies << pair;
    }
    return cookies.join(QStringLiteral("; "));
}
