#pragma once
// A plugin's type library as the program reads it (platform/TypeLibraryDecl.h declares it).

#include "platform/ComBase.h"

#include <QList>
#include <QString>

enum class TTypeKind { tkCoClass, tkInterface, tkOther };

struct TTypeInfo {
    TTypeKind Kind = TTypeKind::tkOther;
    QString Name;
    TGUID Guid{};
};

class TTypeLibrary {
public:
    // The library's own name for AIndex -1, a type's name otherwise.
    QString GetDocumentation(int AIndex) const;
    int GetTypeInfoCount() const { return int(FTypes.size()); }
    const TTypeInfo& GetTypeInfo(int AIndex) const { return FTypes.at(AIndex); }

    // Reads the declaration text; raises EOleSysError TYPE_E_CANTLOADLIBRARY naming AFileName
    // when it is not a sound declaration (nothing of a broken declaration is returned).
    static TTypeLibrary Parse(const QByteArray& AText, const QString& AFileName);

private:
    QString FName;
    QList<TTypeInfo> FTypes;
};

// Reads the type library of a file without loading it. A file that cannot be read, is not an
// ELF file or carries no type library raises EOleSysError TYPE_E_CANTLOADLIBRARY, whose
// message names the file and the reason.
TTypeLibrary LoadTypeLibrary(const QString& AFileName);
