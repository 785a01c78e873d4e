// The connections these tests make from ini settings reach the real transports, registered
// once for the whole program as the updater's start-up registers them.

#include "transport/ServerTransports.h"

#include <gtest/gtest.h>

namespace {

class RegisteredTransports : public testing::Environment {
public:
    void SetUp() override { RegisterServerTransports(); }
};

const testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new RegisteredTransports);

} // namespace
