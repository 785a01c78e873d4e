/*
 * Keeps a table of transport factories by upper-cased mode behind one mutex. Registration stores
 * or replaces an entry. Creation looks up the mode, falls back to the empty-mode default, and then
 * builds the transport outside the lock.
 */
#include "server/ServerTransport.h"

#include "platform/Exceptions.h"

#include <QHash>

#include <mutex>

namespace {

struct TRegistry {
    std::mutex Lock;
    QHash<QString, TServerTransportFactory> Factories;
};

// A function-local static, so the table exists on first use whichever static initialiser registers
// a transport first.
TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

} // namespace

void RegisterServerTransport(const QString& AMode, TServerTransportFactory AFactory)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Factories.insert(AMode.toUpper(), std::move(AFactory));
}

INServerConnectionPtr CreateServerTransport(const QString& AMode, const TMemIniFile* AIniFile)
{
    TServerTransportFactory factory;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.Lock);
        // Upper-casing here as in registration lets "http" find a factory registered as "HTTP".
        factory = registry.Factories.value(AMode.toUpper());
        if (!factory)
            factory = registry.Factories.value(QString());
    }
    if (!factory)
        throw Exception(QStringLiteral("No server transport is registered for the connection mode \"%1\"").arg(AMode));
    // Outside the lock: a transport's constructor may take its time or raise.
    return factory(AIniFile);
}
