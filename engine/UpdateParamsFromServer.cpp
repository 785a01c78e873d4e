// The update parameters the application server hands out, and the connection to a separate
// update server that they may name.

#include "engine/UpdateEngine.h"

#include "common/Log.h"
#include "common/MemIniFile.h"
#include "common/XMLPr.h"
#include "common/XmlDom.h"
#include "params/UpdaterParams.h"
#include "platform/Convert.h"
#include "server/ExecXMLResult.h"
#include "server/NServer.h"
#include "server/NServerTask.h"

// Asks the server's CLIENTUPDATE task for "get_resource_description" and takes its reply apart.
// Each attribute that is present and not empty overwrites its parameter; a missing or empty one
// leaves the earlier value as it was.
void TUpdateEngine::LoadParamsFromServer()
{
    const QString reply =
        GetNServerTaskIntf(1, QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"))->ExecStr();
    const IXMLNode root = XMLPr::LoadRoot(ResultXML(reply));

    QString text;
    if (XMLPr::TryGetAttrText(root, QStringLiteral("client_resource_description"), text) && !text.isEmpty())
        UpdaterParams->ResData = DecodeLineBreakRefs(text, true);
    if (XMLPr::TryGetAttrText(root, QStringLiteral("client_update_type_default"), text) && !text.isEmpty()) {
        // isTakedServer is set only when the server gave a default update type.
        UpdaterParams->SetServerUpdateKind(StrToInt(text));
        UpdaterParams->isTakedServer = true;
    }
    if (XMLPr::TryGetAttrText(root, QStringLiteral("client_share_folder"), text) && !text.isEmpty())
        UpdaterParams->SetPath(text);
    if (XMLPr::TryGetAttrText(root, QStringLiteral("client_pathes_list"), text) && !text.isEmpty())
        UpdaterParams->SetExPathes(text);
    if (XMLPr::TryGetAttrText(root, QStringLiteral("update_server_ini"), text) && !text.isEmpty())
        UpdaterParams->ConnectionIni = text;

    // The child holds a second XML document, parsed on its own. Its "ini" is read after the
    // "update_server_ini" attribute, so it wins when both are given.
    QString params;
    if (XMLPr::TryGetChildValueStr(root, QStringLiteral("client_updater_params"), params) && !params.isEmpty()) {
        const IXMLNode paramsRoot = XMLPr::LoadRoot(params);
        QString ini;
        if (XMLPr::TryGetChildValueStr(paramsRoot, QStringLiteral("ini"), ini) && !ini.isEmpty())
            UpdaterParams->ConnectionIni = ini;
    }
}

// Returns false, with Server untouched, when no connection ini is known. Otherwise it leaves
// Server holding a connection that is set up from that ini and opened.
bool TUpdateEngine::GetUpdateServerConnection(std::unique_ptr<TNServer>& Server)
{
    if (UpdaterParams->ConnectionIni.isEmpty())
        return false;
    WriteLog(QStringLiteral("Switching to update server.."));
    Server = std::make_unique<TNServer>();
    try {
        {
            const TMemIniFile ini = UpdaterParams->CreateConnectionIniFile();
            Server->Init(&ini);
        }
        WriteLog(QStringLiteral("Open connection..."));
        Server->OpenNoBody();
    } catch (...) {
        Server.reset();
        throw;
    }
    return true;
}
