/*
 * Checks that SocketHelper::safeAdd, given a socket that is not open, throws a connection loss and
 * logs the state of the socket.
 */
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/network/socket_helper.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QWebSocket>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(SocketHelperTest, AWriteToASocketThatIsNotOpenIsAConnectionLoss) {
    test::LogCapture logs;
    // Never opened, so it is in UnconnectedState, the value expected in the log entry below.
    QWebSocket socket;
    try {
        SocketHelper::safeAdd(socket, QStringLiteral("{}"));
        // Reached only if safeAdd returns normally; without this line the test would then skip the
        // checks on the exception unnoticed.
        ADD_FAILURE() << "written";
    } catch (const SyncConnectionException& error) {
        EXPECT_EQ(error.code(), SyncErrorCode::connectionLost);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Cannot write to socket: ")));
    }
    const auto logged = logs.withMessage(QStringLiteral("Socket.add() failed: socket is closed or half-closed"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().data.value_or(Json())["socketReadyState"],
              static_cast<int>(QAbstractSocket::UnconnectedState));
}

} // namespace
} // namespace tovrin
