// The application's side of the host's network channels: events in, the firewall request out.

#include "core/infrastructure/channels/channel_value.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "features/native_network/data/native_network_diagnostics_service_impl.h"
#include "native_network_test_host.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Builds a complete message. Tests remove or overwrite single keys to get an incomplete or
// malformed one, so a failure can be tied to that key.
QVariantMap interfaceMessage(const QString& state, const QStringList& addresses = {}) {
    return QVariantMap{{QStringLiteral("timestamp"), QStringLiteral("2026-03-05T09:41:07.000Z")},
                       {QStringLiteral("eventType"), QStringLiteral("interface_change")},
                       {QStringLiteral("platform"), QStringLiteral("linux")},
                       {QStringLiteral("adapterName"), QStringLiteral("lan0")},
                       {QStringLiteral("adapterType"), QStringLiteral("ethernet")},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("ipAddresses"), addresses}};
}

// Collects what the service emits next to what it logs, so a test can tell a dropped message from
// a delivered one.
class NativeNetworkDiagnosticsTest : public test::NativeNetworkHostTest {
protected:
    NativeNetworkDiagnosticsTest() {
        // Subscribing here, before a test starts the service, means that the first event of the
        // stream is collected too. The base class has already built the service at this point.
        subscription = service->events().listen([this](const NativeNetworkEvent& event) { received.append(event); });
    }

    QList<LogEntry> linesTagged(const char* tag) const {
        QList<LogEntry> lines;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.tag == QString::fromLatin1(tag)) {
                lines.append(entry);
            }
        }
        return lines;
    }
    // Reduces the service's own lines to their texts in the order they were logged, so a test can
    // compare the whole sequence and notice an extra line as well as a missing one.
    QStringList serviceMessages() const {
        QStringList messages;
        for (const LogEntry& entry : linesTagged(NativeNetworkDiagnosticsServiceImpl::kLogTag)) {
            messages.append(entry.message);
        }
        return messages;
    }

    // Declared before the subscription, so the list the callback appends to is destroyed after it.
    QList<NativeNetworkEvent> received;
    Subscription subscription;
};

// A second start while listening is a no-op: the host sees one listener and the log gets one line.
TEST_F(NativeNetworkDiagnosticsTest, ListensOnceAndFillsWhatTheHostLeftOut) {
    host.install();
    test::await(service->startListening());
    test::await(service->startListening());
    EXPECT_EQ(host.listens, 1);
    EXPECT_TRUE(service->isListening());
    ASSERT_EQ(linesTagged("NativeNetDiag").size(), 1);
    EXPECT_EQ(linesTagged("NativeNetDiag").front().message,
              QStringLiteral("Started listening for native network events"));

    QVariantMap bare = interfaceMessage(QStringLiteral("up"), {QStringLiteral("10.77.0.2")});
    bare.remove(QStringLiteral("timestamp"));
    bare.remove(QStringLiteral("platform"));
    // This time differs from the 09:41:07 in the full messages, so a match proves that the missing
    // timestamp came from the clock. The 125 ms show that fractions of a second are kept.
    scheduler->wallClock()->set(DateTime::utc(2026, 3, 5, 11, 0, 0, 125));
    host.send(bare);
    // The same message as JSON text is the same event.
    const QVariantMap full = interfaceMessage(QStringLiteral("changed"), {QStringLiteral("10.77.0.9")});
    host.send(full);
    host.send(QString::fromUtf8(toJsonBytes(channelValueToJson(full))));

    ASSERT_EQ(received.size(), 3);
    // The host named no platform in the first message, so the service filled in its own value. A
    // platform that the host does send, as in the second message, is kept.
    EXPECT_EQ(received[0].platform(), QStringLiteral("windows"));
    EXPECT_EQ(received[0].timestamp(), DateTime::utc(2026, 3, 5, 11, 0, 0, 125).toLocal());
    EXPECT_EQ(received[0].as<NetworkInterfaceChangeEvent>()->ipAddresses, QStringList{QStringLiteral("10.77.0.2")});
    EXPECT_EQ(received[1].platform(), QStringLiteral("linux"));
    EXPECT_EQ(received[1], received[2]);
}

