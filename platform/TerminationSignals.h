#pragma once
// The system's request to end the process (SIGTERM, SIGHUP at log-off or shutdown) delivered
// as a call on the main thread from its event loop. The signal handler only writes to a pipe
// (async-signal-safe); a socket notifier reads it inside the loop and makes the call, so the
// call may run inside any event processing, also in the middle of long work. Main thread only.

#include <functional>

namespace TerminationSignals {

// Installs the handlers for SIGTERM and SIGHUP (the previous ones are remembered) and calls
// AOnSignal with the signal number for every signal received. Replaces an earlier install.
// False when there is no application object yet, or the pipe or a handler could not be set up
// (nothing is installed then, and the signals keep their default action: the process ends).
bool Install(std::function<void(int)> AOnSignal);

// Restores the previous handlers. Signals received before are still dropped, not delivered.
void Uninstall();

bool IsInstalled();

// True once a termination signal has arrived while the handlers were installed (or after
// RequestForTesting). Safe to read from any thread and without an event loop: long blocking
// work (a download, a request waiting on the network) polls it to stop within a second,
// since the main-thread call above only runs when the event loop gets its turn.
bool Requested();

// Marks termination as requested, as a signal would; ClearRequestForTesting undoes it.
void RequestForTesting();
void ClearRequestForTesting();

} // namespace TerminationSignals
