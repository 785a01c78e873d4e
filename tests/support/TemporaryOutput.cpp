/*
 * Holds a std::tmpfile stream that the destructor closes; Text rereads it from the start.
 */
#include "support/TemporaryOutput.h"

#include <QByteArray>

TemporaryOutput::TemporaryOutput() : FFile(std::tmpfile()) {}

TemporaryOutput::~TemporaryOutput()
{
    if (FFile)
        std::fclose(FFile);
}

QString TemporaryOutput::Text() const
{
    if (!FFile)
        return QString();
    std::fflush(FFile);
    std::rewind(FFile);
    QByteArray text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, FFile))
        text.append(buffer, static_cast<qsizetype>(n));
    // Returns to the end, so later writes append rather than overwrite what was read.
    std::fseek(FFile, 0, SEEK_END);
    return QString::fromLocal8Bit(text);
}
