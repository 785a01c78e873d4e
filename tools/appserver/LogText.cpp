#include "tools/appserver/LogText.h"

#include <algorithm>

namespace {

// C0 and DEL, and C1, which a terminal may take for the start of an escape sequence as well.
bool IsControl(char16_t ACode)
{
    // C0 is 0x00 to 0x1F, DEL is 0x7F and C1 is 0x80 to 0x9F.
    return ACode < 0x20 || (ACode >= 0x7F && ACode <= 0x9F);
}

} // namespace

void AppendLogText(std::string_view AText, std::string& AOut)
{
    // Bytes 0x20 to 0x7E alone take the fast path, which needs no conversion at all.
    if (std::all_of(AText.begin(), AText.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x80 && !IsControl(byte);
        })) {
        AOut += AText;
        return;
    }
    const QString text = QString::fromUtf8(AText.data(), qsizetype(AText.size()));
    QString visible;
    visible.reserve(text.size());
    static const char16_t hex[] = u"0123456789ABCDEF";
    for (const QChar ch : text) {
        const char16_t code = ch.unicode();
        if (IsControl(code)) {
            // A control code is below 0xA0, so two hex digits suffice: a line feed, 0x0A, becomes
            // "\x0A".
            const char16_t escaped[] = {u'\\', u'x', hex[code >> 4], hex[code & 15]};
            visible.append(QStringView(escaped, 4));
        } else if (code == 0x2028 || code == 0x2029) {
            visible += code == 0x2028 ? QStringLiteral("\\u2028") : QStringLiteral("\\u2029");
        } else {
            visible += ch;
        }
    }
    AOut += visible.toUtf8().toStdString();
}

// Encodes to UTF-8 and shares the byte path, so both kinds of text are escaped alike.
void AppendLogText(const QString& AText, std::string& AOut)
{
    const QByteArray bytes = AText.toUtf8();
    AppendLogText(std::string_view(bytes.constData(), size_t(bytes.size())), AOut);
}
