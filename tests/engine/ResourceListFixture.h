#pragma once
// The parameter set the engine tests use (it never touches the settings store), the resource
// list replaced for one test, and a list like the built-in one with one
// more mask in the client resource.

#include "params/UpdaterParams.h"

#include <QString>

inline QString BuiltInResourceListWith(const QString& AExtraItem)
{
    return QStringLiteral(
               "<RESOURCELIST CAPTION=\"Список ресурсов\"><RESOURCE>"
               "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
               "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"UPDATER.EXE\"/></ITEM></RESOURCE>"
               "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\"><ITEM>"
               "<ITEM PATH=\"MAINCONTROLLER.EXE\"/><ITEM PATH=\"*.OCX\"/><ITEM PATH=\"KILLCACHE.BAT\"/><ITEM PATH=\"*.BPL\"/>%1"
               "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>")
        .arg(AExtraItem);
}

// The engines read the process's parameter set; the tests use one that never touches the store.
inline void EnsureUpdaterParams()
{
    if (!UpdaterParams)
        UpdaterParams = std::make_unique<TUpdaterParams>();
}

inline QString& SavedResourceList()
{
    static QString saved;
    return saved;
}

inline void SetResourceList(const QString& AXml)
{
    SavedResourceList() = UpdaterParams->ResData;
    UpdaterParams->ResData = AXml;
}

inline void RestoreResourceList()
{
    UpdaterParams->ResData = SavedResourceList();
}
