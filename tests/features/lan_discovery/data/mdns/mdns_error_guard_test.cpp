/*
 * Drives the guard that recognises one particular StateError from mDNS, logs it and reports it as
 * handled, while other errors come back false and leave no log line. The tests throw errors at a
 * guard that shares a hand-moved clock with the log capture, then read back the levels to see when
 * a burst is raised from debug to warning. The last test goes through the process-wide entry point
 * instead of the fixture's own guard.
 */
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/mdns_error_guard.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

const StateError kCloseAfterClose(u"Bad state: Cannot add event after closing"_s);

class MdnsErrorGuardTest : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers of logs and guard both copy this pointer, and
    // members are built in declaration order.
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall};
    MdnsErrorGuard guard{wall, AppLogger::tag(QLatin1String(MdnsErrorGuard::kTag))};

    QList<LogLevel> levels() const {
        QList<LogLevel> result;
        for (const LogEntry& entry : logs.entries()) {
            // EXPECT rather than ASSERT, because a fatal assertion needs a function returning
            // void.
            EXPECT_EQ(entry.tag, u"MDNS_GUARD"_s);
            result.append(entry.level);
        }
        return result;
    }
};

TEST_F(MdnsErrorGuardTest, OnlyTheCloseAfterCloseStateErrorIsGuarded) {
    EXPECT_TRUE(isMdnsCloseAfterCloseStateError(kCloseAfterClose));
    // Type and text must both match: here the type is right and the text is not, and in the next
    // two checks the reverse.
    EXPECT_FALSE(isMdnsCloseAfterCloseStateError(StateError(u"Completer already completed"_s)));
    EXPECT_FALSE(isMdnsCloseAfterCloseStateError(FormatException(u"Cannot add event after closing"_s)))
        << "the text alone does not make the error";
    EXPECT_FALSE(isMdnsCloseAfterCloseStateError(std::runtime_error("Cannot add event after closing")));
    EXPECT_TRUE(isMdnsCloseAfterCloseStateError(std::make_exception_ptr(kCloseAfterClose)));
    EXPECT_FALSE(isMdnsCloseAfterCloseStateError(std::make_exception_ptr(42)));
    EXPECT_FALSE(isMdnsCloseAfterCloseStateError(std::exception_ptr()));

    EXPECT_FALSE(guard.guard(std::runtime_error("socket failed")));
    EXPECT_TRUE(logs.entries().isEmpty());
    EXPECT_EQ(guard.suppressedTotal(), 0);
}

TEST_F(MdnsErrorGuardTest, ThreeWithinSixtySecondsWarnOnceThenDebugForFiveMinutes) {
    EXPECT_TRUE(guard.guard(kCloseAfterClose));
    wall->advance(seconds(20));
    EXPECT_TRUE(guard.guard(kCloseAfterClose));
    wall->advance(seconds(39));
    EXPECT_TRUE(guard.guard(kCloseAfterClose));
    EXPECT_EQ(levels(), (QList<LogLevel>{LogLevel::debug, LogLevel::debug, LogLevel::warning}));
    const LogEntry warning = logs.entries().last();
    EXPECT_EQ(warning.message, u"mdns post-close StateError burst — the mDNS stack is churning"_s);
    EXPECT_EQ(warning.data->value("burstCount", 0), 3);
    EXPECT_EQ(warning.data->value("inLastSeconds", 0), 60);
    EXPECT_EQ(warning.data->value("suppressedThisSession", 0), 3);

    // Bursts go on, but the next warning waits 300 s.
    for (int i = 0; i < 10; ++i) {
        // Errors fall at 88, 117, 146 s and so on up to 349 s. The windows opened at 88, 175 and
        // 262 s each collect three, but the warning at 59 s holds them at debug until 359 s.
        wall->advance(seconds(29));
        EXPECT_TRUE(guard.guard(kCloseAfterClose));
    }
    EXPECT_EQ(logs.entries().size(), 13);
    EXPECT_EQ(levels().count(LogLevel::warning), 1);
    // 300 s after the warning a window holds two errors, then a third.
    wall->advance(seconds(10));
    // At 359 s the window opened at 349 s holds two errors. A sliding minute would also count the
    // one at 320 s and warn here already.
    EXPECT_TRUE(guard.guard(kCloseAfterClose));
    EXPECT_EQ(logs.entries().last().level, LogLevel::debug);
    wall->advance(seconds(1));
    EXPECT_TRUE(guard.guard(kCloseAfterClose));
    EXPECT_EQ(logs.entries().last().level, LogLevel::warning);
    EXPECT_EQ(guard.suppressedTotal(), 15);
}

TEST_F(MdnsErrorGuardTest, ErrorsSpreadOverMoreThanSixtySecondsNeverWarn) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(guard.guard(kCloseAfterClose));
        wall->advance(seconds(31));
    }
    // Windows: [0, 31], [62, 93], [124, 155]: two each.
    EXPECT_EQ(levels().count(LogLevel::warning), 0);
    EXPECT_EQ(logs.entries().first().message,
              u"Suppressed mdns post-close StateError (socket fired after controller close). Event flow continues."_s);
}

TEST_F(MdnsErrorGuardTest, TheProcessGuardIsTheInstalledOne) {
    auto installed = std::make_shared<MdnsErrorGuard>(wall, AppLogger::tag(QLatin1String(MdnsErrorGuard::kTag)));
    MdnsErrorGuard::installProcessGuard(installed);
    EXPECT_TRUE(guardMdnsError(std::make_exception_ptr(kCloseAfterClose)));
    EXPECT_FALSE(guardMdnsError(std::runtime_error("other")));
    EXPECT_EQ(installed->suppressedTotal(), 1);
    // The installed guard outlives the test body unless it is taken out, and would then serve
    // later tests in the same process.
    MdnsErrorGuard::installProcessGuard(nullptr);
}

} // namespace
} // namespace tovrin
