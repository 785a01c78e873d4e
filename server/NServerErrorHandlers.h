#pragma once
// The handlers of server errors, chosen by the error's code, and the default handler that
// runs for an error none of them dealt with. A handler may show a dialog, mark the error
// handled, and ask for the same request to be sent again (Redo).
//
// Main thread only: the registry is filled at start-up before any request and only read
// afterwards; the handlers show dialogs.

#include "server/INServerError.h"

#include <QtGlobal>

#include <functional>

using TNServerResultHandlerProc =
    std::function<void(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo)>;

class TNServerErrorHandlers {
public:
    // A code can be registered once; a second registration raises "Duplicates not allowed".
    static void RegisterHandler(qint64 ACode, const TNServerResultHandlerProc& AHandler);
    static void SetDefaultHandler(const TNServerResultHandlerProc& AHandler);
    // Redo := false; the handler of the error's code; then, while the error is not handled,
    // the default handler.
    static void Handle(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
    static bool HasHandler(qint64 ACode);
    // Forgets every handler (tests start from a clean registry).
    static void Clear();
};

// Tests only: answers whether the job's session is open in place of its connection (which
// opens one only through a login). nullptr gives the question back to the connection.
void SetSessionOpenHookForTests(const std::function<bool(const INServerJobPtr& AJob)>& AHook);

// Ends the program when code 8 cannot be answered by a reconnect (the default quits the Qt
// event loop, as closing the main window does).
void SetEndProgramHook(const std::function<void()>& AHook);

// E_ABORT, the code of a lost connection, widened with its sign.
constexpr qint64 ConnectionLostCode = -2147467260;

// The three handlers of the program, registered once (further calls do nothing): code 8,
// the lost connection, and as default the dialog that offers to ignore an ignorable error.
// The start-up calls it before any request.
void RegisterServerErrorHandlers();

// The handlers themselves.
void Code8Handler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
void ConnectionLostHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);
void IgnoreDialogHandler(const INServerJobPtr& AJob, const INServerErrorPtr& AError, bool& Redo);

// The error dialog for a server error: its reply, message, details; ignoring as it allows.
int ShowServerErrorDlg(const INServerErrorPtr& AError);
