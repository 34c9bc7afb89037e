// The real program with its system bus on a private dbus-daemon where this test serves firewalld: the
// start-up check reads and never asks for anything, and the network-access gate's allow action, pressed
// as the user presses it, opens exactly the range in the zone in force.
#include "host/firewalld_stand_in.h"
#include "host/private_system_bus.h"
#include "support/app_process.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovrin::host {
namespace {

using namespace std::chrono_literals;

const QString kProgramFirewalldBus = QStringLiteral("tovrin-program-firewalld");
// A sanitizer build on a busy machine starts slowly.
constexpr auto kProgramStart = 90s;

class FirewallProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) {
            GTEST_SKIP() << bus.error().toStdString();
        }
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), kProgramFirewalldBus);
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), &firewalld,
                                                  QDBusConnection::SubPath));
        ASSERT_TRUE(service.registerService(test::kFirewalldName));
    }

    void TearDown() override {
        if (program) {
            EXPECT_EQ(program->quit(30s), std::optional<int>(0)) << program->tail().toStdString();
        }
        QDBusConnection::disconnectFromBus(kProgramFirewalldBus);
    }

    // Starts the program on a fresh folder with the private bus as its system bus, and waits until it has
    // started and its gate says why peers cannot reach it.
    void startProgram() {
        program = std::make_unique<tovrin::test::AppProcess>(QStringLiteral(TOVRIN_EXECUTABLE),
                                                             tovrin::test::makeTestSubdir(QStringLiteral("program")));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        ASSERT_TRUE(program->start(environment));
        ASSERT_TRUE(program->waitFor(
            [](const tovrin::test::AppLogLine& line) { return line.message == QLatin1String("App started"); },
            kProgramStart))
            << program->tail().toStdString();
        const auto shown = program->waitFor(
            [](const tovrin::test::AppLogLine& line) {
                return line.message == QLatin1String("Network access gate shown");
            },
            30s);
        ASSERT_TRUE(shown) << program->tail().toStdString();
        EXPECT_EQ(tovrin::test::logValue(*shown, QStringLiteral("cause")), QStringLiteral("firewallRuleMissing"));
        EXPECT_EQ(tovrin::test::logValue(*shown, QStringLiteral("repairable")), QStringLiteral("true"));
    }

    // Presses the gate's allow action by its name, as the user does; the program's answers.
    QList<QJsonObject> clickAllow() const {
        return program->command(
            QJsonObject{{QStringLiteral("command"), QStringLiteral("click")},
                        {QStringLiteral("objectName"), QStringLiteral("networkAccessAllowButton")}},
            [](const QJsonObject&) { return true; }, 10s);
    }

    // Where a message first stands in the program's log; -1 when it does not.
    qsizetype indexOf(const QString& message) const {
        const QList<tovrin::test::AppLogLine> lines = program->lines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].message == message) {
                return i;
            }
        }
        return -1;
    }

    test::PrivateSystemBus bus;
    test::StandInFirewalld firewalld;
    std::unique_ptr<tovrin::test::AppProcess> program;
};

TEST_F(FirewallProgramTest, TheStartUpCheckReadsFirewalldAndNeverPrompts) {
    startProgram();
    const QList<tovrin::test::AppLogLine> lines = program->lines();
    QStringList hostLines;
    for (const tovrin::test::AppLogLine& line : lines) {
        if (line.tag == QLatin1String("NativeNet.Firewall")) {
            hostLines.append(line.message);
        }
    }
    EXPECT_EQ(hostLines, QStringList{QStringLiteral("Firewall rule missing — prompt suppressed by back-off")});
    EXPECT_TRUE(firewalld.calls.contains(QStringLiteral("getDefaultZone")));
    EXPECT_TRUE(firewalld.calls.contains(QStringLiteral("getZoneSettings2")));
    EXPECT_FALSE(firewalld.anyReadInteractive);
    EXPECT_TRUE(firewalld.changes.isEmpty());
    EXPECT_FALSE(firewalld.calls.contains(QStringLiteral("addPort")));
}

TEST_F(FirewallProgramTest, TheGatesAllowActionOpensTheRangeInTheZoneInForceAndTheGateClears) {
    // The machine's interfaces belong to no zone here, so the default zone is the one in force.
    firewalld.defaultZone = QStringLiteral("home");
    startProgram();
    ASSERT_TRUE(firewalld.changes.isEmpty());

    // The gate's screen follows the verdict on the next turns of the program's loop: pressed once shown.
    QList<QJsonObject> answers;
    ASSERT_TRUE(tovrin::test::runEventLoopUntil(
        [&] {
            answers = clickAllow();
            return !answers.isEmpty() &&
                   answers.last().value(QStringLiteral("event")).toString() == QLatin1String("ok");
        },
        30s))
        << tovrin::test::dumpAnswers(answers).toStdString();

    ASSERT_TRUE(program->waitFor(
        [](const tovrin::test::AppLogLine& line) {
            return line.message == QLatin1String("Network access granted from gate");
        },
        60s))
        << program->tail().toStdString();
    EXPECT_EQ(firewalld.changes, (QStringList{QStringLiteral("runtime home 8765-8775/tcp"),
                                              QStringLiteral("permanent home 8765-8775/tcp")}));
    EXPECT_TRUE(firewalld.allInteractive);
    EXPECT_FALSE(firewalld.anyReadInteractive);
    // The host's line reaches the log before the answer that the gate logs.
    const qsizetype added = indexOf(QStringLiteral("Firewall rule added and verified"));
    ASSERT_GE(added, 0);
    EXPECT_LT(added, indexOf(QStringLiteral("Firewall repair attempted")));
    // Nothing but the gate's action changed the firewall: the button is gone with the gate.
    const QList<QJsonObject> again = clickAllow();
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.last().value(QStringLiteral("error")).toString(), QStringLiteral("no such button is shown"));
}

} // namespace
} // namespace tovrin::host
