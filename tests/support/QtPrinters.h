/*
 * GoogleTest picks these PrintTo overloads by argument type for QString, QByteArray and
 * QStringList values in failure output.
 */
#pragma once
// Lets GoogleTest print Qt values in failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& AValue, std::ostream* AOut)
{
    *AOut << '"' << AValue.toStdString() << '"';
}

// The full size is printed but only the first 200 bytes, so large bodies stay readable.
inline void PrintTo(const QByteArray& AValue, std::ostream* AOut)
{
    *AOut << "QByteArray(" << AValue.size() << ": \"" << AValue.left(200).toStdString() << "\")";
}

inline void PrintTo(const QStringList& AValue, std::ostream* AOut)
{
    *AOut << '[';
    for (qsizetype i = 0; i < AValue.size(); ++i)
        *AOut << (i ? ", " : "") << '"' << AValue[i].toStdString() << '"';
    *AOut << ']';
}
