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

QString shareHoldId(const char* stem) {
    return QString::fromLatin1(stem).leftJustified(26, u'0');
}

const QString kShareHoldDeviceA = shareHoldId("01jshhda");
const QString kShareHoldDeviceB = shareHoldId("01jshhdb");
const QString kShareHoldPump = shareHoldId("01jshhn1");

test::SyncSeedProject shareHoldProject() {
    return {shareHoldId("01jshhwa"), shareHoldId("01jshhpa"), u"Pump station"_s, shareHoldId("01jshhma")};
}

// B's own owner and project: a device in use, not a blank one.
test::SyncSeedProject shareHoldOwnProjectOfB() {
    return {shareHoldId("01jshhwb"), shareHoldId("01jshhpb"), u"Workshop"_s, shareHoldId("01jshhmb")};
}

QString shareHoldNameOf(bool deviceA) {
    return deviceA ? u"Station A"_s : u"Station B"_s;
}

// Both programs' automatic sync period in this test.
constexpr std::chrono::milliseconds kShareHoldInterval = 2s;

struct ShareHoldDevice : test::NetnsProgramDevice {
    explicit ShareHoldDevice(bool deviceA)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), deviceA ? u"a"_s : u"b"_s,
                                   shareHoldNameOf(deviceA), deviceA ? u"lan0"_s : u"lan1"_s, false) {}
};

QString shareHoldDatabaseOf(const QString& letter) {
    return test::netnsDeviceFolder(letter) + u"/velk_db.sqlite"_s;
}

test::AppProcess shareHoldLogOf(const QString& letter) {
    return test::AppProcess(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(letter));
}

std::string shareHoldTails() {
    return (u"--- A ---\n"_s + shareHoldLogOf(u"a"_s).tail(60) + u"\n--- B ---\n"_s + shareHoldLogOf(u"b"_s).tail(80))
        .toStdString();
}

