#pragma once
// The instance of this application: its name, the activation message that brings it to the
// front, the test whether an instance still runs, and the reaction to the end of the session.
// Main thread only.

#include <QString>

#include <functional>

// "Orvel Soft Mutex: " + AppName + "_" + Prefix, every backslash of it replaced by "_".
QString GetInstanceMutexName();

// The name computed by InitInstance; empty before it runs and after FinalizeInstance.
QString InstanceName();

// Once the prefix is known: computes and keeps the instance name, listens for the activation
// message under that name, hooks the end-session reaction (HookApplicationWindow) and sets
// the shutdown priority.
void InitInstance();

// At process end: unhooks, lets the updater mutex go and clears the instance name.
void FinalizeInstance();

// Called between the two log lines of the end-session reaction; PrepareClient installs it.
void SetShutdownCallback(std::function<void()> ACallback);

// False with "/INSTANCE"; otherwise whether a live process holds the instance mutex. Never
// creates that mutex (nor its lock file).
bool IsInstanceRunning();

// Restores the active window (or the first visible top-level one) when it is minimised and
// brings it to the front. Nothing happens when there is no window.
void ActivateApplication();

// Installs / removes the reactions that the application window's procedure stands for: the
// activation message, SIGTERM and SIGHUP, and the session manager's request to quit.
void HookApplicationWindow();
void UnhookApplicationWindow();

// The end-session reaction: logs "System shutdown signal received.", calls the shutdown
// callback, logs AppName + " Client " + the full program version + " successfully quitted."
// and asks the application to quit: running event loops end at their next turn, and
// TerminateRequested tells a loop that has not started yet not to start.
void EndSession();
bool TerminateRequested();
// The server's request to end the program (error code 8): the same end without the session's
// log lines, so it also holds before the event loop runs, where quitting it does nothing.
void EndProgram();
// The server has ended the program (EndProgram). Unlike the end of the session, the silent
// course still gives the client back: the user's session goes on.
bool ServerEndedProgram();
// The desktop session ends (a termination signal, the session manager): nobody is there to
// read a box, and a client started now would only be killed with the session.
bool SessionEnding();

// Asking the system to end this process among the first at shutdown: Linux has no such order
// for ordinary processes, so there is nothing to do.
void SetShutdownPriority();
