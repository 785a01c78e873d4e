/*
 * Converts QString to and from the bytes of the locale's codeset or of the Windows peers' code
 * page, handing UTF-8 to Qt's converters and any other codeset to iconv. Each conversion opens its
 * own descriptor through TIconv and falls back to UTF-8 when iconv cannot open it. The peer code
 * page is a mutex-guarded global that SetPeerCodePage changes only to a name IsKnownCodeSet
 * accepts, and IsValidUtf8 checks bytes without any converter.
 */
#include "platform/AnsiCodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <QMutex>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace {

// The plain C locale reports ASCII; like Qt, we read and write UTF-8 there rather than
// turning every non-ASCII character into "?".
bool IsUtf8(const char* ACodeSet)
{
    // A null or empty codeset counts as UTF-8, so iconv is never asked to open an empty name.
    return !ACodeSet || !*ACodeSet || ::strcasecmp(ACodeSet, "UTF-8") == 0 || ::strcasecmp(ACodeSet, "UTF8") == 0
        || ::strcasecmp(ACodeSet, "ANSI_X3.4-1968") == 0 || ::strcasecmp(ACodeSet, "ASCII") == 0;
}

// Owns one iconv descriptor; iconv_open signals failure with (iconv_t)-1, which Valid tests and
// the destructor skips, and copying is deleted so the descriptor is closed once.
class TIconv {
public:
    TIconv(const char* ATo, const char* AFrom) : FHandle(::iconv_open(ATo, AFrom)) {}
    ~TIconv()
    {
        if (Valid())
            ::iconv_close(FHandle);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return FHandle; }

private:
    iconv_t FHandle;
};

QByteArray Utf8Encode(const QString& AText)
{
    // Lone surrogates cannot be written in UTF-8 either: they become "?" like any character
    // the codeset lacks.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QString clean;
    clean.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        QChar c = AText[i];
        // A high surrogate followed by a low one is copied as a pair; testing i + 1 first keeps a
        // trailing high surrogate from reading past the end.
        if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
            clean += c;
            clean += AText[++i];
        } else if (c.isSurrogate()) {
            clean += QLatin1Char('?');
        } else {
            clean += c;
        }
    }
    return encoder.encode(clean);
}

} // namespace

QString AnsiCodeSetName()
{
    return QString::fromLatin1(::nl_langinfo(CODESET));
}

QByteArray EncodeToCodeSet(const QString& AText, const char* ACodeSet)
{
    if (IsUtf8(ACodeSet))
        return Utf8Encode(AText);
    TIconv cd(ACodeSet, "UTF-16LE");
    if (!cd.Valid())
        return Utf8Encode(AText);

    QByteArray result;
    result.reserve(AText.size() * 2);
    // One character (or surrogate pair) at a time, so an unrepresentable one is replaced alone.
    for (qsizetype i = 0; i < AText.size(); ++i) {
        // Example: U+1F600 is D83D DE00, so units is 2, both go to iconv together and i += units -
        // 1 skips the low one.
        qsizetype units = (AText[i].isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) ? 2 : 1;
        char16_t in[2] = {AText[i].unicode(), units == 2 ? AText[i + 1].unicode() : u'\0'};
        char out[16];
        char* inPtr = reinterpret_cast<char*>(in);
        size_t inLeft = static_cast<size_t>(units) * 2;
        char* outPtr = out;
        size_t outLeft = sizeof out;
        // inLeft != 0 catches a character iconv only partly took; after any failure the shift
        // state is reset so the next character starts clean.
        if (::iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            ::iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
            result += '?';
        } else {
            result.append(out, outPtr - out);
        }
        i += units - 1;
    }
    // Stateful codesets end in their initial shift state.
    char out[16];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    ::iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft);
    result.append(out, outPtr - out);
    return result;
}

QString DecodeFromCodeSet(const QByteArray& ABytes, const char* ACodeSet)
{
    if (IsUtf8(ACodeSet))
        return QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless).decode(ABytes);
    TIconv cd("UTF-16LE", ACodeSet);
    if (!cd.Valid())
        return QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless).decode(ABytes);

    QString result;
    result.reserve(ABytes.size());
    char* inPtr = const_cast<char*>(ABytes.constData());
    size_t inLeft = static_cast<size_t>(ABytes.size());
    char16_t out[1024];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        // Whatever iconv wrote is appended after every call, before the result is judged; errno is
        // saved first since the append may change it.
        size_t rc = ::iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        int error = errno;
        result.append(reinterpret_cast<const QChar*>(out), (reinterpret_cast<char16_t*>(outPtr) - out));
        // Anything but -1 means all input was converted; E2BIG only means the 1024-unit buffer
        // filled, so the loop goes again with a fresh one.
        if (rc != static_cast<size_t>(-1))
            break;
        if (error == E2BIG)
            continue;
        // An invalid or truncated sequence: one replacement character, then go on after the byte.
        result += QChar(QChar::ReplacementCharacter);
        // Only one byte is skipped, so the bytes after a bad lead byte are each tried again as a
        // new start.
        ++inPtr;
        --inLeft;
        ::iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return result;
}

QByteArray ToAnsi(const QString& AText)
{
    return EncodeToCodeSet(AText, ::nl_langinfo(CODESET));
}

QString FromAnsi(const QByteArray& ABytes)
{
    return DecodeFromCodeSet(ABytes, ::nl_langinfo(CODESET));
}

bool IsKnownCodeSet(const QString& AName)
{
    const QByteArray name = AName.toLatin1();
    // Empty names and names holding '/' are refused outright, so nothing after a slash ever
    // reaches iconv_open.
    if (AName.isEmpty() || name.contains('/'))
        return false;
    if (IsUtf8(name.constData()))
        return true;
    // Known only when both directions open, since encoding and decoding each need their own
    // descriptor.
    TIconv to(name.constData(), "UTF-16LE");
    TIconv from("UTF-16LE", name.constData());
    return to.Valid() && from.Valid();
}

const QString DefaultPeerCodePage = QStringLiteral("windows-1251");

namespace {

QMutex GPeerLock;
QString GPeerCodePage = DefaultPeerCodePage;

} // namespace

QString PeerCodePage()
{
    QMutexLocker lock(&GPeerLock);
    return GPeerCodePage;
}

bool SetPeerCodePage(const QString& AName)
{
    if (!IsKnownCodeSet(AName))
        return false;
    QMutexLocker lock(&GPeerLock);
    GPeerCodePage = AName;
    return true;
}

QByteArray ToPeerCodePage(const QString& AText)
{
    // PeerCodePage returns a copy, so a concurrent SetPeerCodePage cannot change the name
    // mid-conversion; the Latin-1 temporary lives until the call returns.
    return EncodeToCodeSet(AText, PeerCodePage().toLatin1().constData());
}

QString FromPeerCodePage(const QByteArray& ABytes)
{
    return DecodeFromCodeSet(ABytes, PeerCodePage().toLatin1().constData());
}

bool IsValidUtf8(const QByteArray& ABytes)
{
    // Qt's decoder replaces what is not UTF-8 without always saying so: checked by hand.
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.constData());
    const qsizetype n = ABytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Rejects a lead byte whose continuation bytes would run past the end.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // The smallest value each length may carry: E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        static constexpr char32_t Least[] = {0, 0x80, 0x800, 0x10000};
        if (code < Least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
