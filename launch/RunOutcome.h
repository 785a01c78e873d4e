#pragma once
// What the process tells whoever started it through its exit status, so that scripts and
// monitoring can tell an update that went through from one that failed, was refused, could not
// reach the server or found another updater at work. The same with and without a display; the
// client is given back in every case as before. Main thread only.

#include <exception>

enum class TRunOutcome {
    Updated = 0,      // the folder was updated, or nothing was to be done
    Failed = 1,       // the update failed and was rolled back, or the start-up failed
    Refused = 2,      // the release was refused: not signed by the publisher's key, expired, older...
    NoConnection = 3, // the application server could not be reached, or the connection was lost
    Busy = 4,         // another updater works on the program folder
};

// The outcome of the last update run, or of the start-up before any run; Updated at first.
TRunOutcome RunOutcome();
void SetRunOutcome(TRunOutcome AOutcome);

// The outcome a failure stands for.
TRunOutcome OutcomeOf(const std::exception& AError);

// The process's exit status for an outcome.
int ExitStatus(TRunOutcome AOutcome);
