#pragma once
// Helpers that make the file system refuse an operation for real, also when the tests run as
// root (who is normally above file permissions).

#include <QString>

#include <functional>

// Runs AWork on a thread bound by file permissions: when the process is root, that thread gives
// up the capabilities that bypass them (capabilities belong to threads on Linux, so the rest of
// the test keeps them). An exception of AWork is raised again in the caller.
void RunBoundByPermissions(const std::function<void()>& AWork);

// Makes a file immutable for its lifetime: it cannot be renamed, deleted or written. Needs
// root; Active() tells whether it took effect.
class TImmutableFile {
public:
    explicit TImmutableFile(const QString& APath);
    ~TImmutableFile();
    TImmutableFile(const TImmutableFile&) = delete;
    TImmutableFile& operator=(const TImmutableFile&) = delete;
    bool Active() const { return FActive; }

private:
    QString FPath;
    bool FActive = false;
};

// Sets a file's mode (chmod) for its lifetime and puts the old one back afterwards.
class TFileMode {
public:
    TFileMode(const QString& APath, unsigned AMode);
    ~TFileMode();
    TFileMode(const TFileMode&) = delete;
    TFileMode& operator=(const TFileMode&) = delete;

private:
    QString FPath;
    unsigned FOldMode = 0;
};
