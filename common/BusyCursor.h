#pragma once
// The hourglass cursor for the span of a blocking operation, restored on every way out. The
// front-end installs what showing and restoring it means; without one it does nothing.

#include <functional>

class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    static void SetHandlers(std::function<void()> AShow, std::function<void()> ARestore);
};
