/*
 * Keeps one process-wide factory; CreateStatusForm uses it when one is set and otherwise makes a
 * console status form.
 */
#include "common/StatusForm.h"

#include "common/ConsoleStatusForm.h"

namespace {

// A function-local static, created on first use.
TStatusFormFactory& Factory()
{
    static TStatusFormFactory factory;
    return factory;
}

} // namespace

void SetStatusFormFactory(TStatusFormFactory AFactory)
{
    Factory() = std::move(AFactory);
}

TComPtr<IStatusForm> CreateStatusForm(int AFlags)
{
    if (Factory())
        return Factory()(AFlags);
    return TComPtr<IStatusForm>::Share(new TConsoleStatusForm());
}
