#pragma once
// File-system wildcard patterns as the program's resource masks use them: "*" stands for any
// run of characters, "?" for one character, and letters match without regard to case. As in
// the folder search the masks were written for, "*.*" matches every name, dot or not.

#include <QString>

class TWildcard {
public:
    // Raises EOSError (EINVAL) for a pattern the file system would refuse: an empty one, or one
    // holding a path separator or a character forbidden in a search pattern.
    explicit TWildcard(const QString& APattern);

    bool Matches(const QString& AName) const;
    const QString& Pattern() const { return FPattern; }

    static bool IsValidPattern(const QString& APattern);
    // The error a refused pattern raises, so callers can check masks before using them.
    [[noreturn]] static void RaiseInvalidPattern(const QString& APattern);

private:
    QString FPattern;
    QString FFolded;
    bool FMatchAll;
};
