/*
 * Builds the whole application server from TServerOptions. TParts owns every component and hands
 * each one references to the components it needs. The constructor then adds users and fault rules
 * and registers the object handlers with the task runner under their names. Bind starts the HTTP
 * listener and, when enabled, the CORBA endpoint. Run and Stop act on the HTTP listener only, and
 * StopCorba stops the CORBA endpoint.
 */
#include "tools/appserver/AppServer.h"

#include "platform/Exceptions.h"
#include "tools/appserver/CertificateLogin.h"
#include "tools/appserver/ClientUpdate.h"
#include "tools/appserver/DataProviders.h"
#include "tools/appserver/DatasetFetch.h"
#include "tools/appserver/CorbaListener.h"
#include "tools/appserver/Dispatcher.h"
#include "tools/appserver/FaultRules.h"
#include "tools/appserver/HttpListener.h"
#include "tools/appserver/JobStore.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/SessionProvider.h"
#include "tools/appserver/SessionStore.h"
#include "tools/appserver/TaskRunner.h"

#include <QFile>

namespace {

TResourceList LoadResources(const QString& AFileName)
{
    return TResourceList::Load(AFileName);
}

} // namespace

// Members are constructed in declaration order, not in the order of the initialiser list. Every
// constructor argument here names a member declared above it, so moving a field up past a member
// that uses it would pass in an unconstructed object. Destruction runs in reverse order, so the
// listeners go first.
struct TAppServer::TParts {
    explicit TParts(const TServerOptions& AOptions)
        : Sessions(std::chrono::hours(8), AOptions.AnonymousPerPeer)
        , Jobs(AOptions.Jobs)
        , Certificates(AOptions.CertAuthorityFile, AOptions.CertUsers)
        , Tree(AOptions.Root, LoadResources(AOptions.ResourcesFile))
        , Update(Tree, AOptions.Update)
        , Provider(Sessions, Certificates)
        , Datasets(AOptions.DatasetsFile.isEmpty() ? nullptr : std::make_unique<TDataProviders>(AOptions.DatasetsFile))
        , Fetch(Datasets.get())
        , Public(Certificates)
        , Runner(Sessions, Faults)
        , Dispatcher(Runner, Jobs, Sessions, Faults)
        , Listener(Dispatcher, Faults, AOptions.Http)
        , Corba(Dispatcher, Faults, Sessions)
    {
    }

    TSessionStore Sessions;
    TJobStore Jobs;
    // Faults is default-constructed and passed to Runner, Dispatcher and both listeners while it
    // is still empty. Its rules are loaded later, in the TAppServer constructor.
    TFaultRules Faults;
    TCertificateLogin Certificates;
    TPublishedTree Tree;
    TClientUpdate Update;
    TSessionProvider Provider;
    std::unique_ptr<TDataProviders> Datasets;
    TDatasetFetch Fetch;
    TPublicObject Public;
    TTaskRunner Runner;
    TDispatcher Dispatcher;
    THttpListener Listener;
    TCorbaListener Corba;
};

TAppServer::TAppServer(const TServerOptions& AOptions)
    : FOptions(AOptions)
    , FParts(std::make_unique<TParts>(AOptions))
{
    // In anonymous mode, a "nobody" account is added before the configured users.
    if (AOptions.Anonymous)
        FParts->Sessions.AddUser(QStringLiteral("nobody"), PasswordForm(QString()));
    for (const auto& [login, form] : AOptions.Users)
        FParts->Sessions.AddUser(login, form);
    // Rule files are loaded before the individual rules from the options. Per the header, a bad
    // rule raises EConvertError, which aborts construction.
    for (const QString& file : AOptions.RuleFiles)
        FParts->Faults.LoadFile(file);
    for (const QString& rule : AOptions.Faults)
        FParts->Faults.AddRule(rule);
    // These are the names under which the runner finds each handler. The handlers are TParts
    // members, so the pointers stay valid as long as the runner does.
    FParts->Runner.Register(QStringLiteral("SESSIONPROVIDER"), &FParts->Provider);
    FParts->Runner.Register(QStringLiteral("PUBLIC"), &FParts->Public);
    FParts->Runner.Register(QStringLiteral("CLIENTUPDATE"), &FParts->Update);
    FParts->Runner.Register(QStringLiteral("DATASETFETCH"), &FParts->Fetch);
    FParts->Dispatcher.SetDataProviders(FParts->Datasets.get());
}

// The destructor is defined here, where TParts is complete, because destroying a unique_ptr
// requires the complete type.
TAppServer::~TAppServer() = default;

int TAppServer::Bind()
{
    // The returned port is the HTTP listener's port. The CORBA port is kept in FCorbaPort, which
    // stays -1 unless CORBA is enabled.
    const int port = FParts->Listener.Bind(FOptions.Host, FOptions.Port);
    if (FOptions.Corba.Enabled())
        FCorbaPort = FParts->Corba.Start(FOptions.Corba);
    return port;
}

const TPublishedTree& TAppServer::Tree() const
{
    return FParts->Tree;
}

void TAppServer::Run()
{
    FParts->Listener.Run();
}

void TAppServer::Stop()
{
    FParts->Listener.Stop();
}

void TAppServer::StopCorba()
{
    FParts->Corba.Stop();
}
