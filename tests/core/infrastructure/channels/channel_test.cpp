// Method and event channels between the host and the application in one process.

#include "core/infrastructure/channels/channel_messenger.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

// One row of the reply table: install prepares the channel, and the remaining fields are what the
// caller must get back for the same call.
struct ReplyCase {
    const char* label;
    std::function<void(MethodChannel&)> install;
    MethodResult::Kind kind;
    QVariant value;
    const char* code;
    const char* message;
};

// GoogleTest finds this function by the argument's type and prints the label. Otherwise it would
// print the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.label;
}

class ChannelsReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChannelsReplyTest, AnswersWithTheHandlersOutcome) {
    const ReplyCase& c = GetParam();
    // Collects errors that nobody handled. A handler's failure has to reach the caller as a reply
    // and must not be reported here as well.
    test::UncaughtErrors uncaught;
    MethodChannel channel(QStringLiteral("test/replies"));
    c.install(channel);

    // Every row makes this same call, so "ping" and 7 are the inputs behind the expected values in
    // the table.
    const MethodResult result = test::await(channel.invokeMethod(QStringLiteral("ping"), 7));

    EXPECT_EQ(result.kind(), c.kind);
    EXPECT_EQ(result.value(), c.value);
    EXPECT_EQ(result.error().code, QString::fromUtf8(c.code));
    EXPECT_EQ(result.error().message, QString::fromUtf8(c.message));
    EXPECT_TRUE(uncaught.messages.empty());
}

// The gate is passed by value and so is copied into the coroutine's frame, where it stays valid
// after the handler that called this has returned.
QCoro::Task<MethodResult> throwAfterSuspending(Completer<void> gate) {
    co_await gate.future();
    throw std::runtime_error("late failure");
}

INSTANTIATE_TEST_SUITE_P(
    ChannelsTest, ChannelsReplyTest,
    ::testing::Values(
        ReplyCase{"syncValue",
                  [](MethodChannel& ch) {
                      // The method name and the number are joined, so "ping" with 7 gives "ping7".
                      // This shows that both reach the handler.
                      ch.setMethodCallHandler([](const MethodCall& call) {
                          return MethodResult::success(call.method + QString::number(call.arguments.toInt()));
                      });
                  },
                  MethodResult::Kind::success, QVariant(QStringLiteral("ping7")), "", ""},
        ReplyCase{"nullSuccess",
                  [](MethodChannel& ch) {
                      // A success without a value is still a success. Its null value must not be
                      // confused with the answer for a missing handler.
                      ch.setMethodCallHandler([](const MethodCall&) { return MethodResult::success(); });
                  },
                  MethodResult::Kind::success, QVariant(), "", ""},
        ReplyCase{"errorReply",
                  [](MethodChannel& ch) {
                      ch.setMethodCallHandler([](const MethodCall&) {
                          return MethodResult::error(QStringLiteral("busy"), QStringLiteral("try later"));
                      });
                  },
                  MethodResult::Kind::error, QVariant(), "busy", "try later"},
        ReplyCase{"handlerSaysNotImplemented",
                  [](MethodChannel& ch) {
                      ch.setMethodCallHandler([](const MethodCall&) { return MethodResult::notImplemented(); });
                  },
                  MethodResult::Kind::notImplemented, QVariant(), "", ""},
        ReplyCase{"noHandler", [](MethodChannel&) {}, MethodResult::Kind::notImplemented, QVariant(), "", ""},
        ReplyCase{"handlerRemoved",
                  [](MethodChannel& ch) {
                      ch.setMethodCallHandler([](const MethodCall&) { return MethodResult::success(1); });
                      // Passing null takes the handler away, and the channel then answers as if
                      // none had ever been set.
                      ch.setMethodCallHandler(nullptr);
                  },
                  MethodResult::Kind::notImplemented, QVariant(), "", ""},
        ReplyCase{"throwingHandler",
                  [](MethodChannel& ch) {
                      // The return type is written out because a body that only throws would be
                      // deduced as void. An ordinary exception becomes an error with the general
                      // code "error" and its what() text as the message.
                      ch.setMethodCallHandler(
                          [](const MethodCall&) -> MethodResult { throw std::runtime_error("disk on fire"); });
                  },
                  MethodResult::Kind::error, QVariant(), "error", "disk on fire"},
        ReplyCase{"throwingChannelException",
                  [](MethodChannel& ch) {
                      // This exception carries a code of its own, so "denied" must arrive
                      // unchanged and not be replaced by the general "error".
                      ch.setMethodCallHandler([](const MethodCall&) -> MethodResult {
                          throw ChannelException(QStringLiteral("denied"), QStringLiteral("no access"));
                      });
                  },
                  MethodResult::Kind::error, QVariant(), "denied", "no access"},
        ReplyCase{"asyncValue",
                  [](MethodChannel& ch) {
                      // The call is taken by value because the coroutine reads it after
                      // suspending, when a reference might no longer be valid. The posted step
                      // completes with 35, and adding the argument 7 gives 42.
                      ch.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResult> {
                          Completer<int> later;
                          // The lambda holds a copy of the completer, and completing the copy
                          // wakes the future awaited below, so copies share one state.
                          postToEventLoop([later]() mutable { later.complete(35); });
                          const int value = co_await later.future();
                          co_return MethodResult::success(value + call.arguments.toInt());
                      });
                  },
                  MethodResult::Kind::success, QVariant(42), "", ""},
        ReplyCase{"asyncThrowsAfterSuspending",
                  [](MethodChannel& ch) {
                      ch.setMethodCallHandler([](MethodCall) -> QCoro::Task<MethodResult> {
                          Completer<void> gate;
                          postToEventLoop([gate]() mutable { gate.complete(); });
                          // The handler is no coroutine itself and only passes on the task. The
                          // exception therefore comes out when the task resumes, not from the call
                          // to the handler, and has to be caught there too.
                          return throwAfterSuspending(gate);
                      });
                  },
                  MethodResult::Kind::error, QVariant(), "error", "late failure"}),
    [](const ::testing::TestParamInfo<ReplyCase>& caseInfo) { return std::string(caseInfo.param.label); });

