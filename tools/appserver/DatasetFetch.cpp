/*
 * Serves the DATASETFETCH object. It refuses when no providers were given or when the action is
 * not "fetch"; otherwise it decodes the request XML and lets TDataProviders append one chunk.
 */
#include "tools/appserver/DatasetFetch.h"

#include "tools/appserver/DataProviders.h"
#include "tools/appserver/FetchRequest.h"
#include "tools/appserver/ServerFault.h"

void TDatasetFetch::Handle(const pugi::xml_node& ARequest, const QString& AAction, const TTaskCall&, std::string& AOut)
{
    if (FProviders == nullptr)
        throw EServerFault(ServerCode::NotServed, QStringLiteral("Сервер не публикует наборы данных"));
    if (AAction != QLatin1String("fetch"))
        throw EServerFault(ServerCode::BadRequest,
            QStringLiteral("Неизвестное действие \"%1\" объекта DATASETFETCH").arg(AAction));
    FProviders->Fetch(DecodeFetchRequest(ARequest), AOut);
}
