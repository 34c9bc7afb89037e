#include "sharing_pair_namespace.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

// Two real programs, each a device of its own owner: A on lan0 (10.77.0.1) holds the project "Pump
// station"; B on lan1 (10.77.0.2) has never seen it. A shares it and B joins with the offer's text, each
// through its test control socket, which runs the share dialog's and the join screen's state holders
// as those screens do. The side on lan0 runs A and drives both; B's side only starts and stops B.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const test::SharingPair kHoldPair("01jshh");

// Both programs' automatic sync period in this test.
constexpr std::chrono::milliseconds kShareHoldInterval = 2s;

// The program's pins for the project (see "pins"); an empty object when it did not answer.
QJsonObject shareHoldPinsOf(const test::AppProcess& program) {
    const QList<QJsonObject> answers = program.command(
        QJsonObject{{u"command"_s, u"pins"_s}, {u"projectId"_s, kHoldPair.projectOfA().projectId}},
        [](const QJsonObject&) { return true; }, 10s);
    return !answers.isEmpty() && test::sharingPairIsEvent(answers.last(), u"pins"_s) ? answers.last() : QJsonObject();
}

TOVRIN_CTEST_RESOURCE_LOCK(SharingHoldersNamespaceTest, test::kMdnsInNamespacesLock);

