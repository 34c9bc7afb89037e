// The firewall request's time limits in virtual time, and the order in which the application receives a
// request's log lines and its answer, over the host's channels with firewalld served on a private bus.
#include "core/domain/entities/firewall_rule_status.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "firewall_check.h"
#include "host/firewalld_stand_in.h"
#include "host/private_system_bus.h"
#include "host_channels.h"
#include "platform/linux/linux_firewall_reader.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <QDBusConnection>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovrin::host {
namespace {

using namespace std::chrono_literals;

// Two names give two separate connections, so the calls really cross the bus, and firewalld's side
// can be cut off while the reader's stays up, as TearDown does.
const QString kLimitsReaderBus = QStringLiteral("tovrin-limits-reader");
const QString kLimitsFirewalldBus = QStringLiteral("tovrin-limits-firewalld");
const QString kStillWaiting = QStringLiteral("Firewall repair still waiting on the authorization prompt");

class FirewallLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) {
            GTEST_SKIP() << bus.error().toStdString();
        }
        readerBus = QDBusConnection::connectToBus(bus.address(), kLimitsReaderBus);
        ASSERT_TRUE(readerBus.isConnected());
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), kLimitsFirewalldBus);
        // The object is registered before the name, so whoever sees the name on the bus finds the
        // object answering. SubPath lets it handle the paths below its own as well.
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), &firewalld,
                                                  QDBusConnection::SubPath));
        ASSERT_TRUE(service.registerService(test::kFirewalldName));
        tasksBefore = detachedTasksInFlight();
    }

    void TearDown() override {
        // GoogleTest runs TearDown after a skip in SetUp too; there is then no connection or
        // request to end.
        if (bus.address().isEmpty()) {
            return;
        }
        // Every request ends: held calls fail with firewalld gone, and every limit passes.
        QDBusConnection::disconnectFromBus(kLimitsFirewalldBus);
        // Ten minutes exceeds the longest limit set here, the 200 s for a change, so no request is
        // left waiting on the scheduler.
        scheduler->advance(10min);
        // Answers are keyed by request number, so two requests with the same number would count as
        // one answer and this wait would run out.
        EXPECT_TRUE(tovrin::test::runEventLoopUntil([this] { return answers.size() == sent; }, 20s));
        // The detached requests write to members of this fixture, so they must have ended before
        // it goes away.
        EXPECT_TRUE(tovrin::test::runEventLoopUntil([this] { return detachedTasksInFlight() <= tasksBefore; }, 20s));
        tovrin::test::drainEventLoop();
        tovrin::test::flushDeletes();
        messenger.reset();
        QDBusConnection::disconnectFromBus(kLimitsReaderBus);
    }

    // The host's channels as the program makes them, with every limit on the fake scheduler; the
    // application's side records each log line as it arrives.
    void startChannels(std::chrono::milliseconds changeTimeout = LinuxFirewallReader::kChangeTimeout) {
        LinuxFirewallReader::Options options;
        const QDBusConnection connection = readerBus;
        options.bus = [connection] { return connection; };
        options.fileSystemRoot = root.path();
        options.interfaceNames = [] { return QStringList{QStringLiteral("lan0")}; };
        options.changeTimeout = changeTimeout;
        // The same scheduler goes to the reader and to the channels below: the limit on a change
        // and the limit on the whole request then advance together, and their lengths settle which
        // one ends first.
        options.scheduler = scheduler;
        HostChannels::Dependencies dependencies;
        dependencies.firewall = std::make_shared<LinuxFirewallReader>(options);
        dependencies.scheduler = scheduler;
        messenger = HostChannels::create(std::move(dependencies));
        messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))
            ->setMethodCallHandler(MethodChannel::SyncHandler([this](const MethodCall& call) {
                events.append(call.arguments.toMap().value(QStringLiteral("message")).toString());
                return MethodResult::success();
            }));
    }

    // Asks as the application does; the answer is recorded as "answer <n>" the moment it arrives.
    void request(int n, bool prompt = true) {
        // Counted before the call starts, so TearDown knows of the request even while no answer
        // has come.
        ++sent;
        auto receiving = receive(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel)), n,
                                 QVariantMap{{QStringLiteral("startPort"), 8765},
                                             {QStringLiteral("endPort"), 8775},
                                             {QStringLiteral("promptIfMissing"), prompt}});
        detach(std::move(receiving), QStringLiteral("firewall limits test request"));
    }

    // Parameters are taken by value because the coroutine outlives the call in request; references
    // would dangle once it suspends.
    QCoro::Task<void> receive(std::shared_ptr<MethodChannel> channel, int n, QVariantMap arguments) {
        auto call = channel->invokeMethod(QStringLiteral("ensureFirewallRule"), arguments);
        const MethodResult result = co_await std::move(call);
        // Recorded before the answer is stored, so a test that has seen the answer also finds this
        // entry and the log lines that came before it.
        events.append(QStringLiteral("answer %1").arg(n));
        answers.insert(n, FirewallRuleStatus::fromMap(channelValueToJson(result.value())));
    }

    bool waitFor(const std::function<bool()>& condition) { return tovrin::test::runEventLoopUntil(condition, 20s); }

    qsizetype callsOf(const QString& member) const { return firewalld.calls.count(member); }

    test::PrivateSystemBus bus;
    QTemporaryDir root;
    QDBusConnection readerBus{QString()};
    test::StandInFirewalld firewalld;
    std::shared_ptr<tovrin::test::FakeScheduler> scheduler = std::make_shared<tovrin::test::FakeScheduler>();
    std::shared_ptr<ChannelMessenger> messenger;
    QStringList events;
    QMap<int, FirewallRuleStatus> answers;
    qsizetype sent = 0;
    int tasksBefore = 0;
};