TEST_F(NativeNetworkDiagnosticsTest, BadMessagesAreLoggedAndDroppedAndTheNextOneStillArrives) {
    host.install();
    test::await(service->startListening());
    // Removes the line about the start, because the messages are compared as a complete list
    // below.
    capture.clear();

    QVariantMap badStamp = interfaceMessage(QStringLiteral("up"));
    // The message is a proper map with one unreadable field. A timestamp that is present but wrong
    // is an error, unlike a missing one, which is filled in.
    badStamp.insert(QStringLiteral("timestamp"), QStringLiteral("half past nine"));
    host.send(badStamp);
    host.send(QStringLiteral("{not json"));
    // This is valid JSON but not an object, so it counts as a parse failure. The same list sent as
    // a QVariantList further down is refused by its type before any parsing.
    host.send(QStringLiteral("[1, 2]"));
    host.send(42);
    host.send(QVariantList{1, 2});
    host.send(interfaceMessage(QStringLiteral("down")));

    EXPECT_EQ(serviceMessages(), QStringList({QStringLiteral("Failed to parse native network event"),
                                              QStringLiteral("Failed to parse native network event"),
                                              QStringLiteral("Failed to parse native network event"),
                                              QStringLiteral("Unexpected native event type: int"),
                                              QStringLiteral("Unexpected native event type: QVariantList")}));
    // The first three lines are the parse failures, and each carries the exception that caused it.
    for (const LogEntry& entry : linesTagged("NativeNetDiag").mid(0, 3)) {
        EXPECT_EQ(entry.level, LogLevel::error);
        EXPECT_TRUE(entry.exception.has_value());
    }
    // One event out of six messages: the five bad ones were dropped and the stream outlived them.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].as<NetworkInterfaceChangeEvent>()->state, QStringLiteral("down"));
}

TEST_F(NativeNetworkDiagnosticsTest, StreamErrorsAreLoggedAndTheEndAllowsListeningAgain) {
    host.install();
    test::await(service->startListening());
    host.send(interfaceMessage(QStringLiteral("up")));
    // An error on the stream is logged but does not close it, so the message after it is still
    // delivered and the service still counts as listening.
    host.sendError(QStringLiteral("watch_failed"));
    host.send(interfaceMessage(QStringLiteral("down")));
    EXPECT_EQ(received.size(), 2);
    EXPECT_TRUE(service->isListening());

    host.end();
    EXPECT_FALSE(service->isListening());
    // The end of the stream resets the listening state. Without that, this start would be taken
    // for a repeated one and the host would not see a second listener.
    test::await(service->startListening());
    EXPECT_EQ(host.listens, 2);
    host.send(interfaceMessage(QStringLiteral("up")));
    // The test did not subscribe again: its subscription to the service's events stays valid
    // across the end of one host stream and the start of the next.
    EXPECT_EQ(received.size(), 3);
    EXPECT_EQ(serviceMessages(), QStringList({QStringLiteral("Started listening for native network events"),
                                              QStringLiteral("Native network event stream error"),
                                              QStringLiteral("Native network event stream closed"),
                                              QStringLiteral("Started listening for native network events")}));
}

TEST_F(NativeNetworkDiagnosticsTest, AMissingOrRefusingHostLeavesTheServiceWithoutEvents) {
    // No handler is installed yet. The start completes normally and logs a warning instead of
    // throwing, since a platform without this channel is an expected case.
    test::await(service->startListening());
    EXPECT_FALSE(service->isListening());
    const auto missing =
        capture.withMessage(QStringLiteral("Native network event channel is not registered on this platform"));
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.front().level, LogLevel::warning);
    EXPECT_EQ(missing.front().data->at("platform"), "windows");
    EXPECT_EQ(missing.front().data->at("error"), "No stream handler on channel com.velkora/native_network_events");

    host.installRefusing();
    // The same service tries again after the failed start, which works because that start did not
    // leave it marked as listening.
    test::await(service->startListening());
    // Gives a late error or close notice the chance to arrive before the checks below claim there
    // was none.
    test::drainEventLoop();
    EXPECT_FALSE(service->isListening());
    const auto refused = capture.withMessage(QStringLiteral("Failed to start native network listener"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.front().level, LogLevel::error);
    EXPECT_TRUE(refused.front().exception->contains(QStringLiteral("no watcher")));
    // A refused start is reported once, as a failed start, and not a second time as a stream error
    // or a closed stream.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Native network event stream error")).isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Native network event stream closed")).isEmpty());
}

