// Counting state changes per holder type and warning at high counts.

#include "core/presentation/state/observers/app_performance_monitor.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(AppPerformanceMonitorTest, WarnsAtEveryFiftiethChangeAfterTheHundredth) {
    test::LogCapture capture;
    AppPerformanceMonitor monitor;
    const QString type = QStringLiteral("GraphCubit");

    // A warning needs a count above 100 that divides by 50, so the first is due at 150 and these
    // 149 calls must stay silent.
    for (int i = 1; i <= 149; ++i) {
        monitor.recordTransition(type);
    }
    EXPECT_TRUE(capture.entries().isEmpty()); // 100 is not over the floor; 101 to 149 are silent

    monitor.recordTransition(type);
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& warning = capture.entries()[0];
    EXPECT_EQ(warning.level, LogLevel::warning);
    EXPECT_EQ(warning.message, QStringLiteral("High transition count detected"));
    EXPECT_EQ(warning.category, LogCategory::performance);
    EXPECT_EQ(warning.tag, QStringLiteral("AppPerformanceMonitor"));
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(warning.data->dump(),
              R"({"bloc":"GraphCubit","transition_count":150,"hint":"Consider optimizing state emissions"})");

    // A hundred more calls add two warnings, at 200 and 250, to the one already captured.
    for (int i = 151; i <= 250; ++i) {
        monitor.recordTransition(type);
    }
    QList<qint64> counts;
    for (const LogEntry& entry : capture.entries()) {
        counts << entry.data->at("transition_count").get<qint64>();
    }
    EXPECT_EQ(counts, (QList<qint64>{150, 200, 250}));
}

TEST(AppPerformanceMonitorTest, CountsEachTypeOnItsOwn) {
    test::LogCapture capture;
    AppPerformanceMonitor monitor;
    // 149 changes of one type and one of another make 150 calls together; a shared counter would
    // warn on the last of them.
    for (int i = 0; i < 149; ++i) {
        monitor.recordTransition(QStringLiteral("A"));
    }
    monitor.recordTransition(QStringLiteral("B"));
    EXPECT_EQ(monitor.transitionCount(QStringLiteral("A")), 149);
    EXPECT_EQ(monitor.transitionCount(QStringLiteral("B")), 1);
    // A type that was never recorded reads as zero.
    EXPECT_EQ(monitor.transitionCount(QStringLiteral("C")), 0);
    EXPECT_TRUE(capture.entries().isEmpty());
}

} // namespace
} // namespace tovrin
