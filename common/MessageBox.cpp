#include "common/MessageBox.h"

#include "common/AppGlobals.h"
#include "common/ConsoleMessageBox.h"

#include <mutex>

namespace {

std::mutex GFrontEndMutex;
std::shared_ptr<IMessageBoxFrontEnd> GFrontEnd;

} // namespace

std::shared_ptr<IMessageBoxFrontEnd> SetMessageBoxFrontEnd(std::shared_ptr<IMessageBoxFrontEnd> AFrontEnd)
{
    std::lock_guard<std::mutex> lock(GFrontEndMutex);
    std::swap(GFrontEnd, AFrontEnd);
    return AFrontEnd;
}

std::shared_ptr<IMessageBoxFrontEnd> MessageBoxFrontEnd()
{
    std::lock_guard<std::mutex> lock(GFrontEndMutex);
    if (!GFrontEnd)
        GFrontEnd = std::make_shared<TConsoleMessageBox>();
    return GFrontEnd;
}

int ShowMessageBox(const QString& AText, int AFlags)
{
    // The front-end is taken out of the lock: a box may stay open for a long time.
    return MessageBoxFrontEnd()->Show(ApplicationTitle(), AText, AFlags);
}