// Firewall requests.

struct FirewallOutcome {
    // Either the status or the error is filled, depending on how the request ended. Both stay
    // empty while it is pending.
    std::optional<FirewallRuleStatus> status;
    std::exception_ptr error;
    bool done = false;
};

// Runs a request alongside the test, so the test can move virtual time while it is pending.
// Awaiting it directly would leave nobody to advance the clock. The outcome is shared by value,
// which keeps it alive for as long as the coroutine needs it.
QCoro::Task<void> runFirewallRequest(QCoro::Task<FirewallRuleStatus> request,
                                     std::shared_ptr<FirewallOutcome> outcome) {
    try {
        outcome->status = co_await std::move(request);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set after success and after failure alike, so it means finished and not succeeded.
    outcome->done = true;
}

// Plays the host's end of the method channel, using the same messenger and channel name as the
// service, and records each call it answers.
class FirewallRequestTest : public NativeNetworkDiagnosticsTest {
protected:
    std::shared_ptr<MethodChannel> channel =
        messenger->methodChannel(QString::fromLatin1(NativeNetworkDiagnosticsServiceImpl::kMethodChannelName));
    QList<MethodCall> calls;

    // Replaces the previous handler. The lambda holds its own copy of the reply and gives it to
    // every call until the next replacement.
    void answerWith(MethodResult reply) {
        channel->setMethodCallHandler(MethodChannel::SyncHandler([this, reply](const MethodCall& call) {
            calls.append(call);
            return reply;
        }));
    }
};

// Everything except the error and the inspection keeps its default, so comparing with this also
// checks that a failure sets no other field.
FirewallRuleStatus failedWith(const char* error, std::optional<QString> inspection = std::nullopt) {
    FirewallRuleStatus status;
    status.error = QString::fromLatin1(error);
    status.inspection = std::move(inspection);
    return status;
}

// Expected failures come back as a status with a code in its error field, not as an exception. A
// platform error passes on the host's own code, while an empty reply and a missing handler get the
// service's codes.
TEST_F(FirewallRequestTest, RepliesBecomeStatusesAndExpectedFailuresCarryTheirCode) {
    FirewallRuleStatus defaults;
    defaults.present = true;
    FirewallRuleStatus mixed;
    mixed.blockedByRule = true;
    // The reply lists a 7 between these two names. Entries that are not strings are skipped, and
    // the null firewallEnabled is treated like an absent field.
    mixed.blockingRules = {QStringLiteral("Block Tovrin"), QStringLiteral("Block all")};
    struct Case {
        const char* label;
        std::optional<MethodResult> reply; // nullopt: no handler
        FirewallRuleStatus expected;
    };
    const Case cases[] = {
        {"present only", MethodResult::success(QVariantMap{{QStringLiteral("present"), true}}), defaults},
        {"mixed blocking rules",
         MethodResult::success(
             QVariantMap{{QStringLiteral("blockedByRule"), true},
                         {QStringLiteral("blockingRules"),
                          QVariantList{QStringLiteral("Block Tovrin"), 7, QStringLiteral("Block all")}},
                         {QStringLiteral("firewallEnabled"), QVariant::fromValue(nullptr)}}),
         mixed},
        {"null reply", MethodResult::success(), failedWith("null_result")},
        {"platform error", MethodResult::error(QStringLiteral("firewalld_unreadable"), QStringLiteral("denied")),
         failedWith("firewalld_unreadable")},
        {"no handler", std::nullopt, failedWith("missing_plugin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.reply) {
            answerWith(*c.reply);
        } else {
            // Clears the handler left by the previous case, so that the call finds nobody on the
            // channel.
            channel->setMethodCallHandler(nullptr);
        }
        EXPECT_EQ(test::await(service->ensureFirewallRule(8765, 8775, false)), c.expected);
    }
    // Five cases but four calls, because the last one had no handler to record it.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls.front().method, QStringLiteral("ensureFirewallRule"));
    EXPECT_EQ(calls.front().arguments.toMap(), (QVariantMap{{QStringLiteral("startPort"), 8765},
                                                            {QStringLiteral("endPort"), 8775},
                                                            {QStringLiteral("promptIfMissing"), false}}));

    const auto failed = capture.withMessage(QStringLiteral("ensureFirewallRule failed"));
    // Only the platform error is logged under this message. The null reply adds no such line, and
    // the missing handler has its own warning.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().level, LogLevel::error);
    EXPECT_EQ(failed.front().data->at("code"), "firewalld_unreadable");
    const auto missing =
        capture.withMessage(QStringLiteral("Native firewall channel is not registered on this platform"));
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.front().level, LogLevel::warning);
    EXPECT_EQ(missing.front().data->at("error"),
              "No implementation found for method ensureFirewallRule on channel com.velkora/native_network_diag");
}

// A known field of the wrong type, or a reply that is not a map, throws. This is stricter than the
// treatment of a stray entry inside the blocking rules, which is merely skipped.
TEST_F(FirewallRequestTest, AMalformedReplyFailsTheRequest) {
    const MethodResult replies[] = {
        MethodResult::success(QVariantMap{{QStringLiteral("present"), QStringLiteral("yes")}}),
        MethodResult::success(QVariantMap{{QStringLiteral("currentProfiles"), 1.5}}),
        MethodResult::success(QStringLiteral("present"))};
    for (const MethodResult& reply : replies) {
        answerWith(reply);
        EXPECT_THROW(test::await(service->ensureFirewallRule(8765, 8775)), FormatException);
    }
}

TEST_F(FirewallRequestTest, AHostThatNeverAnswersTimesOutAfter150SecondsAndItsLateAnswerIsDropped) {
    Completer<MethodResult> hostAnswer;
    // The handler suspends until the test completes hostAnswer, so the request stays open for as
    // long as the test wants.
    channel->setMethodCallHandler(MethodChannel::Handler([hostAnswer](MethodCall) -> QCoro::Task<MethodResult> {
        auto answer = hostAnswer.future();
        co_return co_await std::move(answer);
    }));
    auto outcome = std::make_shared<FirewallOutcome>();
    // QCoro tasks start running when they are created, so the request is already waiting for the
    // host before the clock moves.
    QCoro::Task<void> runner = runFirewallRequest(service->ensureFirewallRule(8765, 8775), outcome);

    // One second short of the limit the request must still be pending. The next second makes
    // exactly 150 and ends it.
    scheduler->advance(149s);
    EXPECT_FALSE(outcome->done);
    scheduler->advance(1s);
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->status.has_value());
    // A timeout also sets the inspection to "none", which the other failure codes leave empty.
    EXPECT_EQ(*outcome->status, failedWith("timeout", QStringLiteral("none")));
    const auto late = capture.withMessage(QStringLiteral("ensureFirewallRule did not answer in time"));
    ASSERT_EQ(late.size(), 1);
    EXPECT_EQ(late.front().level, LogLevel::warning);
    EXPECT_EQ(late.front().data->at("timeoutSeconds"), 150);

    hostAnswer.complete(MethodResult::success(QVariantMap{{QStringLiteral("present"), true}}));
    // Lets the handler resume and deliver its answer. Only then does an unchanged status show that
    // the late reply was ignored.
    test::drainEventLoop();
    EXPECT_EQ(*outcome->status, failedWith("timeout", QStringLiteral("none")));
    EXPECT_EQ(capture.withMessage(QStringLiteral("ensureFirewallRule did not answer in time")).size(), 1);
}

TEST_F(FirewallRequestTest, WithoutAskingTheHostInboundAccessIsOpen) {
    // The host would report the rule as absent, so the present status below cannot have come from
    // it.
    answerWith(MethodResult::success(QVariantMap{{QStringLiteral("present"), false}}));
    NativeNetworkDiagnosticsServiceImpl::Options options;
    options.asksHostAboutFirewall = false;
    NativeNetworkDiagnosticsServiceImpl quiet(messenger, scheduler, scheduler->wallClock(), options);
    FirewallRuleStatus open;
    open.present = true;
    EXPECT_EQ(test::await(quiet.ensureFirewallRule(8765, 8775)), open);
    EXPECT_TRUE(calls.isEmpty());
}

} // namespace
} // namespace tovrin
