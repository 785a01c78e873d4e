#pragma once
// The refusal of a release that the publisher's key does not vouch for: a failure of the
// update like any other (rolled back, reported in the user's words), told apart only so that
// scripts and monitoring can see from the exit status that the update was refused, not broken.

#include "common/ENError.h"

class EReleaseRefused : public ENError {
public:
    explicit EReleaseRefused(const QString& AMessage)
        : ENError(AMessage, -1)
    {
    }
};