TEST(ChannelsTest, CallReachesTheHandlerOnALaterTurnWithItsArguments) {
    MethodChannel channel(QStringLiteral("test/args"));
    std::vector<MethodCall> calls;
    channel.setMethodCallHandler([&](const MethodCall& call) {
        calls.push_back(call);
        return MethodResult::success();
    });
    QVariantHash arguments{{QStringLiteral("tag"), QStringLiteral("x")}, {QStringLiteral("n"), 3}};

    // The call is only queued here. The empty list on the next line shows that the handler has not
    // run, and awaiting the task lets it run.
    auto task = channel.invokeMethod(QStringLiteral("log"), arguments);
    EXPECT_TRUE(calls.empty()); // the caller never runs inside the handler

    EXPECT_TRUE(test::await(std::move(task)).isSuccess());
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, QStringLiteral("log"));
    EXPECT_EQ(calls[0].arguments.toHash(), arguments);
}

TEST(ChannelsTest, AsyncHandlerKeepsItsCapturesWhenReplacedMidCall) {
    MethodChannel channel(QStringLiteral("test/replace"));
    Completer<void> gate;
    const QString suffix = QStringLiteral("-captured");
    // A coroutine lambda keeps its captures in the closure object and not in the coroutine's
    // frame. The channel must therefore keep this closure alive until the call has finished, even
    // after another handler has replaced it.
    channel.setMethodCallHandler([gate, suffix](MethodCall call) -> QCoro::Task<MethodResult> {
        co_await gate.future();
        co_return MethodResult::success(call.method + suffix);
    });

    auto task = channel.invokeMethod(QStringLiteral("first"));
    test::drainEventLoop(); // the call is now waiting inside the handler
    channel.setMethodCallHandler([](const MethodCall&) { return MethodResult::success(QStringLiteral("new")); });
    // Opened only after the replacement, so the suffix is read at a time when the channel already
    // has the new handler.
    gate.complete();

    EXPECT_EQ(test::await(std::move(task)).value(), QVariant(QStringLiteral("first-captured")));
    // A call made after the replacement goes to the new handler, while the waiting one above kept
    // the old.
    EXPECT_EQ(test::await(channel.invokeMethod(QStringLiteral("second"))).value(), QVariant(QStringLiteral("new")));
}

TEST(ChannelsTest, ValueOrThrowRaisesForErrorsAndMissingHandlers) {
    EXPECT_EQ(MethodResult::success(5).valueOrThrow(), QVariant(5));
    try {
        MethodResult::error(QStringLiteral("busy"), QStringLiteral("later")).valueOrThrow();
        FAIL() << "no exception";
    } catch (const ChannelException& e) {
        EXPECT_EQ(e.error().code, QStringLiteral("busy"));
    }
    try {
        // This result is not an error with a code of its own, so the exception is given the code
        // "notImplemented" for callers that only catch.
        MethodResult::notImplemented().valueOrThrow();
        FAIL() << "no exception";
    } catch (const ChannelException& e) {
        EXPECT_EQ(e.error().code, QStringLiteral("notImplemented"));
    }
}

