#pragma once
// The text of a "compare_files" request: every local file of the required resources (name,
// size, time, CRC-32) and the resources' names. Written straight out, character for character
// the markup the XML layer writes for the same element tree: a folder of twenty thousand files
// is not first built as twenty thousand elements only to be written out again.

#include <QString>
#include <QStringList>

class TFilesList;

// AFiles may be null (no local file matched); every file's sum is taken from its description.
QString CompareRequestText(const TFilesList* AFiles, const QStringList& AResNames);