TEST_F(FirewallLimitsTest, AChangeUnansweredFor120SecondsIsReportedAsStillWaiting) {
    firewalld.holdChanges = true;
    startChannels();
    request(1);
    ASSERT_TRUE(waitFor([this] { return firewalld.changes.size() == 1; }));

    scheduler->advance(119s);
    tovrin::test::drainEventLoop();
    EXPECT_TRUE(answers.isEmpty());

    scheduler->advance(2s);
    ASSERT_TRUE(waitFor([this] { return answers.contains(1); }));
    const FirewallRuleStatus status = answers.value(1);
    EXPECT_EQ(status.error, QStringLiteral("elevation_pending"));
    EXPECT_FALSE(status.added);
    EXPECT_FALSE(status.uacDeclined);
    // The permanent change is never asked for while the runtime one waits on the user.
    EXPECT_EQ(firewalld.changes, QStringList{QStringLiteral("runtime public 8765-8775/tcp")});
    EXPECT_EQ(events, (QStringList{kStillWaiting, QStringLiteral("answer 1")}));
}

TEST_F(FirewallLimitsTest, ARequestIsAnsweredWithin145SecondsAndAnAnsweredOneNeverPrompts) {
    // Changes may wait longer than the request may: the bound answers first.
    firewalld.holdChanges = true;
    startChannels(200s);
    request(1);
    ASSERT_TRUE(waitFor([this] { return firewalld.changes.size() == 1; }));
    scheduler->advance(30s);
    // The second request reads, then waits for the first one's repair.
    request(2);
    // The second such call comes from request 2 and shows that it has got as far as reading the
    // zone, so time may move on.
    ASSERT_TRUE(waitFor([this] { return callsOf(QStringLiteral("getZoneSettings2")) == 2; }));

    // This reaches 30 + 114 = 144 s after request 1 began, one second short of its bound.
    scheduler->advance(114s);
    tovrin::test::drainEventLoop();
    EXPECT_TRUE(answers.isEmpty());
    scheduler->advance(1s);
    ASSERT_TRUE(waitFor([this] { return answers.contains(1); }));
    EXPECT_EQ(answers.value(1).error, QStringLiteral("elevation_pending"));
    EXPECT_EQ(events, (QStringList{kStillWaiting, QStringLiteral("answer 1")}));

    // Request 2 began at 30 s, so its own 145 s end at 175 s: this step reaches 174 s, and the
    // next second brings the answer.
    scheduler->advance(29s);
    tovrin::test::drainEventLoop();
    EXPECT_FALSE(answers.contains(2));
    scheduler->advance(1s);
    ASSERT_TRUE(waitFor([this] { return answers.contains(2); }));
    EXPECT_EQ(answers.value(2).error, QStringLiteral("elevation_pending"));
    EXPECT_EQ(events.mid(2), (QStringList{kStillWaiting, QStringLiteral("answer 2")}));

    // The first change's own limit: its outcome is logged after its answer; the second request gets the
    // turn but nobody waits for it any more, so the user is not asked again.
    scheduler->advance(25s);
    // The clock now stands at 175 + 25 = 200 s, where the held change runs out.
    ASSERT_TRUE(waitFor([this] {
        return events.contains(QStringLiteral("Firewall repair dropped — its request was already answered"));
    }));
    // Entries 0 to 3 are the waiting line and the answer of each request, so entry 4 is the late
    // outcome of the first change.
    EXPECT_EQ(events.mid(4, 1), QStringList{kStillWaiting});
    EXPECT_EQ(firewalld.changes, QStringList{QStringLiteral("runtime public 8765-8775/tcp")});
}

