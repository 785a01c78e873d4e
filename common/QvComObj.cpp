/*
 * Keeps two process-wide dictionaries, class name to class ID and class ID to plugin path, filled
 * by the registration routines. Creation looks a name up in the first, finds its plugin in the
 * second, then asks that plugin's DllGetClassObject for a class factory and the factory for an
 * object. Registration therefore has to run before any lookup. Every creation failure is rethrown
 * as the same exception, with the plugin and class added to its message.
 */
#include "common/QvComObj.h"

#include "common/FileUtils.h"
#include "platform/ComErrors.h"
#include "platform/Module.h"

#include <QDir>

QHash<QString, TGUID>& ClassIDsByName()
{
    static QHash<QString, TGUID> dictionary;
    return dictionary;
}

QHash<TGUID, QString>& LibrariesByClassID()
{
    static QHash<TGUID, QString> dictionary;
    return dictionary;
}

void RegisterLibraryClasses(const QString& ALibraryPath)
{
    TTypeLibrary library = LoadTypeLibrary(ALibraryPath);
    // Index -1 asks for the library's own name, which prefixes each class name.
    QString libraryName = library.GetDocumentation(-1);
    for (int i = 0; i < library.GetTypeInfoCount(); ++i) {
        const TTypeInfo& info = library.GetTypeInfo(i);
        if (info.Kind != TTypeKind::tkCoClass)
            continue;
        // Upper-casing the key is what makes lookup by name case-insensitive. A second plugin
        // registering the same name or class ID overwrites the earlier entry.
        ClassIDsByName().insert((libraryName + QLatin1Char('.') + info.Name).toUpper(), info.Guid);
        LibrariesByClassID().insert(info.Guid, ALibraryPath);
    }
}

void RegisterLibrariesInFolder(const QString& AFolder, const QString& AMask)
{
    const QString pattern = WithTrailingBackslash(NormalizePath(AFolder)) + NormalizePath(AMask);
    // A mask may reach into a sub-folder ("lib/*.ocx"): entries are named by the folder they
    // were found in.
    const qsizetype slash = pattern.lastIndexOf(QLatin1Char('/'));
    // A pattern with a slash splits after its last slash, for example "…/lib/" and "*.ocx". The
    // folder part keeps its slash, so folder + name is a full path.
    const QString folder = slash < 0 ? QString() : pattern.left(slash + 1);
    const QString nameMask = pattern.mid(slash + 1);
    // Without any slash the current directory is listed, and the bare names are passed on as
    // paths.
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QStringList names = dir.entryList({nameMask}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                            | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names)
        RegisterLibraryClasses(folder + name);
}

TGUID FindClassID(const QString& AName)
{
    auto found = ClassIDsByName().constFind(AName.toUpper());
    if (found == ClassIDsByName().constEnd())
        throw EOleSysError(QStringLiteral("Класс ") + AName + QStringLiteral(" не зарегистрирован."),
                           REGDB_E_CLASSNOTREG);
    return *found;
}

bool FindClassLibrary(const TGUID& AClassID, QString& ALibraryPath)
{
    // value() yields an empty string for an unknown ID, which gives the empty path the false
    // answer promises.
    ALibraryPath = LibrariesByClassID().value(AClassID);
    return LibrariesByClassID().contains(AClassID);
}

TComPtr<IUnknown> CreateComObjectByName(const QString& AName)
{
    return CreateComObjectByClassID(FindClassID(AName));
}

TComPtr<IUnknown> CreateComObjectByClassID(const TGUID& AClassID)
{
    QString libraryPath;
    if (FindClassLibrary(AClassID, libraryPath))
        return CreateComObjectFromLibrary(AClassID, libraryPath);
    // Classes are known only through the plugins registered above; there is no system-wide
    // registry to fall back on.
    throw EOleSysError(QStringLiteral("Класс ") + GUIDToString(AClassID) + QStringLiteral(" не зарегистрирован."),
                       REGDB_E_CLASSNOTREG);
}

TComPtr<IUnknown> CreateComObjectFromLibrary(const TGUID& AClassID, const QString& ALibraryPath)
{
    try {
        void* module = LoadModule(ALibraryPath);
        auto getClassObject = reinterpret_cast<TDllGetClassObject>(GetModuleSymbol(module, "DllGetClassObject"));

        TComPtr<IClassFactory> factory;
        HRESULT result = getClassObject(&AClassID, &IClassFactory::IID, factory.ReceiveVoid());
        // A call that reports success but returns no factory still fails, reported with E_POINTER
        // since there is no failure code to pass on.
        if (Failed(result) || !factory) {
            // Resetting drops whatever the failed call may have written before the exception
            // leaves.
            factory.Reset();
            throw EOleSysError(
                QStringLiteral("Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован"),
                Failed(result) ? result : E_POINTER);
        }

        TComPtr<IUnknown> object;
        result = factory->CreateInstance(nullptr, IUnknown::IID, object.ReceiveVoid());
        if (Failed(result)) {
            object.Reset();
            throw EOleSysError(QString(), result);
        }
        // Success without an object is reported as E_POINTER, the same way as a missing factory.
        if (!object)
            throw EOleSysError(QString(), E_POINTER);
        return object;
    } catch (Exception& e) {
        // The same exception, so its class (and code) stay; only the message grows.
        e.SetMessage(QStringLiteral("Ошибка при создании COM-объекта:\r\r") + e.Message()
                     + QStringLiteral("\r\rБиблиотека: ") + ALibraryPath + QStringLiteral("\rКласс: ")
                     + GUIDToString(AClassID));
        // A bare throw rethrows the caught object itself, so handlers still see the original
        // exception class and code with the longer message.
        throw;
    }
}
