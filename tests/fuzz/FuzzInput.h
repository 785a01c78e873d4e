#pragma once
// Helpers shared by the fuzz targets: the input as text, split into parts, and the check that
// stops the run when a property of a parser does not hold.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline QByteArray FuzzBytes(const uint8_t* AData, size_t ASize)
{
    return QByteArray(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
}

inline QString FuzzText(const uint8_t* AData, size_t ASize)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
}

// The input cut at a separator byte into at least AMinParts parts (missing ones empty).
inline QList<QByteArray> FuzzParts(const uint8_t* AData, size_t ASize, char ASeparator, int AMinParts)
{
    QList<QByteArray> parts = FuzzBytes(AData, ASize).split(ASeparator);
    while (parts.size() < AMinParts)
        parts.append(QByteArray());
    return parts;
}

// A broken property is a finding like a crash: report it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
