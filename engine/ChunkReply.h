#pragma once
// The reply to "get_file" read straight from its text when it has the one plain form the
// server writes:
//   <CLIENTUPDATE part_size="…" finished="…" time="…"><FILE>Base64</FILE></CLIENTUPDATE>
// Every chunk of a download is such a reply, and building a document for each (a UTF-8 copy
// of the text, then the parse) cost as much as all the rest of the client's work on it. Any
// other form (another order, blanks, entities, a declaration, warnings) is left to the XML
// parser, so the outcome never depends on which reader took the reply.
//
// The reply is read from its text as Qt holds it, or from the UTF-8 bytes the server sent; the
// two readers accept exactly the same replies (the plain form is ASCII throughout, and a byte
// beyond ASCII is refused as a character beyond it is).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The attributes and the element's text (not yet checked to be Base64), as views into the
// reply's text or bytes.
template <typename TView>
struct TChunkReplyParts {
    TView PartSize;
    TView Finished;
    TView Time;
    TView Data;
};
using TChunkReplyView = TChunkReplyParts<QStringView>;
using TChunkReplyBytesView = TChunkReplyParts<QByteArrayView>;

// True when AReply has the plain form; the views then point into AReply.
bool ReadPlainChunkReply(QStringView AReply, TChunkReplyView& AView);
bool ReadPlainChunkReply(QByteArrayView AReply, TChunkReplyBytesView& AView);

// A reply of the plain form whose text is Base64 becomes its data: the text is decoded into the
// reply's own buffer, in one pass and without another one, and the attributes are copied out
// first. False when the reply is not of that form or its text is not Base64; AReply is then
// left as it was only in the first case, so a caller that asks again must not read it.
bool DecodePlainChunkReply(QByteArray& AReply, QString& APartSize, QString& AFinished, QString& ATime);