// A shares, B scans the offer's text and confirms: B's join screen ends at JoinProjectQrComplete for the
// project, A's dialog at ShareProjectComplete; each pins the other for the project with automatic sync
// on; and an edit on A reaches B at B's next automatic sync, which nobody asks for.
TEST(SharingHoldersNamespaceTest, ASharesBJoinsWithTheOfferTextAndAnEditOnAReachesBByItself) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        test::sharingPairRunB(220s);
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    kHoldPair.seed();
    test::netnsMarkReady(u"seeded"_s);
    test::SharingPairDevice a(true);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, 60s));
    const test::AppProcess b = test::SharingPair::logOf(u"b"_s);
    // Both up and on the link: each lists the other (the owner is loaded long before).
    ASSERT_TRUE(test::SharingPair::bothListed(a.app, b));
    ASSERT_TRUE(a.app.setAutoSyncInterval(kShareHoldInterval)) << test::SharingPair::tails();
    ASSERT_TRUE(b.setAutoSyncInterval(kShareHoldInterval)) << test::SharingPair::tails();
    const QJsonObject pinsBefore = shareHoldPinsOf(b);
    ASSERT_TRUE(pinsBefore.value(u"pinnedDeviceId"_s).isNull()) << test::SharingPair::tails();

    // A's share dialog: its offer as text.
    test::SharingPairControl toA(a.app.controlPath());
    ASSERT_TRUE(toA.send(QJsonObject{{u"command"_s, u"share"_s},
                                     {u"projectId"_s, kHoldPair.projectOfA().projectId},
                                     {u"projectName"_s, kHoldPair.projectOfA().projectName}}));
    const auto offer =
        toA.waitFor([](const QJsonObject& answer) { return test::sharingPairIsEvent(answer, u"offer"_s); }, 30s);
    ASSERT_TRUE(offer) << test::dumpAnswers(toA.answers).toStdString() << "\n" << test::SharingPair::tails();
    const QString offerText = offer->value(u"text"_s).toString();
    EXPECT_TRUE(offerText.contains(test::netnsAddressOf(test::NetnsSide::lan0))) << offerText.toStdString();

    // B's join screen takes the text and confirms.
    const qsizetype joinFrom = b.lines().size();
    test::SharingPairControl toB(b.controlPath());
    ASSERT_TRUE(toB.send(QJsonObject{{u"command"_s, u"join"_s}, {u"text"_s, offerText}}));
    const auto joined =
        toB.waitFor([](const QJsonObject& answer) { return test::sharingPairIsEvent(answer, u"done"_s); }, 90s);
    ASSERT_TRUE(joined) << test::dumpAnswers(toB.answers).toStdString() << "\n" << test::SharingPair::tails();
    ASSERT_EQ(joined->value(u"state"_s).toString(), u"JoinProjectQrComplete"_s)
        << test::dumpAnswers(toB.answers).toStdString() << "\n"
        << test::SharingPair::tails();
    const QStringList joinStates = toB.states();
    const QStringList joinRoad{u"JoinProjectQrValidating"_s,    u"JoinProjectConnecting"_s,
                               u"JoinProjectWaitingApproval"_s, u"JoinProjectFound"_s,
                               u"JoinProjectSyncing"_s,         u"JoinProjectQrComplete"_s};
    EXPECT_EQ(joinStates, joinRoad) << test::dumpAnswers(toB.answers).toStdString();
    const auto complete = toB.waitFor(
        [](const QJsonObject& answer) {
            return test::sharingPairIsEvent(answer, u"state"_s) &&
                   answer.value(u"state"_s).toString() == u"JoinProjectQrComplete"_s;
        },
        0s);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value(u"projectId"_s).toString(), kHoldPair.projectOfA().projectId);
    EXPECT_EQ(complete->value(u"projectName"_s).toString(), kHoldPair.projectOfA().projectName);
    EXPECT_GT(complete->value(u"rowCount"_s).toInteger(), 0);

    // A's dialog ends with the transfer.
    const auto shared =
        toA.waitFor([](const QJsonObject& answer) { return test::sharingPairIsEvent(answer, u"done"_s); }, 30s);
    ASSERT_TRUE(shared) << test::dumpAnswers(toA.answers).toStdString() << "\n" << test::SharingPair::tails();
    const QStringList shareStates = toA.states();
    ASSERT_FALSE(shareStates.isEmpty());
    EXPECT_EQ(shareStates.first(), u"ShareProjectGenerating"_s);
    EXPECT_EQ(shareStates.value(1), u"ShareProjectReady"_s);
    EXPECT_EQ(shareStates.last(), u"ShareProjectComplete"_s) << test::dumpAnswers(toA.answers).toStdString();
    const auto sharedState = toA.waitFor(
        [](const QJsonObject& answer) {
            return test::sharingPairIsEvent(answer, u"state"_s) &&
                   answer.value(u"state"_s).toString() == u"ShareProjectComplete"_s;
        },
        0s);
    ASSERT_TRUE(sharedState);
    EXPECT_EQ(sharedState->value(u"joinerDeviceId"_s).toString(), kHoldPair.deviceB());

    // The project is B's now, and each pins the other for it with automatic sync on.
    EXPECT_EQ(test::readStoredText(test::SharingPair::databaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?",
                                   {kHoldPair.nodeOfA()}),
              std::optional<QString>(u"Pump"_s));
    // Both finish before their holders' last states; the stores are read as they are then.
    const QJsonObject pinsOfA = shareHoldPinsOf(a.app);
    const QJsonObject pinsOfB = shareHoldPinsOf(b);
    EXPECT_EQ(pinsOfA.value(u"pinnedDeviceId"_s).toString(), kHoldPair.deviceB()) << test::SharingPair::tails();
    EXPECT_EQ(pinsOfB.value(u"pinnedDeviceId"_s).toString(), kHoldPair.deviceA()) << test::SharingPair::tails();
    EXPECT_TRUE(pinsOfA.value(u"autoSyncEnabled"_s).toBool());
    EXPECT_TRUE(pinsOfB.value(u"autoSyncEnabled"_s).toBool());

    // B's trigger sees the pairing both ways and arms its short period.
    const auto armed = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Mutual pairing confirmed \u2014 (re)arming periodic timer"_s;
        },
        60s, joinFrom);
    ASSERT_TRUE(armed) << "B's trigger never armed\n" << test::SharingPair::tails();

    // An edit on A reaches B at one of B's own ticks.
    const qsizetype editFrom = b.lines().size();
    ASSERT_EQ(a.app.renameNode(kHoldPair.projectOfA().projectId, kHoldPair.nodeOfA(), u"Pump (renamed on A)"_s),
              QString())
        << test::SharingPair::tails();
    EXPECT_TRUE(test::runEventLoopUntil(
        [] {
            return test::readStoredText(test::SharingPair::databaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?",
                                        {kHoldPair.nodeOfA()}) == std::optional<QString>(u"Pump (renamed on A)"_s);
        },
        60s))
        << test::SharingPair::tails();
    const auto triggered = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-sync triggered"_s &&
                   test::logValue(line, u"pinnedDeviceId"_s) == kHoldPair.deviceA();
        },
        10s, editFrom);
    EXPECT_TRUE(triggered) << test::SharingPair::tails();
    const QList<test::AppLogLine> linesOfB = b.lines();
    EXPECT_FALSE(std::any_of(linesOfB.begin(), linesOfB.end(), [](const test::AppLogLine& line) {
        return line.message == u"Test control command"_s && test::logValue(line, u"command"_s) == u"sync"_s;
    }));

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(test::SharingPair::databaseOf(u"a"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

} // namespace
} // namespace tovrin
