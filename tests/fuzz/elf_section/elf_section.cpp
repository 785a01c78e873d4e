// The ELF reader behind the version block and the plugin description: any file is read as a
// section, refused with a reason, or found without the section; never loaded, never run.

#include "../FuzzInput.h"

#include "common/FileVersionInfo.h"
#include "platform/ElfSection.h"
#include "platform/Exceptions.h"
#include "platform/TypeLibrary.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file for the whole run, rewritten for each input.
int InputFile()
{
    static const int fd = memfd_create("elf_section_fuzz", 0);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const int fd = InputFile();
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, AData, ASize, 0) == static_cast<ssize_t>(ASize));
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    QByteArray contents;
    QString reason;
    const TElfSectionResult result = ReadElfSection(path, VersionSectionName, contents, &reason, 4096);
    // A reason for every refusal, none for a section read; never more than asked for.
    FUZZ_CHECK((result == TElfSectionResult::esOk) == reason.isEmpty());
    FUZZ_CHECK(contents.size() <= 4096);

    TFileVersionInfo info;
    info.Init(path);
    info.GetVersion(true);
    info.GetValue(QStringLiteral("ProductName"));
    try {
        const TTypeLibrary library = LoadTypeLibrary(path);
        for (int i = 0; i < library.GetTypeInfoCount(); ++i)
            library.GetDocumentation(i);
    } catch (const Exception&) {
    }
    return 0;
}
