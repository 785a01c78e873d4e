/*
 * Produces the default resource list as one XML string with three resources: the connection ini
 * files, matched by a mask and optional; the updater program; and the client group. The updater
 * and the client group are both required, and the client program's name is filled in.
 */
#include "common/BuiltInResourceList.h"

QString BuiltInResourceList(const QString& AClientExeName)
{
    // The only placeholder is %1, so arg fills the client entry alone. A name such as client.exe
    // is listed as CLIENT.EXE, matching the upper-case masks beside it.
    return QStringLiteral("<RESOURCELIST CAPTION=\"Список ресурсов\">"
                          "  <RESOURCE>"
                          "    <RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
                          "      <ITEM>"
                          "        <ITEM PATH=\"*.INI\"/>"
                          "      </ITEM>"
                          "    </RESOURCE>"
                          "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
                          "      <ITEM>"
                          "        <ITEM PATH=\"UPDATER.EXE\"/>"
                          "      </ITEM>"
                          "    </RESOURCE>"
                          "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
                          "      <ITEM>"
                          "        <ITEM PATH=\"%1\"/>"
                          "        <ITEM PATH=\"*.OCX\"/>"
                          "        <ITEM PATH=\"KILLCACHE.BAT\"/>"
                          "        <ITEM PATH=\"*.BPL\"/>"
                          "      </ITEM>"
                          "    </RESOURCE>"
                          "  </RESOURCE>"
                          "</RESOURCELIST>")
        .arg(AClientExeName.toUpper());
}