// One connection to a program's control socket, kept open as a screen stays open: commands go out on
// it and every answer read is kept, in order.
class ShareHoldControl {
public:
    explicit ShareHoldControl(const QString& path) {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            m_pending += m_socket.readAll();
            qsizetype newline = 0;
            while ((newline = m_pending.indexOf('\n')) >= 0) {
                answers.append(QJsonDocument::fromJson(m_pending.left(newline)).object());
                m_pending.remove(0, newline + 1);
            }
        });
        m_socket.connectToServer(path);
    }

    bool send(const QJsonObject& command) {
        if (m_socket.state() != QLocalSocket::ConnectedState && !m_socket.waitForConnected(10000)) {
            return false;
        }
        const QByteArray line = QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
        const qint64 written = m_socket.write(line);
        m_socket.flush();
        return written == line.size();
    }

    // The first answer that matches, waiting with the event loop running up to `limit`.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& matches,
                                       std::chrono::milliseconds limit) {
        std::optional<QJsonObject> found;
        test::runEventLoopUntil(
            [&] {
                for (const QJsonObject& answer : answers) {
                    if (matches(answer)) {
                        found = answer;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // The kinds the holder told, in order.
    QStringList states() const {
        QStringList kinds;
        for (const QJsonObject& answer : answers) {
            if (answer.value(u"event"_s).toString() == u"state"_s) {
                kinds << answer.value(u"state"_s).toString();
            }
        }
        return kinds;
    }

    QList<QJsonObject> answers;

private:
    QLocalSocket m_socket;
    QByteArray m_pending;
};

bool shareHoldIsEvent(const QJsonObject& answer, const QString& event) {
    return answer.value(u"event"_s).toString() == event;
}

// The program's pins for the project (see "pins"); an empty object when it did not answer.
QJsonObject shareHoldPinsOf(const test::AppProcess& program) {
    const QList<QJsonObject> answers = program.command(
        QJsonObject{{u"command"_s, u"pins"_s}, {u"projectId"_s, shareHoldProject().projectId}},
        [](const QJsonObject&) { return true; }, 10s);
    return !answers.isEmpty() && shareHoldIsEvent(answers.last(), u"pins"_s) ? answers.last() : QJsonObject();
}

// A with its owner, the project and a node in it; B with an owner and a project of its own. Runs on
// lan0 before either program starts.
void shareHoldSeed() {
    test::SyncSeedFolder a(test::netnsDeviceFolder(u"a"_s), kShareHoldDeviceA, shareHoldProject());
    a.writeIdentity();
    a.createOwnerAndProject();
    a.addNode(kShareHoldPump, u"Pump"_s);
    a.close();
    test::SyncSeedFolder b(test::netnsDeviceFolder(u"b"_s), kShareHoldDeviceB, shareHoldOwnProjectOfB());
    b.writeIdentity();
    b.createOwnerAndProject();
    b.close();
}

// The side on lan1: starts B once the folders are seeded and runs it until A's side is done.
void shareHoldRunB() {
    ASSERT_TRUE(test::awaitNetnsMark(u"seeded"_s, 120s));
    ShareHoldDevice b(false);
    ASSERT_TRUE(b.start());
    test::netnsMarkReady(u"b-started"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, 220s));
    EXPECT_EQ(b.app.quit(), std::optional<int>(0)) << b.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(shareHoldDatabaseOf(u"b"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

TOVRIN_CTEST_RESOURCE_LOCK(SharingHoldersNamespaceTest, test::kMdnsInNamespacesLock);

// A shares, B scans the offer's text and confirms: B's join screen ends at JoinProjectQrComplete for the
// project, A's dialog at ShareProjectComplete; each pins the other for the project with automatic sync
// on; and an edit on A reaches B at B's next automatic sync, which nobody asks for.
TEST(SharingHoldersNamespaceTest, ASharesBJoinsWithTheOfferTextAndAnEditOnAReachesBByItself) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        shareHoldRunB();
        return;
    }
    const auto finish = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
    shareHoldSeed();
    test::netnsMarkReady(u"seeded"_s);
    ShareHoldDevice a(true);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, 60s));
    const test::AppProcess b = shareHoldLogOf(u"b"_s);
    // Both up and on the link: each lists the other (the owner is loaded long before).
    ASSERT_TRUE(test::awaitListed(a.app, shareHoldNameOf(false), test::netnsAddressOf(test::NetnsSide::lan1),
                                  test::kNetnsServerPort, 60s))
        << "A never listed B\n"
        << shareHoldTails();
    ASSERT_TRUE(test::awaitListed(b, shareHoldNameOf(true), test::netnsAddressOf(test::NetnsSide::lan0),
                                  test::kNetnsServerPort, 60s))
        << "B never listed A\n"
        << shareHoldTails();
    ASSERT_TRUE(a.app.setAutoSyncInterval(kShareHoldInterval)) << shareHoldTails();
    ASSERT_TRUE(b.setAutoSyncInterval(kShareHoldInterval)) << shareHoldTails();
    const QJsonObject pinsBefore = shareHoldPinsOf(b);
    ASSERT_TRUE(pinsBefore.value(u"pinnedDeviceId"_s).isNull()) << shareHoldTails();

    // A's share dialog: its offer as text.
    ShareHoldControl toA(a.app.controlPath());
    ASSERT_TRUE(toA.send(QJsonObject{{u"command"_s, u"share"_s},
                                     {u"projectId"_s, shareHoldProject().projectId},
                                     {u"projectName"_s, shareHoldProject().projectName}}));
    const auto offer = toA.waitFor([](const QJsonObject& answer) { return shareHoldIsEvent(answer, u"offer"_s); }, 30s);
    ASSERT_TRUE(offer) << test::dumpAnswers(toA.answers).toStdString() << "\n" << shareHoldTails();
    const QString offerText = offer->value(u"text"_s).toString();
    EXPECT_TRUE(offerText.contains(test::netnsAddressOf(test::NetnsSide::lan0))) << offerText.toStdString();

    // B's join screen takes the text and confirms.
    const qsizetype joinFrom = b.lines().size();
    ShareHoldControl toB(b.controlPath());
    ASSERT_TRUE(toB.send(QJsonObject{{u"command"_s, u"join"_s}, {u"text"_s, offerText}}));
    const auto joined = toB.waitFor([](const QJsonObject& answer) { return shareHoldIsEvent(answer, u"done"_s); }, 90s);
    ASSERT_TRUE(joined) << test::dumpAnswers(toB.answers).toStdString() << "\n" << shareHoldTails();
    ASSERT_EQ(joined->value(u"state"_s).toString(), u"JoinProjectQrComplete"_s)
        << test::dumpAnswers(toB.answers).toStdString() << "\n"
        << shareHoldTails();
    const QStringList joinStates = toB.states();
    const QStringList joinRoad{u"JoinProjectQrValidating"_s,    u"JoinProjectConnecting"_s,
                               u"JoinProjectWaitingApproval"_s, u"JoinProjectFound"_s,
                               u"JoinProjectSyncing"_s,         u"JoinProjectQrComplete"_s};
    EXPECT_EQ(joinStates, joinRoad) << test::dumpAnswers(toB.answers).toStdString();
    const auto complete = toB.waitFor(
        [](const QJsonObject& answer) {
            return shareHoldIsEvent(answer, u"state"_s) &&
                   answer.value(u"state"_s).toString() == u"JoinProjectQrComplete"_s;
        },
        0s);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->value(u"projectId"_s).toString(), shareHoldProject().projectId);
    EXPECT_EQ(complete->value(u"projectName"_s).toString(), shareHoldProject().projectName);
    EXPECT_GT(complete->value(u"rowCount"_s).toInteger(), 0);

    // A's dialog ends with the transfer.
    const auto shared = toA.waitFor([](const QJsonObject& answer) { return shareHoldIsEvent(answer, u"done"_s); }, 30s);
    ASSERT_TRUE(shared) << test::dumpAnswers(toA.answers).toStdString() << "\n" << shareHoldTails();
    const QStringList shareStates = toA.states();
    ASSERT_FALSE(shareStates.isEmpty());
    EXPECT_EQ(shareStates.first(), u"ShareProjectGenerating"_s);
    EXPECT_EQ(shareStates.value(1), u"ShareProjectReady"_s);
    EXPECT_EQ(shareStates.last(), u"ShareProjectComplete"_s) << test::dumpAnswers(toA.answers).toStdString();
    const auto sharedState = toA.waitFor(
        [](const QJsonObject& answer) {
            return shareHoldIsEvent(answer, u"state"_s) &&
                   answer.value(u"state"_s).toString() == u"ShareProjectComplete"_s;
        },
        0s);
    ASSERT_TRUE(sharedState);
    EXPECT_EQ(sharedState->value(u"joinerDeviceId"_s).toString(), kShareHoldDeviceB);

    // The project is B's now, and each pins the other for it with automatic sync on.
    EXPECT_EQ(
        test::readStoredText(shareHoldDatabaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?", {kShareHoldPump}),
        std::optional<QString>(u"Pump"_s));
    // Both finish before their holders' last states; the stores are read as they are then.
    const QJsonObject pinsOfA = shareHoldPinsOf(a.app);
    const QJsonObject pinsOfB = shareHoldPinsOf(b);
    EXPECT_EQ(pinsOfA.value(u"pinnedDeviceId"_s).toString(), kShareHoldDeviceB) << shareHoldTails();
    EXPECT_EQ(pinsOfB.value(u"pinnedDeviceId"_s).toString(), kShareHoldDeviceA) << shareHoldTails();
    EXPECT_TRUE(pinsOfA.value(u"autoSyncEnabled"_s).toBool());
    EXPECT_TRUE(pinsOfB.value(u"autoSyncEnabled"_s).toBool());

    // B's trigger sees the pairing both ways and arms its short period.
    const auto armed = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Mutual pairing confirmed \u2014 (re)arming periodic timer"_s;
        },
        60s, joinFrom);
    ASSERT_TRUE(armed) << "B's trigger never armed\n" << shareHoldTails();

    // An edit on A reaches B at one of B's own ticks.
    const qsizetype editFrom = b.lines().size();
    ASSERT_EQ(a.app.renameNode(shareHoldProject().projectId, kShareHoldPump, u"Pump (renamed on A)"_s), QString())
        << shareHoldTails();
    EXPECT_TRUE(test::runEventLoopUntil(
        [] {
            return test::readStoredText(shareHoldDatabaseOf(u"b"_s), "SELECT name FROM nodes WHERE id = ?",
                                        {kShareHoldPump}) == std::optional<QString>(u"Pump (renamed on A)"_s);
        },
        60s))
        << shareHoldTails();
    const auto triggered = b.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Auto-sync triggered"_s &&
                   test::logValue(line, u"pinnedDeviceId"_s) == kShareHoldDeviceA;
        },
        10s, editFrom);
    EXPECT_TRUE(triggered) << shareHoldTails();
    const QList<test::AppLogLine> linesOfB = b.lines();
    EXPECT_FALSE(std::any_of(linesOfB.begin(), linesOfB.end(), [](const test::AppLogLine& line) {
        return line.message == u"Test control command"_s && test::logValue(line, u"command"_s) == u"sync"_s;
    }));

    EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
    EXPECT_EQ(test::readStoredText(shareHoldDatabaseOf(u"a"_s), "PRAGMA integrity_check"),
              std::optional<QString>(u"ok"_s));
}

} // namespace
} // namespace tovrin