TEST(ChannelsTest, MessengerGivesOneChannelPerName) {
    ChannelMessenger messenger;
    auto method = messenger.methodChannel(QStringLiteral("a"));
    EXPECT_EQ(messenger.methodChannel(QStringLiteral("a")), method);
    EXPECT_NE(messenger.methodChannel(QStringLiteral("b")), method);
    EXPECT_EQ(method->name(), QStringLiteral("a"));
    // The name "a" is already used by a method channel. Event channels are looked up separately,
    // so the same name may serve both.
    auto events = messenger.eventChannel(QStringLiteral("a"));
    EXPECT_EQ(messenger.eventChannel(QStringLiteral("a")), events);
    EXPECT_NE(messenger.eventChannel(QStringLiteral("b")), events);

    // The host installs, the application calls through its own lookup of the same name.
    messenger.methodChannel(QStringLiteral("shared"))->setMethodCallHandler([](const MethodCall&) {
        return MethodResult::success(QStringLiteral("from host"));
    });
    EXPECT_EQ(test::await(messenger.methodChannel(QStringLiteral("shared"))->invokeMethod(QStringLiteral("m"))).value(),
              QVariant(QStringLiteral("from host")));
}

// A producer that keeps the latest sink, as a platform stream handler does.
struct Producer {
    // Replaced on every listen. A test that needs the sink of an earlier stream has to keep its
    // own copy.
    std::shared_ptr<EventSink> sink;
    std::vector<QVariant> listens;
    std::vector<QVariant> cancels;

    // The callbacks capture this, so the producer must be alive whenever a stream starts or is
    // cancelled. The tests declare their subscriptions after it, so those are destroyed, and
    // cancelled, first.
    StreamHandler handler() {
        return StreamHandler{[this](const QVariant& arguments, std::shared_ptr<EventSink> newSink) {
                                 listens.push_back(arguments);
                                 sink = std::move(newSink);
                             },
                             [this](const QVariant& arguments) { cancels.push_back(arguments); }};
    }
};

// What one listener saw, in order.
struct Seen {
    QStringList log;

    // The callbacks write to this object, so it must outlive the subscription. The caller has to
    // keep the returned handle, since destroying it cancels. An error with code E1 and message
    // hiccup is logged as "error:E1/hiccup".
    Subscription listen(const ChannelEventStream& stream) {
        return stream.listen([this](const QVariant& event) { log << QStringLiteral("event:") + event.toString(); },
                             [this](const ChannelError& error) {
                                 log << QStringLiteral("error:") + error.code + QStringLiteral("/") + error.message;
                             },
                             [this] { log << QStringLiteral("done"); });
    }
};

