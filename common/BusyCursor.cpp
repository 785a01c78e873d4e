/*
 * Runs the installed show action when constructed and the restore action when destroyed, so a
 * scope holding a TBusyCursor brackets its work. Empty actions are skipped.
 */
#include "common/BusyCursor.h"

namespace {

std::function<void()>& ShowHandler()
{
    static std::function<void()> handler;
    return handler;
}

std::function<void()>& RestoreHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

TBusyCursor::TBusyCursor()
{
    if (ShowHandler())
        ShowHandler()();
}

TBusyCursor::~TBusyCursor()
{
    if (RestoreHandler())
        RestoreHandler()();
}

void TBusyCursor::SetHandlers(std::function<void()> AShow, std::function<void()> ARestore)
{
    ShowHandler() = std::move(AShow);
    RestoreHandler() = std::move(ARestore);
}
