/*
 * Loads shared libraries with dlopen and looks up their symbols with dlsym, turning each failure
 * into EOSError with the loader's text, or the system message for the code when the loader gives
 * none.
 */
#include "platform/Module.h"

#include "platform/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <dlfcn.h>

namespace {

[[noreturn]] void RaiseLoaderError(int ACode)
{
    const char* text = dlerror();
    throw EOSError(ACode, QStringLiteral("System Error.  Code: %1.\n%2")
                              .arg(ACode)
                              .arg(text ? QString::fromLocal8Bit(text) : SysErrorMessage(ACode)));
}

} // namespace

void* LoadModule(const QString& AFileName)
{
    // A name without "/" would send dlopen searching the library path: always give a path.
    QString path = AFileName.contains(QLatin1Char('/')) ? AFileName : QStringLiteral("./") + AFileName;
    // Clears any earlier loader error and errno, so what is read after a failure belongs to this
    // call.
    dlerror();
    errno = 0;
    void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        int code = errno;
        // dlopen need not set errno; ELIBBAD then stands as the code.
        RaiseLoaderError(code != 0 ? code : ELIBBAD);
    }
    return module;
}

void* GetModuleSymbol(void* AModule, const char* ASymbol)
{
    dlerror();
    void* symbol = dlsym(AModule, ASymbol);
    if (!symbol)
        RaiseLoaderError(ENOENT);
    return symbol;
}
