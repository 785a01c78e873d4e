#pragma once
// An owned POSIX file descriptor, closed on every way out of a scope, and a write loop that
// survives short writes and interrupted calls.

#include <cstddef>

class TFileDescriptor {
public:
    explicit TFileDescriptor(int AFd) : FFd(AFd) {}
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor(TFileDescriptor&& AOther) noexcept : FFd(AOther.Release()) {}
    // Closes the descriptor held so far.
    TFileDescriptor& operator=(TFileDescriptor&& AOther) noexcept;

    int Get() const { return FFd; }
    // Hands the descriptor to the caller, who closes it.
    int Release();
    // Closing reports the late write errors some file systems keep until then.
    int Close();

private:
    int FFd;
};

// Writes every byte; false on the first error other than EINTR (errno tells which).
bool WriteAll(int AFd, const char* AData, size_t ASize);
