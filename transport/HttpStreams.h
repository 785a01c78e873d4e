#pragma once
// Body helpers of the request layer.

#include <QString>

class QIODevice;

// The whole stream from its start as text: a byte-order mark (UTF-8, UTF-16 LE/BE) picks the
// encoding and is dropped; without one the bytes are in the locale's code page.
QString StreamToString(QIODevice& AStream);

// Creates (or replaces) the file and copies the whole stream into it from its start.
// Raises EFCreateError when the file cannot be created, EOSError when writing fails.
void SaveStreamToFile(QIODevice& AStream, const QString& AFileName);
