#pragma once
// The reply to "get_file" read straight from its text when it has the one plain form the
// server writes:
//   <CLIENTUPDATE part_size="…" finished="…" time="…"><FILE>Base64</FILE></CLIENTUPDATE>
// Every chunk of a download is such a reply, and building a document for each (a UTF-8 copy
// of the text, then the parse) cost as much as all the rest of the client's work on it. Any
// other form (another order, blanks, entities, a declaration, warnings) is left to the XML
// parser, so the outcome never depends on which reader took the reply.

#include <QStringView>

struct TChunkReplyView {
    QStringView PartSize;
    QStringView Finished;
    QStringView Time;
    // The element's text, not yet checked to be Base64.
    QStringView Data;
};

// True when AReply has the plain form; the views then point into AReply.
bool ReadPlainChunkReply(QStringView AReply, TChunkReplyView& AView);
