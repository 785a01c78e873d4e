#pragma once
// Hand-offs from job polling threads to the main (application) thread, and what becomes of an
// exception that a queued call raises there. Qt's event loop lets no exception through, so a
// queued call never raises into it: its exception goes to the main thread's exception handler,
// as an exception nobody caught in the message loop would.

#include <exception>
#include <functional>

// Runs ACall on the main thread when its event loop next processes queued calls. Without an
// application object there is no main loop: ACall then runs at once on the calling thread.
void QueueToMainThread(std::function<void()> ACall);

// True on the application's thread (and everywhere while no application object exists).
bool IsMainThread();

// Makes the object that carries queued calls, when called on the main thread (a no-op
// elsewhere or without an application). Called before work is handed to other threads, so
// that the object is the main thread's from the start rather than made by the first thread
// that queues a call.
void PrepareMainThreadCalls();

// Handles an exception that reached the main thread's loop: a quiet cancellation (EAbort) is
// dropped; any other is logged and shown. The program's windows install their own handler (for
// example the error dialog); nullptr restores the default, which logs it and shows its message
// in an error message box. Returns the handler it replaces.
using TMainThreadExceptionHandler = std::function<void(std::exception_ptr AError)>;
TMainThreadExceptionHandler SetMainThreadExceptionHandler(TMainThreadExceptionHandler AHandler);
void HandleMainThreadException(std::exception_ptr AError);
