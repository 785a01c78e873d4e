/*
 * Creates progress windows through a replaceable factory. The factory is held in a lazily built
 * static, and installing an empty one restores the console progress bar.
 */
#include "common/ProgressWindow.h"

#include "common/ConsoleProgress.h"

namespace {

TProgressWindowFactory& Factory()
{
    static TProgressWindowFactory factory;
    return factory;
}

} // namespace

void SetProgressWindowFactory(TProgressWindowFactory AFactory)
{
    Factory() = std::move(AFactory);
}

std::unique_ptr<IProgressWindow> CreateProgressWindow()
{
    if (Factory())
        return Factory()();
    return std::make_unique<TConsoleProgress>();
}