TEST_F(FirewallLimitsTest, AReadUnansweredFor5SecondsLeavesTheFirewallUnverifiedAndNotGating) {
    firewalld.holdReads = true;
    startChannels();
    request(1);
    ASSERT_TRUE(waitFor([this] { return callsOf(QStringLiteral("getDefaultZone")) == 1; }));

    scheduler->advance(4s);
    tovrin::test::drainEventLoop();
    EXPECT_TRUE(answers.isEmpty());

    scheduler->advance(1s);
    ASSERT_TRUE(waitFor([this] { return answers.contains(1); }));
    const FirewallRuleStatus status = answers.value(1);
    EXPECT_EQ(status.inspection, QStringLiteral("unverified"));
    // Present without an error means the range is not treated as closed; a reading that failed
    // must not lead to a prompt or a change.
    EXPECT_TRUE(status.present);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_TRUE(firewalld.changes.isEmpty());
    EXPECT_EQ(events, (QStringList{QStringLiteral("Firewall rules could not be read"),
                                   QStringLiteral("Firewall rules not readable without privileges — not gating"),
                                   QStringLiteral("answer 1")}));
}

TEST_F(FirewallLimitsTest, EachRequestsLinesReachTheApplicationBeforeItsAnswer) {
    struct Case {
        const char* label;
        bool prompt;
        bool refuse;
        bool refusePermanent;
        QStringList events;
    };
    // The three flags are prompt, refuse and refusePermanent, in this order. With just the
    // permanent change refused the range is open at runtime, so the repair still counts as added
    // and one more line warns that a reload undoes it.
    const Case cases[] = {
        {"no prompt",
         false,
         false,
         false,
         {QStringLiteral("Firewall rule missing — prompt suppressed by back-off"), QStringLiteral("answer 1")}},
        {"refused",
         true,
         true,
         false,
         {QStringLiteral("Firewall repair not applied — authorization declined"), QStringLiteral("answer 1")}},
        {"permanent refused",
         true,
         false,
         true,
         {QStringLiteral("Firewall ports opened — open until the firewall reloads"),
          QStringLiteral("Firewall rule added and verified"), QStringLiteral("answer 1")}},
        {"added", true, false, false, {QStringLiteral("Firewall rule added and verified"), QStringLiteral("answer 1")}},
    };
    for (const Case& item : cases) {
        firewalld.zones.clear();
        firewalld.refuseChanges = item.refuse;
        firewalld.refusePermanent = item.refusePermanent;
        events.clear();
        // Cleared together with sent: each case reuses number 1, and TearDown compares the two
        // counts.
        answers.clear();
        sent = 0;
        startChannels();
        request(1, item.prompt);
        ASSERT_TRUE(waitFor([this] { return answers.contains(1); })) << item.label;
        // Lets a line that comes too late still arrive, so that the comparison would show it after
        // the answer.
        tovrin::test::drainEventLoop();
        EXPECT_EQ(events, item.events) << item.label;
    }
}

TEST_F(FirewallLimitsTest, TwoRequestsAtOnceEachSendTheirLinesBeforeTheirAnswer) {
    startChannels();
    request(1);
    request(2);
    ASSERT_TRUE(waitFor([this] { return answers.size() == 2; }));
    tovrin::test::drainEventLoop();
    ASSERT_EQ(events.size(), 4) << events.join(QLatin1Char('|')).toStdString();
    EXPECT_LT(events.indexOf(QStringLiteral("Firewall rule added and verified")),
              events.indexOf(QStringLiteral("answer 1")));
    // The repairs take turns, so request 2 finds the range already opened by request 1 and logs it
    // as present instead of adding it again.
    EXPECT_LT(events.indexOf(QStringLiteral("Firewall rule present")), events.indexOf(QStringLiteral("answer 2")));
    EXPECT_EQ(firewalld.changes, (QStringList{QStringLiteral("runtime public 8765-8775/tcp"),
                                              QStringLiteral("permanent public 8765-8775/tcp")}));
}

} // namespace
} // namespace tovrin::host
