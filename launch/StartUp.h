#pragma once
// The whole life of the updater on its main thread: prepare the process, settle what a killed
// update left in the program folder, connect to the application server anonymously, load the
// update parameters, then either update silently ("/UPDATEMODE") and restart the client, or
// show the settings window. Returns the process's exit code.
//
// Needs the application object; the module initialisations (InitUpdaterModules) run first.

#include <QString>

// What the modules set up before the start: the client module's names, the server error
// handlers, the front-ends of message boxes, dialogs, progress and status windows (Qt windows
// with a display, standard error without one) and Qt's Russian texts.
void InitUpdaterModules();
// Their end: parameters, the server connection and the instance are let go.
void DoneUpdaterModules();

int StartUpdater();

// In the silent course without a display, after a failure that ends the start-up: starts the
// client (RestartClient), as the silent run does after its own failures, since no settings
// window can stand in. False (nothing done) with a display, outside the silent course, or
// when the program is ending.
bool GiveClientBack();

// Copies the program folder's "servintf.dll" to "servintf.dll.!!!" in a new private folder
// (0700, an unpredictable name) and returns the copy's path; empty when the program folder
// has none, or when no private folder can be made (logged; nothing in the temporary area is
// then used, and the connection loads the program folder's own library). The path is
// returned even when the copy failed, as registering from it then reports the failure.
QString CopyClientLibrary(const QString& AProgramFolder);
// Deletes the copy and its private folder.
void RemoveClientLibraryCopy(const QString& ACopy);
