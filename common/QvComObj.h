#pragma once
// Registration-free creation of component objects: plugins beside the program are read through
// their type libraries, and their classes created through the plugin's own class factory.
// There is no system-wide class registry. Main thread only (the dictionaries take no lock).

#include "platform/ComBase.h"
#include "platform/ComGuid.h"
#include "platform/ComPtr.h"
#include "platform/TypeLibrary.h"

#include <QHash>
#include <QString>

// Upper-cased "Library.Class" -> class ID; entries are added or replaced, never removed.
QHash<QString, TGUID>& ClassIDsByName();
// Class ID -> path of the plugin that makes it.
QHash<TGUID, QString>& LibrariesByClassID();

// Records every component class of the plugin's type library under "Library.Class". Raises the
// type library's error (nothing of that file is recorded then).
void RegisterLibraryClasses(const QString& ALibraryPath);

// The class ID of "Library.Class" (any case); EOleSysError "Класс <name> не зарегистрирован."
// RegisterLibraryClasses for every entry that matches AFolder + AMask ("*.ocx"; letter case
// does not matter), in the order the file system lists them, each by the path of the folder it
// was found in. Stops at the first file that fails.
void RegisterLibrariesInFolder(const QString& AFolder, const QString& AMask);

TGUID FindClassID(const QString& AName);

// The plugin recorded for AClassID; false (and an empty path) when there is none.
bool FindClassLibrary(const TGUID& AClassID, QString& ALibraryPath);

TComPtr<IUnknown> CreateComObjectByName(const QString& AName);
TComPtr<IUnknown> CreateComObjectByClassID(const TGUID& AClassID);

// Loads the plugin (once; it stays loaded) and asks its class factory for a new object. Every
// failure keeps its class and gets the message "Ошибка при создании COM-объекта:" with the
// plugin's path and the class ID added.
TComPtr<IUnknown> CreateComObjectFromLibrary(const TGUID& AClassID, const QString& ALibraryPath);
