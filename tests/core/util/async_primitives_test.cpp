// Streams, completers, single-flight, detach and the serial queue.

#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/serial_queue.h"
#include "core/util/single_flight.h"
#include "core/util/stream.h"
#include "core/util/uncaught_error.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Who receives an event is settled when it is added, not when it is delivered. The second listener
// joins after 1 was added but before the loop runs, and still does not get it.
TEST(StreamTest, ListenersGetEventsLaterAndInOrder) {
    StreamController<int> controller;
    std::vector<int> first;
    std::vector<int> second;
    Subscription a = controller.stream().listen([&](const int& v) { first.push_back(v); });
    controller.add(1);
    Subscription b = controller.stream().listen([&](const int& v) { second.push_back(v); });
    controller.add(2);
    controller.add(3);
    EXPECT_TRUE(first.empty()); // nothing is delivered synchronously
    test::drainEventLoop();
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{2, 3})); // no replay of earlier events
}

TEST(StreamTest, CancellingStopsEventsAlreadyQueued) {
    StreamController<QString> controller;
    int received = 0;
    {
        // The subscription ends with this scope, while the event is still queued. Destroying it
        // must cancel the delivery too, or the callback could run after its owner has gone.
        Subscription s = controller.stream().listen([&](const QString&) { ++received; });
        controller.add(QStringLiteral("queued"));
    }
    test::drainEventLoop();
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(controller.hasListener());
}

TEST(StreamTest, CloseDeliversDoneAfterPendingEventsAndRefusesMore) {
    StreamController<int> controller;
    std::vector<QString> log;
    Subscription s = controller.stream().listen([&](const int& v) { log.push_back(QString::number(v)); }, {},
                                                [&] { log.push_back(QStringLiteral("done")); });
    controller.add(7);
    controller.close();
    // The refusal is immediate, while the 7 added before the close is still waiting; done then
    // follows it.
    EXPECT_THROW(controller.add(8), StateError);
    test::drainEventLoop();
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("7"), QStringLiteral("done")}));

    bool lateDone = false;
    // Listening to a closed stream is allowed and still reports done, so a late listener does not
    // wait for ever.
    Subscription late = controller.stream().listen([](const int&) {}, {}, [&] { lateDone = true; });
    test::drainEventLoop();
    EXPECT_TRUE(lateDone);
}

TEST(StreamTest, AThrowingListenerIsReportedAndOthersStillReceive) {
    // Collects the reported errors, so it has to exist before the loop delivers the event.
    test::UncaughtErrors errors;
    StreamController<int> controller;
    int other = 0;
    Subscription bad = controller.stream().listen([](const int&) { throw std::runtime_error("listener failed"); });
    Subscription good = controller.stream().listen([&](const int& v) { other = v; });
    controller.add(5);
    test::drainEventLoop();
    EXPECT_EQ(other, 5);
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_TRUE(errors.messages[0].contains(QStringLiteral("listener failed")));
}

TEST(CompleterTest, EveryWaiterGetsTheValueAfterCompletionNotInsideIt) {
    Completer<QString> completer;
    std::vector<QString> got;
    for (int i = 0; i < 3; ++i) {
        // The completer and the output are parameters, not captures: the closure is a temporary
        // that dies with this statement, while parameters live on in the suspended coroutine. The
        // completer is copied, and completing the original still wakes the waiters, so copies
        // share one state.
        detach([](Completer<QString> c, std::vector<QString>& out) -> QCoro::Task<void> {
            out.push_back(co_await c.future());
        }(completer, got));
    }
    completer.complete(QStringLiteral("v"));
    // Waiters resume from the event loop, so code following complete() runs before any of them.
    EXPECT_TRUE(got.empty());
    test::drainEventLoop();
    EXPECT_EQ(got, (std::vector<QString>(3, QStringLiteral("v"))));
    EXPECT_EQ(test::await(completer.future()), QStringLiteral("v")); // ready at once afterwards
    // A completer can be completed once; a second value is an error and does not replace the
    // first.
    EXPECT_THROW(completer.complete(QStringLiteral("again")), StateError);
}

TEST(CompleterTest, ErrorsReachEveryWaiter) {
    Completer<void> completer;
    // Completed before anyone waits. Awaiting twice shows that the first waiter does not use the
    // error up.
    completer.completeError(std::make_exception_ptr(std::runtime_error("failed")));
    EXPECT_THROW(test::await(completer.future()), std::runtime_error);
    EXPECT_THROW(test::await(completer.future()), std::runtime_error);
}

