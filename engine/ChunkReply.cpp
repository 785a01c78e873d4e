#include "engine/ChunkReply.h"

#include <QLatin1StringView>

namespace {

class TReader {
public:
    explicit TReader(QStringView AText) : FText(AText) {}

    bool Take(QLatin1StringView ALiteral)
    {
        if (!FText.sliced(FPos).startsWith(ALiteral))
            return false;
        FPos += ALiteral.size();
        return true;
    }

    // An attribute's value up to its closing quote: printable ASCII only, and nothing an XML
    // parser would turn into something else (references, line breaks, tabs).
    bool Value(QStringView& AValue)
    {
        const qsizetype start = FPos;
        for (; FPos < FText.size(); ++FPos) {
            const char16_t c = FText[FPos].unicode();
            if (c == u'"') {
                AValue = FText.sliced(start, FPos - start);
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
    QStringView FText;
    qsizetype FPos = 0;
};

} // namespace

bool ReadPlainChunkReply(QStringView AReply, TChunkReplyView& AView)
{
    static const QLatin1StringView Tail("</FILE></CLIENTUPDATE>");
    TReader reader(AReply);
    if (!reader.Take(QLatin1StringView("<CLIENTUPDATE part_size=\"")) || !reader.Value(AView.PartSize)
        || !reader.Take(QLatin1StringView(" finished=\"")) || !reader.Value(AView.Finished)
        || !reader.Take(QLatin1StringView(" time=\"")) || !reader.Value(AView.Time)
        || !reader.Take(QLatin1StringView("><FILE>")))
        return false;
    const qsizetype start = reader.Pos();
    if (AReply.size() - start < Tail.size() || !AReply.endsWith(Tail))
        return false;
    // A "<" inside the text (markup, a section) is no Base64: the decoder refuses it, and the
    // reply goes to the parser.
    AView.Data = AReply.sliced(start, AReply.size() - Tail.size() - start);
    return true;
}
