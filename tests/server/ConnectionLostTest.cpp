#include "common/ENError.h"
#include "platform/ComErrors.h"
#include "server/INServerConnection.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Both forms a transport may raise for a lost connection, and their near misses.
TEST(ServerConnectionLost, RecognisesE_AbortInTheSystemErrorAndInTheOleError)
{
    EXPECT_TRUE(IsServerConnectionLost(ENError(QStringLiteral("Нет соединения с сервером приложений."), E_ABORT)));
    EXPECT_TRUE(IsServerConnectionLost(EOleSysError(QStringLiteral("connection lost"), E_ABORT)));
    EXPECT_FALSE(IsServerConnectionLost(ENError(QStringLiteral("other"), -1)));
    EXPECT_FALSE(IsServerConnectionLost(EOleSysError(QString(), E_FAIL)));
    EXPECT_FALSE(IsServerConnectionLost(std::runtime_error("plain")));
}

} // namespace