TEST(SingleFlightTest, ConcurrentCallersShareOneRun) {
    SingleFlight<int> flight;
    Completer<int> gate;
    int runs = 0;
    // Stays suspended on the gate, which keeps the first run open while the second caller arrives.
    auto operation = [&]() -> QCoro::Task<int> {
        ++runs;
        co_return co_await gate.future();
    };
    std::vector<int> results;
    for (int i = 0; i < 2; ++i) {
        detach(
            [](SingleFlight<int>& f, std::function<QCoro::Task<int>()> op, std::vector<int>& out) -> QCoro::Task<void> {
                out.push_back(co_await f.run(op));
            }(flight, operation, results));
    }
    // True before the loop has been drained, so the operation starts within the call to run.
    EXPECT_TRUE(flight.isRunning());
    gate.complete(42);
    test::drainEventLoop();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(results, (std::vector<int>{42, 42}));
    EXPECT_FALSE(flight.isRunning());
}

TEST(DetachTest, AnEscapedErrorIsReported) {
    test::UncaughtErrors errors;
    detach(
        []() -> QCoro::Task<int> {
            // The co_return below makes this lambda a coroutine, so the exception is stored in the
            // task and reaches detach. In a plain function it would be thrown before detach was
            // even called.
            throw std::runtime_error("lost task");
            co_return 1;
        }(),
        QStringLiteral("test task"));
    test::drainEventLoop();
    ASSERT_EQ(errors.messages.size(), 1u);
    // The report is the label given to detach, then a colon and the exception's text.
    EXPECT_EQ(errors.messages[0], QStringLiteral("test task: lost task"));
}

TEST(SerialQueueTest, ActionsRunInOrderAndAFailureStopsNothing) {
    SerialQueue queue;
    std::vector<QString> log;
    Completer<void> firstGate;
    auto action = [&](int n, bool fail, std::optional<Completer<void>> gate) {
        // The captured values live in this closure and not in the coroutine's frame. Action 1
        // still reads n after its wait, when the temporary passed to run is gone, so the queue
        // must keep the callable until its task ends.
        return [&log, n, fail, gate]() -> QCoro::Task<int> {
            log.push_back(QStringLiteral("start %1").arg(n));
            if (gate) {
                co_await gate->future();
            }
            if (fail) {
                throw std::runtime_error("action 2 failed");
            }
            log.push_back(QStringLiteral("end %1").arg(n));
            co_return n * 10;
        };
    };
    std::vector<QString> outcomes;
    // Turns each result or error into a line of text, so a failing action shows up in outcomes
    // instead of escaping from the detached task. It is a named local because its capture must
    // outlive the suspended callers.
    const auto caller = [&outcomes](QCoro::Task<int> task, int n) -> QCoro::Task<void> {
        try {
            const int value = co_await std::move(task);
            outcomes.push_back(QStringLiteral("%1 -> %2").arg(n).arg(value));
        } catch (const std::exception& e) {
            outcomes.push_back(QStringLiteral("%1 failed: %2").arg(n).arg(QString::fromUtf8(e.what())));
        }
    };
    detach(caller(queue.run<int>(action(1, false, firstGate)), 1));
    detach(caller(queue.run<int>(action(2, true, std::nullopt)), 2));
    detach(caller(queue.run<int>(action(3, false, std::nullopt)), 3));
    test::drainEventLoop();
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("start 1")})); // 2 and 3 wait for 1

    // Opening the gate releases the whole chain: 1 ends, 2 fails, and 3 still runs. The failure
    // goes to the caller of 2 alone.
    firstGate.complete();
    test::drainEventLoop();
    EXPECT_EQ(outcomes, (std::vector<QString>{QStringLiteral("1 -> 10"), QStringLiteral("2 failed: action 2 failed"),
                                              QStringLiteral("3 -> 30")}));

    // The queue has run empty and has seen a failure by now, and must still accept new work.
    detach(caller(queue.run<int>(action(4, false, std::nullopt)), 4));
    test::drainEventLoop();
    EXPECT_EQ(outcomes.back(), QStringLiteral("4 -> 40"));
    // There is no "end 2", since that action throws first. No start falls between another action's
    // start and end, so the actions did not overlap.
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("start 1"), QStringLiteral("end 1"), QStringLiteral("start 2"),
                                         QStringLiteral("start 3"), QStringLiteral("end 3"), QStringLiteral("start 4"),
                                         QStringLiteral("end 4")}));
}

} // namespace
} // namespace tovrin
