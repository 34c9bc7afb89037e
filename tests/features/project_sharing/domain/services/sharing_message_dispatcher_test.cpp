/*
 * Sends sharing messages to the handler registered for their type and checks what happens when
 * there is none. Text enters through handleText(), which parses it first and reports whether that
 * worked; dispatch() takes a finished message. The outcome is visible in two places, the list of
 * handled types and the captured log lines, so both are kept in one fixture that each test creates
 * anew.
 */
#include "core/shared/logger/app_logger.h"
#include "features/project_sharing/domain/services/sharing_message_dispatcher.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const DateTime kDispatchNow = DateTime::utc(2026, 2, 3, 4, 5, 6);

// The handlers capture this, so a fixture has to stay where it was created; a copy would still
// append to the first one's list.
struct DispatchFixture {
    // Captures from the verbose level up, as the tests look for debug lines as well as warnings.
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    QStringList handled;
    SharingMessageDispatcher dispatcher{
        AppLogger::tag(QStringLiteral("InitialSyncRepo")),
        {{QStringLiteral("ping"), [this](const WsSyncMessage& m) { handled << m.type(); }},
         {QStringLiteral("join_accepted"), [this](const WsSyncMessage& m) { handled << m.type(); }},
         {QStringLiteral("transfer_pause"),
          [](const WsSyncMessage&) { throw FormatException(QStringLiteral("bad")); }}}};

    QList<LogEntry> lines(const QString& message) const { return logs.withMessage(message); }
};

TEST(SharingMessageDispatcherTest, AHandlerComesBeforeTheChangelogSet) {
    // "ping" is also one of the changelog types, so it shows which lookup comes first: the handler
    // runs and no line about ignoring is written.
    DispatchFixture f;
    EXPECT_TRUE(f.dispatcher.handleText(QStringLiteral(R"({"type":"ping"})"), kDispatchNow));
    EXPECT_EQ(f.handled, QStringList{QStringLiteral("ping")});
    EXPECT_TRUE(f.lines(QStringLiteral("Ignoring changelog_sync message on sharing channel")).isEmpty());
    ASSERT_EQ(f.lines(QStringLiteral("WebSocket message received")).size(), 1);
    EXPECT_EQ(f.lines(QStringLiteral("WebSocket message received")).front().level, LogLevel::debug);
}

TEST(SharingMessageDispatcherTest, ChangelogTypesAreDebugLinesAndOthersWarnings) {
    DispatchFixture f;
    f.dispatcher.dispatch(WsSyncMessage(QStringLiteral("sync_request"), std::nullopt, kDispatchNow),
                          QStringLiteral("c1"));
    const QList<LogEntry> ignored = f.lines(QStringLiteral("Ignoring changelog_sync message on sharing channel"));
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_EQ(ignored.front().level, LogLevel::debug);
    // The client id is part of the data because the caller gave one; the unknown message below
    // comes without and logs the type alone.
    EXPECT_EQ(*ignored.front().data, (Json{{"type", "sync_request"}, {"clientId", "c1"}}));

    f.dispatcher.dispatch(WsSyncMessage(QStringLiteral("foo"), std::nullopt, kDispatchNow));
    const QList<LogEntry> unknown = f.lines(QStringLiteral("Unknown message type: foo"));
    ASSERT_EQ(unknown.size(), 1);
    EXPECT_EQ(unknown.front().level, LogLevel::warning);
    EXPECT_EQ(*unknown.front().data, (Json{{"type", "foo"}}));
    EXPECT_TRUE(f.handled.isEmpty());
}

TEST(SharingMessageDispatcherTest, BadFramesAndFailingHandlersAreLoggedAndDropped) {
    DispatchFixture f;
    // Both frames fail in parsing, the second because its payload is a list. False tells the
    // caller that nothing was dispatched.
    EXPECT_FALSE(f.dispatcher.handleText(QStringLiteral("not json"), kDispatchNow));
    EXPECT_FALSE(f.dispatcher.handleText(QStringLiteral(R"({"type":"x","payload":[]})"), kDispatchNow));
    EXPECT_EQ(f.lines(QStringLiteral("Failed to parse message")).size(), 2);
    // The handler throws, yet the result is true: it says that the frame could be read, not that
    // the handler succeeded. The exception is logged and does not reach the caller.
    EXPECT_TRUE(f.dispatcher.handleText(QStringLiteral(R"({"type":"transfer_pause"})"), kDispatchNow));
    EXPECT_EQ(f.lines(QStringLiteral("Failed to handle message")).size(), 1);
    // A peer-chosen type is cut short in the log.
    f.dispatcher.dispatch(WsSyncMessage(QString(5000, QLatin1Char('z')), std::nullopt, kDispatchNow));
    // The type has 5000 characters, so an entry under 200 proves that it was shortened before
    // being put into the text.
    for (const LogEntry& entry : f.logs.entries()) {
        EXPECT_LT(entry.message.size(), 200);
    }
}

} // namespace
} // namespace tovrin
