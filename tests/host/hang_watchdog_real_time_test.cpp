// The hang watchdog against the real event loop, in real time (thresholds shortened to 50 / 300 ms): a hang
// is the loop not answering, which only a real blocked loop shows.
#include "hang_watchdog.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::host {
namespace {

using namespace std::chrono_literals;

class HangWatchdogRealTimeTest : public ::testing::Test {
protected:
    HangWatchdogRealTimeTest()
        : m_watchdog(&m_loopObject, HangWatchdog::Thresholds{50ms, 300ms}, [this](std::int64_t unresponsiveMs) {
              const std::lock_guard lock(m_mutex);
              m_reports.push_back(unresponsiveMs);
          }) {}

    std::vector<std::int64_t> reports() {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Blocks the loop's thread without turning the loop.
    static void blockLoop(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

    QObject m_loopObject;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_reports;
    HangWatchdog m_watchdog;
};

TEST_F(HangWatchdogRealTimeTest, BlockedLoopGivesOneReport) {
    m_watchdog.start();
    QTest::qWait(200);
    blockLoop(600ms);
    QTest::qWait(200);
    m_watchdog.stop();
    const std::vector<std::int64_t> seen = reports();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(seen.front(), 300);
}

TEST_F(HangWatchdogRealTimeTest, BlockedTwiceStillOneReport) {
    m_watchdog.start();
    QTest::qWait(200);
    blockLoop(600ms);
    QTest::qWait(300);
    blockLoop(600ms);
    QTest::qWait(200);
    m_watchdog.stop();
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(HangWatchdogRealTimeTest, IdleLoopGivesNone) {
    m_watchdog.start();
    QTest::qWait(900);
    m_watchdog.stop();
    EXPECT_TRUE(reports().empty());
}

TEST_F(HangWatchdogRealTimeTest, StopJoinsAndAProbeAnsweredLaterIsHarmless) {
    m_watchdog.start();
    QTest::qWait(120);
    m_watchdog.stop();
    m_watchdog.stop();
    // Probes still queued run against the shared state only.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports().empty());
}

} // namespace
} // namespace tovrin::host