TEST(ChannelsTest, EventsErrorsAndEndArriveLaterAndInOrder) {
    EventChannel channel(QStringLiteral("test/events"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    Seen seen;

    Subscription subscription = seen.listen(channel.receiveBroadcastStream(QStringLiteral("args")));
    // No turn of the event loop has passed, so the producer is told of the listener, with its
    // arguments, during listen itself. The sink used below is therefore already set.
    ASSERT_EQ(producer.listens, std::vector<QVariant>{QVariant(QStringLiteral("args"))});
    producer.sink->success(QStringLiteral("a"));
    producer.sink->error(QStringLiteral("E1"), QStringLiteral("hiccup"));
    producer.sink->success(QStringLiteral("b"));
    producer.sink->endOfStream();
    // The sink closes at once, although the listener hears of the end only later. What is sent
    // after that is dropped and must not show up behind "done".
    EXPECT_FALSE(producer.sink->isActive());
    producer.sink->success(QStringLiteral("after end"));
    // Nothing is delivered from inside the producer's calls, so a listener is never entered while
    // the producer is still sending.
    EXPECT_TRUE(seen.log.isEmpty());

    test::drainEventLoop();
    EXPECT_EQ(seen.log, (QStringList{QStringLiteral("event:a"), QStringLiteral("error:E1/hiccup"),
                                     QStringLiteral("event:b"), QStringLiteral("done")}));
    EXPECT_FALSE(subscription.isActive());
    // Cancelling a stream that has already ended must be harmless and must not reach the producer.
    subscription.cancel();
    EXPECT_TRUE(producer.cancels.empty()); // the producer ended it itself
}

TEST(ChannelsTest, CancelTellsTheProducerOnceAndDropsUndeliveredEvents) {
    EventChannel channel(QStringLiteral("test/cancel"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    Seen seen;

    {
        Subscription subscription = seen.listen(channel.receiveBroadcastStream(7));
        // Sent but not yet delivered when the handle goes at the end of this block. The empty log
        // below shows that it is dropped and not delivered to a listener that has left.
        producer.sink->success(QStringLiteral("queued"));
    } // destroying the handle cancels

    // The producer gets the arguments it was started with, here 7, so it can tell which stream to
    // stop.
    EXPECT_EQ(producer.cancels, std::vector<QVariant>{QVariant(7)});
    EXPECT_FALSE(producer.sink->isActive());
    // A producer may not have noticed the cancel yet, so sending to a closed sink must do nothing.
    producer.sink->success(QStringLiteral("late"));
    test::drainEventLoop();
    EXPECT_TRUE(seen.log.isEmpty());
    EXPECT_EQ(producer.cancels.size(), 1u);
}

TEST(ChannelsTest, BroadcastListenersShareOneProducerStream) {
    EventChannel channel(QStringLiteral("test/broadcast"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    const ChannelEventStream stream = channel.receiveBroadcastStream();
    Seen first;
    Seen second;

    Subscription a = first.listen(stream);
    Subscription b = second.listen(stream);
    // The second listener joins the running stream, and the producer is not started again.
    EXPECT_EQ(producer.listens.size(), 1u);
    producer.sink->success(1);
    // Delivered before the first listener leaves, since cancelling drops events that are still
    // queued. That is why both logs contain 1 and only the second contains 2.
    test::drainEventLoop();
    a.cancel();
    EXPECT_TRUE(producer.cancels.empty()); // one listener is left
    producer.sink->success(2);
    test::drainEventLoop();
    // The last listener leaves, and only now is the producer told to stop.
    b.cancel();

    EXPECT_EQ(first.log, QStringList{QStringLiteral("event:1")});
    EXPECT_EQ(second.log, (QStringList{QStringLiteral("event:1"), QStringLiteral("event:2")}));
    EXPECT_EQ(producer.cancels.size(), 1u);

    // Listening again starts a new producer stream.
    Subscription c = first.listen(stream);
    // The count of 2 shows that a stream object can be used again after all its listeners have
    // gone.
    EXPECT_EQ(producer.listens.size(), 2u);
}

TEST(ChannelsTest, NewStreamEndsTheRunningOne) {
    EventChannel channel(QStringLiteral("test/replace"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    Seen old;
    Seen fresh;

    Subscription a = old.listen(channel.receiveBroadcastStream(QStringLiteral("old")));
    // Kept because the next listen overwrites the producer's sink, and the test still has to send
    // through the old one.
    auto oldSink = producer.sink;
    oldSink->success(QStringLiteral("before"));
    // Another stream on the same channel takes over: the producer is told to cancel the one
    // started with "old" before this one goes on alone.
    Subscription b = fresh.listen(channel.receiveBroadcastStream(QStringLiteral("new")));
    oldSink->success(QStringLiteral("ignored"));
    producer.sink->success(QStringLiteral("x"));
    test::drainEventLoop();

    EXPECT_EQ(producer.cancels, std::vector<QVariant>{QVariant(QStringLiteral("old"))});
    // The event sent before the change is still delivered and comes ahead of "done". This differs
    // from a cancel by the listener, which drops whatever is queued.
    EXPECT_EQ(old.log, (QStringList{QStringLiteral("event:before"), QStringLiteral("done")}));
    EXPECT_EQ(fresh.log, QStringList{QStringLiteral("event:x")});
    a.cancel(); // already ended: no second cancel at the producer
    EXPECT_EQ(producer.cancels.size(), 1u);
}

TEST(ChannelsTest, ListenWithoutHandlerOrWithThrowingHandlerGivesAnErrorThenDone) {
    test::UncaughtErrors uncaught;
    EventChannel channel(QStringLiteral("test/broken"));
    Seen missing;
    // No handler is installed at this moment. One is set before the event loop runs, yet this
    // listener must still get the error that was true when it started listening.
    Subscription a = missing.listen(channel.receiveBroadcastStream());

    // The start fails, so there is nothing to stop and the cancel callback must not be called,
    // even when the subscription is destroyed.
    channel.setStreamHandler(
        StreamHandler{[](const QVariant&, std::shared_ptr<EventSink>) { throw std::runtime_error("cannot start"); },
                      [](const QVariant&) { throw std::runtime_error("not reached"); }});
    Seen throwing;
    Subscription b = throwing.listen(channel.receiveBroadcastStream());
    test::drainEventLoop();

    // The error names the channel, and "done" follows it, so a listener that waits for the end is
    // not left hanging.
    EXPECT_EQ(missing.log, (QStringList{QStringLiteral("error:notImplemented/No stream handler on channel test/broken"),
                                        QStringLiteral("done")}));
    EXPECT_EQ(throwing.log, (QStringList{QStringLiteral("error:error/cannot start"), QStringLiteral("done")}));
    // The failure went to the listener as an event and must not be reported a second time as
    // unhandled.
    EXPECT_TRUE(uncaught.messages.empty());
}

TEST(ChannelsTest, ThrowingListenerDoesNotStopTheStream) {
    test::UncaughtErrors uncaught;
    EventChannel channel(QStringLiteral("test/listener-throws"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    const ChannelEventStream stream = channel.receiveBroadcastStream();
    Seen seen;
    // Throws on every event and has no callback for errors. It is subscribed first, so its
    // exception comes up before the other listener gets the same event.
    Subscription a = stream.listen([](const QVariant&) { throw std::runtime_error("listener bug"); });
    Subscription b = seen.listen(stream);

    producer.sink->success(1);
    producer.sink->success(2);
    test::drainEventLoop();

    EXPECT_EQ(seen.log, (QStringList{QStringLiteral("event:1"), QStringLiteral("event:2")}));
    // One report for each of the two events, so the faulty listener stays subscribed after its
    // first exception.
    EXPECT_EQ(uncaught.messages.size(), 2u);
}

TEST(ChannelsTest, SubscriptionKeepsReceivingAfterTheStreamObjectIsGone) {
    EventChannel channel(QStringLiteral("test/lifetime"));
    Producer producer;
    channel.setStreamHandler(producer.handler());
    Seen seen;
    // The stream object is a temporary and is gone at the end of this line. The subscription must
    // hold what it needs for later events by itself.
    Subscription subscription = seen.listen(channel.receiveBroadcastStream());

    producer.sink->success(QStringLiteral("still here"));
    test::drainEventLoop();
    EXPECT_EQ(seen.log, QStringList{QStringLiteral("event:still here")});
}

TEST(ChannelsTest, ChannelValuesBecomeJson) {
    // Keyed by int, so it is not a QVariantMap, and its keys have to be turned into text to become
    // JSON names: 1 becomes "1".
    QMap<int, QVariant> intKeyed{{1, QStringLiteral("one")}, {2, QVariant()}};
    QVariantMap map{{QStringLiteral("list"), QVariantList{1, 2.5, true, QStringLiteral("s")}},
                    {QStringLiteral("nested"), QVariant::fromValue(intKeyed)},
                    {QStringLiteral("nothing"), QVariant()},
                    {QStringLiteral("big"), QVariant::fromValue(Q_UINT64_C(18446744073709551615))}};

    // The names come out sorted, so the text can be compared as a whole. The big number is the
    // largest unsigned 64-bit value, which would be changed by a detour through a double or a
    // signed integer.
    EXPECT_EQ(toJsonText(channelValueToJson(map)),
              QStringLiteral(R"({"big":18446744073709551615,"list":[1,2.5,true,"s"],"nested":{"1":"one","2":null},)"
                             R"("nothing":null})"));
    EXPECT_EQ(channelValueAsTextKeyedMap(QVariant::fromValue(intKeyed))->keys(),
              (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    // Only maps can be keyed by text, so plain text and a list give no value instead of an empty
    // map.
    EXPECT_FALSE(channelValueAsTextKeyedMap(QStringLiteral("text")).has_value());
    EXPECT_FALSE(channelValueAsTextKeyedMap(QVariantList{1}).has_value());
    // JSON has no way to write NaN, so it becomes null.
    EXPECT_EQ(channelValueToJson(std::numeric_limits<double>::quiet_NaN()), Json(nullptr));

    QVariant deep = 1;
    // Wraps the number in 500 lists, one inside the other. The check asks only that the outermost
    // is still an array and leaves open at which depth the conversion stops.
    for (int i = 0; i < 500; ++i) {
        deep = QVariantList{deep};
    }
    EXPECT_TRUE(channelValueToJson(deep).is_array()); // cut off, not a stack overflow
}

} // namespace
} // namespace tovrin
