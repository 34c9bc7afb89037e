#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/log_output.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

// Takes no lock of its own, as the real outputs take none: it counts every write that reaches it from a
// thread other than the application's.
class ThreadCheckingOutput final : public LogOutput {
public:
    void write(const LogEntry& entry) override {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            offThread.fetch_add(1);
        }
        messages << entry.message;
    }

    std::atomic<int> offThread{0};
    QStringList messages;
};

TEST(CoreLoggerThreadsTest, ManyThreadsLogWhileTheApplicationThreadDoesAndEveryEntryArrivesInOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    auto output = std::make_shared<ThreadCheckingOutput>();
    auto breadcrumbs = std::make_shared<BreadcrumbBufferImpl>();
    AppLogger::install(std::make_shared<CoreLogger>(
                           output, breadcrumbs, [] { return std::optional<QString>(QStringLiteral("sess")); },
                           std::make_shared<SystemWallClock>()),
                       breadcrumbs, nullptr);

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            const auto tagged = AppLogger::tag(QStringLiteral("Worker"));
            for (int line = 0; line < kLines; ++line) {
                AppLogger::breadcrumb(QStringLiteral("step"), QStringLiteral("w%1").arg(t));
                // Warnings take a snapshot of the breadcrumbs the other threads are adding to.
                AppLogger::w(QStringLiteral("w%1 %2").arg(t).arg(line));
                tagged->i(QStringLiteral("t%1 %2").arg(t).arg(line), Json{{"line", line}});
            }
        });
    }
    for (int line = 0; line < kLines; ++line) {
        AppLogger::i(QStringLiteral("main %1").arg(line));
        AppLogger::breadcrumb(QStringLiteral("step"), QStringLiteral("main"));
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    test::drainEventLoop();
    AppLogger::uninstall();

    EXPECT_EQ(output->offThread.load(), 0);
    ASSERT_EQ(output->messages.size(), kLines + 2 * kThreads * kLines);
    // Each thread's entries keep the order they were made in.
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        for (const QString& message : output->messages) {
            if (message.startsWith(QStringLiteral("w%1 ").arg(t))) {
                EXPECT_EQ(message, QStringLiteral("w%1 %2").arg(t).arg(next));
                ++next;
            }
        }
        EXPECT_EQ(next, kLines);
    }
}

// A burst of entries from a bulk write on another thread reaches the output a bounded part per turn of
// the event loop, so writing it never holds the loop in one piece; all of it arrives, in order.
TEST(CoreLoggerThreadsTest, ABurstFromAnotherThreadIsWrittenOverSeveralTurnsInOrder) {
    constexpr int kLines = 1000;
    auto output = std::make_shared<ThreadCheckingOutput>();
    auto breadcrumbs = std::make_shared<BreadcrumbBufferImpl>();
    AppLogger::install(
        std::make_shared<CoreLogger>(
            output, breadcrumbs, [] { return std::optional<QString>(); }, std::make_shared<SystemWallClock>()),
        breadcrumbs, nullptr);
    std::thread worker([] {
        for (int line = 0; line < kLines; ++line) {
            AppLogger::d(QStringLiteral("row %1").arg(line));
        }
    });
    worker.join();
    // One pass over the events posted so far.
    QCoreApplication::sendPostedEvents();
    const qsizetype firstTurn = output->messages.size();
    test::drainEventLoop();
    AppLogger::uninstall();

    EXPECT_GT(firstTurn, 0);
    EXPECT_LT(firstTurn, kLines);
    ASSERT_EQ(output->messages.size(), kLines);
    for (int line = 0; line < kLines; ++line) {
        EXPECT_EQ(output->messages[line], QStringLiteral("row %1").arg(line));
    }
    EXPECT_EQ(output->offThread.load(), 0);
}

} // namespace
} // namespace tovrin
