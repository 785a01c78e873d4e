// The download's chunk replies read without the XML parser: the reader of the bytes and the
// reader of the text accept the same replies with the same parts, the in-place decoding gives
// what the decoder gives elsewhere, and every form of the Base64 decoder agrees on any input.

#include "../FuzzInput.h"

#include "common/Base64Decode.h"
#include "engine/ChunkReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes = FuzzBytes(AData, ASize);

    QByteArray decoded;
    const bool ok = DecodeBase64(bytes.constData(), static_cast<size_t>(bytes.size()), decoded);
    QByteArray inPlace = bytes;
    FUZZ_CHECK(DecodeBase64InPlace(inPlace, 0, inPlace.size()) == ok);
    FUZZ_CHECK(!ok || inPlace == decoded);
    QByteArray wide;
    FUZZ_CHECK(DecodeBase64(QString::fromLatin1(bytes), wide) == ok);
    FUZZ_CHECK(!ok || wide == decoded);

    TChunkReplyBytesView view;
    const bool plain = ReadPlainChunkReply(bytes, view);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes) {
        TChunkReplyView textView;
        FUZZ_CHECK(ReadPlainChunkReply(text, textView) == plain);
        FUZZ_CHECK(!plain || (textView.PartSize.toUtf8() == view.PartSize.toByteArray() &&
                              textView.Finished.toUtf8() == view.Finished.toByteArray() &&
                              textView.Time.toUtf8() == view.Time.toByteArray() &&
                              textView.Data.toUtf8() == view.Data.toByteArray()));
    }

    QByteArray reply = bytes;
    QString partSize, finished, time;
    const bool taken = DecodePlainChunkReply(reply, partSize, finished, time);
    QByteArray data;
    const bool expected = plain && DecodeBase64(view.Data.data(), static_cast<size_t>(view.Data.size()), data);
    FUZZ_CHECK(taken == expected);
    if (taken) {
        FUZZ_CHECK(reply == data);
        FUZZ_CHECK(partSize.toLatin1() == view.PartSize.toByteArray());
        FUZZ_CHECK(finished.toLatin1() == view.Finished.toByteArray());
        FUZZ_CHECK(time.toLatin1() == view.Time.toByteArray());
    } else if (!plain) {
        FUZZ_CHECK(reply == bytes);
    }
    return 0;
}
