/*
 * Checks two promises of AppLogger: data given as a callable is made only for a line that is kept,
 * and asking for the same tag returns the same logger. A LogCapture receives the lines for as long
 * as it lives; once it is gone, lines are dropped.
 */
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace tovrin {
namespace {

TEST(AppLoggerLazyDataTest, ADroppedLineNeverMakesItsData) {
    int made = 0;
    // Counts its own calls. It is passed to four lines that are all dropped, two for their level
    // and two because nothing is installed, so made must still be 0 at the end.
    auto makeData = [&made] {
        ++made;
        return Json{{"k", 1}};
    };
    {
        // Lives in a block of its own, because the second half of the test needs the capture to be
        // gone.
        test::LogCapture capture;
        AppLogger::tag(QStringLiteral("T"))->v(QStringLiteral("tagged"), makeData);
        AppLogger::sync()->v(QStringLiteral("category"), makeData);
        EXPECT_FALSE(AppLogger::isEnabled(LogLevel::verbose));
        EXPECT_TRUE(capture.entries().isEmpty());
    }
    // Nothing installed: every line is dropped.
    AppLogger::tag(QStringLiteral("T"))->d(QStringLiteral("tagged"), makeData);
    AppLogger::sync()->i(QStringLiteral("category"), makeData);
    EXPECT_FALSE(AppLogger::isEnabled(LogLevel::error));
    EXPECT_EQ(made, 0);
}

TEST(AppLoggerLazyDataTest, AKeptLineCarriesTheDataItMade) {
    test::LogCapture capture;
    AppLogger::tag(QStringLiteral("T"))->d(QStringLiteral("tagged"), [] { return Json{{"k", 1}}; });
    AppLogger::changelog()->i(QStringLiteral("category"), [] { return Json{{"n", 2}}; });
    // The checks below index entries 0 and 1, so the test must stop here if a line is missing.
    ASSERT_EQ(capture.entries().size(), 2);
    EXPECT_EQ(capture.entries()[0].level, LogLevel::debug);
    EXPECT_EQ(capture.entries()[0].tag, QStringLiteral("T"));
    // An entry without data falls back to an empty Json and fails the comparison, where a
    // dereference would read an empty optional.
    EXPECT_EQ(capture.entries()[0].data.value_or(Json()), (Json{{"k", 1}}));
    EXPECT_EQ(capture.entries()[1].level, LogLevel::info);
    EXPECT_EQ(capture.entries()[1].category, LogCategory::changelog);
    EXPECT_EQ(capture.entries()[1].data.value_or(Json()), (Json{{"n", 2}}));
}

// Comparing shared pointers compares addresses, so equal means the very same logger object and not
// just an equal tag.
TEST(AppLoggerTagTest, TheSameTagGivesTheSameLoggerFromAnyThread) {
    const std::shared_ptr<TaggedLogger> first = AppLogger::tag(QStringLiteral("Cached"));
    EXPECT_EQ(AppLogger::tag(QStringLiteral("Cached")), first);
    EXPECT_NE(AppLogger::tag(QStringLiteral("Other")), first);
    EXPECT_EQ(AppLogger::sync(), AppLogger::sync());

    std::array<std::shared_ptr<TaggedLogger>, 4> seen;
    std::array<std::thread, 4> threads;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // Each thread writes only its own slot, so seen needs no lock. i is captured by value
        // because the loop goes on changing it while the threads run.
        threads[i] = std::thread([&seen, i] { seen[i] = AppLogger::tag(QStringLiteral("Cached")); });
    }
    for (std::thread& thread : threads) {
        // All threads must be joined before seen is read, and a thread still joinable on
        // destruction would end the program.
        thread.join();
    }
    for (const auto& logger : seen) {
        EXPECT_EQ(logger, first);
    }
}

} // namespace
} // namespace tovrin
