/*
 * Owns a descriptor, with -1 meaning none is held. The destructor and move assignment close the
 * held descriptor, Release hands it off without closing, and WriteAll loops until every byte is
 * written.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

TFileDescriptor::~TFileDescriptor()
{
    if (FFd >= 0)
        ::close(FFd);
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& AOther) noexcept
{
    // Without this guard, a self-move would close the descriptor and then take the -1 that Release
    // leaves.
    if (this != &AOther) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = AOther.Release();
    }
    return *this;
}

int TFileDescriptor::Release()
{
    int fd = FFd;
    FFd = -1;
    return fd;
}

int TFileDescriptor::Close()
{
    int rc = ::close(FFd);
    FFd = -1;
    return rc;
}

bool WriteAll(int AFd, const char* AData, size_t ASize)
{
    while (ASize > 0) {
        // A short write advances past the bytes written and tries again with the rest.
        ssize_t n = ::write(AFd, AData, ASize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        AData += n;
        ASize -= static_cast<size_t>(n);
    }
    return true;
}
