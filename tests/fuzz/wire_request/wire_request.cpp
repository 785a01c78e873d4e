// The reference server's request decoding: the input is the content type, the "method" and
// "sessionid" headers and the body, separated by line feeds (the body takes the rest). Form,
// binary and compressed bodies decode or raise EServerFault; never more than the size limit.

#include "../FuzzInput.h"

#include "tools/appserver/ServerFault.h"
#include "tools/appserver/WireRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes = FuzzBytes(AData, ASize);
    QList<QByteArray> head;
    qsizetype at = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) {
            head.append(bytes.mid(at));
            at = bytes.size();
        } else {
            head.append(bytes.mid(at, end - at));
            at = end + 1;
        }
    }
    const std::string body = bytes.mid(at).toStdString();
    try {
        const TWireRequest request =
            DecodeWireRequest(head[0].toStdString(), head[1].toStdString(), head[2].toStdString(), body);
        for (const auto& field : request.Fields)
            FUZZ_CHECK(field.second.size() <= MaxRequestText);
        if (!request.Binary) {
            // A decoded form value encodes and decodes back to itself.
            for (const auto& field : request.Fields)
                FUZZ_CHECK(PercentDecode(PercentEncode(field.second)) == field.second);
        }
    } catch (const EServerFault&) {
    }
    return 0;
}
