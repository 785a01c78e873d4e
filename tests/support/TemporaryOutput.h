#pragma once
// An anonymous temporary file that a console front-end writes to in place of standard error,
// and the text written to it so far. Closed with the object.

#include <QString>

#include <cstdio>

class TemporaryOutput {
public:
    TemporaryOutput();
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // Null when no temporary file could be made.
    std::FILE* File() const { return FFile; }
    // Everything written so far, decoded as the writers encode (the locale's codeset); later
    // writes go on at the end.
    QString Text() const;

private:
    std::FILE* FFile;
};
