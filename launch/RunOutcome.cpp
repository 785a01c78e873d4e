/*
 * Holds the outcome of the run in one file-local value that starts as Updated, derives an outcome
 * from a failure by the failure's dynamic type, and turns an outcome into the exit status.
 */
#include "launch/RunOutcome.h"

#include "common/ENError.h"
#include "engine/ReleaseRefused.h"
#include "platform/Exceptions.h"

namespace {

TRunOutcome Outcome = TRunOutcome::Updated;

} // namespace

TRunOutcome RunOutcome()
{
    return Outcome;
}

void SetRunOutcome(TRunOutcome AOutcome)
{
    Outcome = AOutcome;
}

TRunOutcome OutcomeOf(const std::exception& AError)
{
    // The tests run in this order, so a refusal wins over a lost connection; anything none of them
    // matches counts as Failed.
    if (dynamic_cast<const EReleaseRefused*>(&AError))
        return TRunOutcome::Refused;
    // A lost connection: the user was asked whether to restore it and said no.
    if (dynamic_cast<const EAbort*>(&AError))
        return TRunOutcome::NoConnection;
    if (const auto* error = dynamic_cast<const ENError*>(&AError); error && error->IsServerConnectionInvalid())
        return TRunOutcome::NoConnection;
    return TRunOutcome::Failed;
}

int ExitStatus(TRunOutcome AOutcome)
{
    // The enum's values are the statuses themselves, so Busy gives 4.
    return static_cast<int>(AOutcome);
}
