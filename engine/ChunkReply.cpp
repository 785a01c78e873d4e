#include "engine/ChunkReply.h"

#include "common/Base64Decode.h"

#include <string_view>
#include <type_traits>

namespace {

// One reader for both forms of the text: TChar is char16_t (Qt's text) or char (the bytes).
template <typename TChar>
class TReader {
public:
    TReader(const TChar* AText, qsizetype ASize) : FText(AText), FSize(ASize) {}

    bool Take(std::string_view ALiteral)
    {
        const auto n = static_cast<qsizetype>(ALiteral.size());
        if (FSize - FPos < n)
            return false;
        for (qsizetype i = 0; i < n; ++i) {
            if (static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(FText[FPos + i]))
                != static_cast<char16_t>(ALiteral[static_cast<size_t>(i)]))
                return false;
        }
        FPos += n;
        return true;
    }

    // An attribute's value up to its closing quote, as its start and length: printable ASCII
    // only, and nothing an XML parser would turn into something else (references, line breaks,
    // tabs).
    bool Value(qsizetype& AStart, qsizetype& ALength)
    {
        const qsizetype start = FPos;
        for (; FPos < FSize; ++FPos) {
            const auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(FText[FPos]));
            if (c == u'"') {
                AStart = start;
                ALength = FPos - start;
                ++FPos;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == u'&' || c == u'<')
                return false;
        }
        return false;
    }

    qsizetype Pos() const { return FPos; }

private:
    const TChar* FText;
    qsizetype FSize;
    qsizetype FPos = 0;
};

// Where the parts of a plain reply lie, as start and length each.
struct TPlainParts {
    qsizetype PartSize[2] {};
    qsizetype Finished[2] {};
    qsizetype Time[2] {};
    qsizetype Data[2] {};
};

template <typename TChar>
bool FindPlainParts(const TChar* AText, qsizetype ASize, TPlainParts& AParts)
{
    static constexpr std::string_view Tail("</FILE></CLIENTUPDATE>");
    TReader<TChar> reader(AText, ASize);
    if (!reader.Take("<CLIENTUPDATE part_size=\"") || !reader.Value(AParts.PartSize[0], AParts.PartSize[1])
        || !reader.Take(" finished=\"") || !reader.Value(AParts.Finished[0], AParts.Finished[1])
        || !reader.Take(" time=\"") || !reader.Value(AParts.Time[0], AParts.Time[1])
        || !reader.Take("><FILE>"))
        return false;
    const qsizetype start = reader.Pos();
    const auto tail = static_cast<qsizetype>(Tail.size());
    if (ASize - start < tail)
        return false;
    TReader<TChar> end(AText + ASize - tail, tail);
    if (!end.Take(Tail))
        return false;
    // A "<" inside the text (markup, a section) is no Base64: the decoder refuses it, and the
    // reply goes to the parser.
    AParts.Data[0] = start;
    AParts.Data[1] = ASize - tail - start;
    return true;
}

} // namespace

namespace {

const char16_t* Chars(QStringView AText)
{
    return AText.utf16();
}

const char* Chars(QByteArrayView ABytes)
{
    return ABytes.data();
}

template <typename TView>
bool ReadPlain(TView AReply, TChunkReplyParts<TView>& AView)
{
    TPlainParts parts;
    if (!FindPlainParts(Chars(AReply), AReply.size(), parts))
        return false;
    AView.PartSize = AReply.sliced(parts.PartSize[0], parts.PartSize[1]);
    AView.Finished = AReply.sliced(parts.Finished[0], parts.Finished[1]);
    AView.Time = AReply.sliced(parts.Time[0], parts.Time[1]);
    AView.Data = AReply.sliced(parts.Data[0], parts.Data[1]);
    return true;
}

} // namespace

bool ReadPlainChunkReply(QStringView AReply, TChunkReplyView& AView)
{
    return ReadPlain(AReply, AView);
}

bool ReadPlainChunkReply(QByteArrayView AReply, TChunkReplyBytesView& AView)
{
    return ReadPlain(AReply, AView);
}

bool DecodePlainChunkReply(QByteArray& AReply, QString& APartSize, QString& AFinished, QString& ATime)
{
    TPlainParts parts;
    if (!FindPlainParts(AReply.constData(), AReply.size(), parts))
        return false;
    // The values are printable ASCII (the reader saw to it); the decoding overwrites them.
    APartSize = QString::fromLatin1(AReply.constData() + parts.PartSize[0], parts.PartSize[1]);
    AFinished = QString::fromLatin1(AReply.constData() + parts.Finished[0], parts.Finished[1]);
    ATime = QString::fromLatin1(AReply.constData() + parts.Time[0], parts.Time[1]);
    return DecodeBase64InPlace(AReply, parts.Data[0], parts.Data[1]);
}
