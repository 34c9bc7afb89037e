#include "core/domain/entities/firewall_rule_status.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/util/json.h"
#include "firewall_check.h"
#include "host/firewalld_stand_in.h"
#include "host/private_system_bus.h"
#include "host_channels.h"
#include "platform/linux/linux_firewall_reader.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin::host {
namespace {

using test::kFirewalldName;
using test::StandInFirewalld;
using test::StandInZone;

// A firewall that is on, as one source saw it.
FirewallFindings findingsOf(const char* inspection, bool present, const QStringList& firewalls) {
    FirewallFindings findings;
    findings.inspection = QString::fromLatin1(inspection);
    findings.firewallEnabled = true;
    findings.present = present;
    findings.thirdPartyFirewalls = firewalls;
    return findings;
}

// Covers 11 ports, both ends included. The expected change texts and the direct readings use the
// same 8765 to 8775, so these numbers cannot change here alone.
QVariantMap requestArguments(bool prompt) {
    return {{QStringLiteral("startPort"), 8765},
            {QStringLiteral("endPort"), 8775},
            {QStringLiteral("promptIfMissing"), prompt}};
}

// What the application must read from firewalld keeping the range closed by its zone's target:
// blocked as a whole, with nothing the host could lift.
void expectBlockedByFirewalld(const FirewallRuleStatus& status) {
    EXPECT_FALSE(status.present);
    EXPECT_TRUE(status.firewallEnabled);
    EXPECT_TRUE(status.blockAllInbound);
    // The zone's target closes the range, and a target is no rule: there is none to name, so the
    // rule fields stay empty while blockAllInbound is set.
    EXPECT_FALSE(status.blockedByRule);
    EXPECT_TRUE(status.blockingRules.isEmpty());
    EXPECT_FALSE(status.added);
    EXPECT_FALSE(status.uacDeclined);
    EXPECT_EQ(status.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")});
    EXPECT_EQ(status.inspection, QStringLiteral("firewalld"));
}

// No firewalld runs until a test calls runFirewalld; until then the private bus has nobody under
// that name, as on a machine without it. The root folder is empty at first, so readings from files
// find nothing unless a test writes them.
class LinuxFirewallReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) {
            GTEST_SKIP() << bus.error().toStdString();
        }
        readerBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tovrin-reader"));
        ASSERT_TRUE(readerBus.isConnected());
    }
    void TearDown() override {
        if (standIn) {
            QDBusConnection::disconnectFromBus(QStringLiteral("tovrin-firewalld"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("tovrin-reader"));
    }

    // Puts the stand-in on the bus under firewalld's name.
    StandInFirewalld& runFirewalld() {
        standIn = std::make_unique<StandInFirewalld>();
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tovrin-firewalld"));
        EXPECT_TRUE(service.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), standIn.get(),
                                                  QDBusConnection::SubPath));
        EXPECT_TRUE(service.registerService(kFirewalldName));
        // Tests change the fields behind this reference to shape the next reading. It stays good
        // until the fixture ends or runFirewalld is called again, which replaces the object.
        return *standIn;
    }

    // Points a reader at the private bus and the temporary root in place of the machine's own. The
    // interfaces named here decide which zones count. The lambdas hold copies, so the result does
    // not depend on this call's locals.
    LinuxFirewallReader::Options options(QStringList interfaces = {QStringLiteral("lan0")}) {
        LinuxFirewallReader::Options result;
        const QDBusConnection connection = readerBus;
        result.bus = [connection] { return connection; };
        result.fileSystemRoot = root.path();
        result.interfaceNames = [interfaces] { return interfaces; };
        return result;
    }

    FirewallFindings read(QStringList interfaces = {QStringLiteral("lan0")}) {
        // A new reader for each reading, so nothing it may keep carries over into the next case.
        // It is a local that outlives the await, which the running coroutine needs.
        LinuxFirewallReader reader(options(std::move(interfaces)));
        return tovrin::test::await(reader.read(8765, 8775));
    }

    void writeRootFile(const QString& path, const QByteArray& content) {
        // Folders first, since opening a file does not create them. The method returns void
        // because ASSERT_TRUE can leave early from such a function only. The file is closed, and
        // so written out, when it goes out of scope here, before a reading starts.
        ASSERT_TRUE(QDir(root.path()).mkpath(QFileInfo(path).path()));
        QFile file(root.path() + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir root;
    test::PrivateSystemBus bus;
    QDBusConnection readerBus{QString()};
    std::unique_ptr<StandInFirewalld> standIn;
};

TEST_F(LinuxFirewallReaderTest, NoFirewallManagerMeansOpen) {
    const FirewallFindings findings = read();
    EXPECT_EQ(findings.inspection, QStringLiteral("none"));
    EXPECT_FALSE(findings.firewallEnabled);
    EXPECT_TRUE(findings.thirdPartyFirewalls.isEmpty());
}

TEST_F(LinuxFirewallReaderTest, AFirewallWhoseRulesCannotBeReadIsUnverifiedAndDoesNotGate) {
    struct Case {
        const char* path;
        QByteArray content;
        QStringList expected;
    };
    // The value of ENABLED is read with or without quotes, and other lines of the file are passed
    // over. For nftables the file is empty, so its being there is the sign, as systemd marks an
    // enabled unit by an entry in a wants folder.
    const Case cases[] = {
        {"etc/ufw/ufw.conf", "# comment\nENABLED=yes\nLOGLEVEL=low\n", {QStringLiteral("ufw")}},
        {"etc/ufw/ufw.conf", "ENABLED=\"yes\"\n", {QStringLiteral("ufw")}},
        {"etc/ufw/ufw.conf", "ENABLED=no\n", {}},
        {"etc/systemd/system/sysinit.target.wants/nftables.service", "", {QStringLiteral("nftables")}},
    };
    for (const Case& item : cases) {
        // Removes the root itself as well, hence the mkpath after it. Without this the ufw file of
        // one case would still be there in the next.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        writeRootFile(QString::fromLatin1(item.path), item.content);
        const FirewallFindings findings = read();
        EXPECT_EQ(findings.thirdPartyFirewalls, item.expected) << item.path;
        EXPECT_EQ(findings.inspection, item.expected.isEmpty() ? QStringLiteral("none") : QStringLiteral("unverified"));
        EXPECT_EQ(findings.firewallEnabled, !item.expected.isEmpty());
        // A firewall that was found but could not be read is reported as present, so that the
        // application does not gate on rules nobody could check.
        EXPECT_EQ(findings.present, !item.expected.isEmpty());
        EXPECT_FALSE(findings.blockAllInbound);
    }
}

TEST_F(LinuxFirewallReaderTest, FirewalldZonesInForceDecideWhetherTheRangeIsOpen) {
    // Equal to the requested range in both ports and protocol, which is what gives named; the
    // other openings below that reach into the range give ports.
    const FirewalldPortEntry exact{QStringLiteral("8765-8775"), QStringLiteral("tcp")};
    const QString rejectRule = QStringLiteral("rule family=\"ipv4\" port port=\"8765-8775\" protocol=\"tcp\" reject");
    struct Case {
        const char* label;
        QMap<QString, StandInZone> zones;
        QMap<QString, QString> interfaceZones;
        bool present;
        const char* allowSource;
        bool blockAllInbound;
        QStringList blockingRules;
    };
    // A single open port inside the range is enough: 8770 lies between 8765 and 8775. An open port
    // also outranks a DROP target, which then no longer counts as a block. A reject rule does not
    // remove the opening: it is still present and named, but the rule is listed and inboundOpen
    // turns false. An interface missing from the zone map falls under public, so with lan1 in home
    // both zones are in force; both must be open, and one exact opening with one partial gives
    // ports.
    const Case cases[] = {
        {"public without the port", {{QStringLiteral("public"), {}}}, {}, false, "none", false, {}},
        {"8770/tcp",
         {{QStringLiteral("public"), {.ports = {{QStringLiteral("8770"), QStringLiteral("tcp")}}}}},
         {},
         true,
         "ports",
         false,
         {}},
        {"8765-8775/tcp", {{QStringLiteral("public"), {.ports = {exact}}}}, {}, true, "named", false, {}},
        {"udp only",
         {{QStringLiteral("public"), {.ports = {{QStringLiteral("8765-8775"), QStringLiteral("udp")}}}}},
         {},
         false,
         "none",
         false,
         {}},
        {"a service that opens the range",
         {{QStringLiteral("public"), {.services = {QStringLiteral("ssh"), QStringLiteral("lan-sync")}}}},
         {},
         true,
         "ports",
         false,
         {}},
        {"a service that does not",
         {{QStringLiteral("public"), {.services = {QStringLiteral("ssh")}}}},
         {},
         false,
         "none",
         false,
         {}},
        {"trusted",
         {{QStringLiteral("trusted"), {.target = QStringLiteral("ACCEPT")}}},
         {{QStringLiteral("lan0"), QStringLiteral("trusted")}, {QStringLiteral("lan1"), QStringLiteral("trusted")}},
         true,
         "ports",
         false,
         {}},
        {"drop",
         {{QStringLiteral("drop"), {.target = QStringLiteral("DROP")}}},
         {{QStringLiteral("lan0"), QStringLiteral("drop")}, {QStringLiteral("lan1"), QStringLiteral("drop")}},
         false,
         "none",
         true,
         {}},
        {"block",
         {{QStringLiteral("block"), {.target = QStringLiteral("%%REJECT%%")}}},
         {{QStringLiteral("lan0"), QStringLiteral("block")}, {QStringLiteral("lan1"), QStringLiteral("block")}},
         false,
         "none",
         true,
         {}},
        {"drop with the range opened",
         {{QStringLiteral("drop"), {.target = QStringLiteral("DROP"), .ports = {exact}}}},
         {{QStringLiteral("lan0"), QStringLiteral("drop")}, {QStringLiteral("lan1"), QStringLiteral("drop")}},
         true,
         "named",
         false,
         {}},
        {"a reject rule over the opened range",
         {{QStringLiteral("public"), {.ports = {exact}, .richRules = {rejectRule}}}},
         {},
         true,
         "named",
         false,
         {rejectRule}},
        {"interfaces in public and home, port only in home",
         {{QStringLiteral("public"), {}}, {QStringLiteral("home"), {.ports = {exact}}}},
         {{QStringLiteral("lan1"), QStringLiteral("home")}},
         false,
         "none",
         false,
         {}},
        {"interfaces in public and home, port in both",
         {{QStringLiteral("public"), {.ports = {exact}}},
          {QStringLiteral("home"), {.ports = {{QStringLiteral("8770"), QStringLiteral("tcp")}}}}},
         {{QStringLiteral("lan1"), QStringLiteral("home")}},
         true,
         "ports",
         false,
         {}},
    };
    StandInFirewalld& firewalld = runFirewalld();
    // The ssh service stays outside the range with 22, while lan-sync covers it, since 8700 is
    // below 8765 and 8800 above 8775. A zone lists services by name alone, so their ports have to
    // be looked up.
    firewalld.servicePorts.insert(QStringLiteral("ssh"), {{QStringLiteral("22"), QStringLiteral("tcp")}});
    firewalld.servicePorts.insert(QStringLiteral("lan-sync"), {{QStringLiteral("8700-8800"), QStringLiteral("tcp")}});
    // ufw's file must not matter while firewalld answers.
    writeRootFile(QStringLiteral("etc/ufw/ufw.conf"), "ENABLED=yes\n");
    for (const Case& item : cases) {
        firewalld.zones = item.zones;
        firewalld.interfaceZones = item.interfaceZones;
        firewalld.calls.clear();
        // Two interfaces, so that the zone map can put them in different zones. The cases with
        // trusted, drop and block map both, which keeps public out of the result.
        const FirewallFindings findings = read({QStringLiteral("lan0"), QStringLiteral("lan1")});
        EXPECT_EQ(findings.inspection, QStringLiteral("firewalld")) << item.label;
        EXPECT_TRUE(findings.firewallEnabled) << item.label;
        EXPECT_EQ(findings.present, item.present) << item.label;
        EXPECT_EQ(findings.allowSource, QString::fromLatin1(item.allowSource)) << item.label;
        EXPECT_EQ(findings.blockAllInbound, item.blockAllInbound) << item.label;
        EXPECT_EQ(findings.blockingRules, item.blockingRules) << item.label;
        EXPECT_EQ(findings.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")}) << item.label;
        // Present is not the same as open: in the case with the reject rule the port entry exists,
        // yet the range counts as closed. inboundOpen must take both kinds of block into account.
        EXPECT_EQ(FirewallCheck::inboundOpen(findings),
                  item.present && !item.blockAllInbound && item.blockingRules.isEmpty())
            << item.label;
        // A read only reads and never asks for authorization.
        for (const QString& member : firewalld.calls) {
            EXPECT_TRUE(member.startsWith(QLatin1String("get"))) << member.toStdString();
        }
        EXPECT_FALSE(firewalld.anyReadInteractive) << item.label;
    }
}

TEST(FirewalldRichRuleTest, OnlyRulesThatDropOrRejectTcpInTheRangeBlock) {
    struct Case {
        const char* rule;
        bool blocks;
    };
    // Blocking needs a drop or reject action, TCP, and ports that overlap the range: 8770 lies
    // inside, 8000-9000 contains it, 8776 starts one past the end. A rule without a port, with
    // just a source or the tcp protocol, covers the range too. Not counted are source-port, which
    // speaks of the sender's port, a rule on the service ssh, and the word drop inside a quoted
    // log prefix when the action is accept. Text that does not begin as a rule is ignored, even if
    // it ends in drop.
    const Case cases[] = {
        {R"(rule family="ipv4" port port="8765-8775" protocol="tcp" reject)", true},
        {R"(rule port port="8770" protocol="tcp" drop)", true},
        {R"(rule family="ipv4" source address="10.0.0.0/8" port port="8000-9000" protocol="tcp" reject type="icmp-port-unreachable")",
         true},
        {R"(rule family="ipv4" source address="192.168.1.0/24" drop)", true},
        {R"(rule protocol value="tcp" reject)", true},
        {R"(rule port port="8765-8775" protocol="udp" reject)", false},
        {R"(rule port port="8776" protocol="tcp" drop)", false},
        {R"(rule port port="8765-8775" protocol="tcp" accept)", false},
        {R"(rule service name="ssh" reject)", false},
        {R"(rule protocol value="icmp" drop)", false},
        {R"(rule family="ipv4" source address="10.0.0.1" log prefix="drop this" level="info" accept)", false},
        {R"(rule family="ipv4" source-port port="8770" protocol="tcp" drop)", false},
        {R"(nonsense words drop)", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(LinuxFirewallReader::richRuleBlocks(QString::fromLatin1(item.rule), 8765, 8775), item.blocks)
            << item.rule;
    }
}

TEST_F(LinuxFirewallReaderTest, FirewalldThatWillNotAnswerIsUnverified) {
    StandInFirewalld& firewalld = runFirewalld();
    // firewalld holds its name but refuses the reads. That must not look like no firewall at all:
    // the result is unverified, names firewalld, and keeps the D-Bus error in failure.
    firewalld.refuseWith = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const FirewallFindings findings = read();
    EXPECT_EQ(findings.inspection, QStringLiteral("unverified"));
    EXPECT_TRUE(findings.present);
    EXPECT_FALSE(findings.blockAllInbound);
    EXPECT_EQ(findings.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")});
    EXPECT_TRUE(findings.failure.contains(QStringLiteral("AccessDenied")));
}

TEST_F(LinuxFirewallReaderTest, AReadingThatRunsOutOfTimeIsUnverified) {
    runFirewalld();
    LinuxFirewallReader::Options limited = options();
    limited.readBudget = std::chrono::milliseconds(0);
    LinuxFirewallReader reader(limited);
    const FirewallFindings findings = tovrin::test::await(reader.read(8765, 8775));
    EXPECT_EQ(findings.inspection, QStringLiteral("unverified"));
    EXPECT_TRUE(findings.present);
    EXPECT_TRUE(findings.failure.contains(QStringLiteral("Timeout")));
}

TEST_F(LinuxFirewallReaderTest, TheApplicationTellsAMissingPortFromABlockThatIsNotOurs) {
    const QString dropRule = QStringLiteral("rule port port=\"8770\" protocol=\"tcp\" drop");
    struct Case {
        const char* label;
        StandInZone zone;
        bool blockAllInbound;
        QStringList blockingRules;
    };
    // The three cases agree in present and allowSource, so an application going by those alone
    // would take them for the same. blockAllInbound marks the zone's DROP target, and
    // blockingRules names the rule, whose port 8770 lies in the range.
    const Case cases[] = {
        {"public without the port", {.ports = {{QStringLiteral("22"), QStringLiteral("tcp")}}}, false, {}},
        {"a zone that drops the rest", {.target = QStringLiteral("DROP")}, true, {}},
        {"a rule that drops the range", {.richRules = {dropRule}}, false, {dropRule}},
    };
    StandInFirewalld& firewalld = runFirewalld();
    for (const Case& item : cases) {
        firewalld.zones = {{QStringLiteral("public"), item.zone}};
        HostChannels::Dependencies dependencies;
        dependencies.firewall = std::make_shared<LinuxFirewallReader>(options());
        const auto messenger = HostChannels::create(std::move(dependencies));
        // Prompting is off, so the reply describes the state as read and no repair changes it;
        // this is also why each case ends with prompt_suppressed.
        const MethodResult answer =
            tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                    ->invokeMethod(QStringLiteral("ensureFirewallRule"), requestArguments(false)));
        ASSERT_TRUE(answer.isSuccess()) << item.label;
        const FirewallRuleStatus status = FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
        EXPECT_FALSE(status.present) << item.label;
        EXPECT_EQ(status.allowSource, QStringLiteral("none")) << item.label;
        EXPECT_TRUE(status.firewallEnabled) << item.label;
        EXPECT_EQ(status.blockAllInbound, item.blockAllInbound) << item.label;
        EXPECT_EQ(status.blockedByRule, !item.blockingRules.isEmpty()) << item.label;
        EXPECT_EQ(status.blockingRules, item.blockingRules) << item.label;
        // Speaks of blocking rules alone: under the DROP target there is no such rule, so it stays
        // true although the zone blocks the range. blockAllInbound has to be looked at as well.
        EXPECT_EQ(status.blockRepairable, item.blockingRules.isEmpty()) << item.label;
        EXPECT_EQ(status.inspection, QStringLiteral("firewalld")) << item.label;
        EXPECT_EQ(status.error, QStringLiteral("prompt_suppressed")) << item.label;
    }
}

// Asks through the channel as the application does, with the reader on the stand-in; collects log lines
// in the order they arrive, with the answer's place among them.
struct FirewallRepairRun {
    // Kept in the order the requests were made, not the order in which they finished.
    QList<FirewallRuleStatus> statuses;
    QStringList events;
};

class FirewallRepairTest : public LinuxFirewallReaderTest {
protected:
    FirewallRepairRun ask(int requests, bool prompt) {
        HostChannels::Dependencies dependencies;
        dependencies.firewall = std::make_shared<LinuxFirewallReader>(options());
        const auto messenger = HostChannels::create(std::move(dependencies));
        FirewallRepairRun run;
        messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))
            ->setMethodCallHandler(MethodChannel::SyncHandler([&run](const MethodCall& call) {
                run.events.append(call.arguments.toMap().value(QStringLiteral("message")).toString());
                return MethodResult::success();
            }));
        const auto channel = messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel));
        std::vector<QCoro::Task<MethodResult>> pending;
        // Starts the requests before awaiting any of them: a QCoro task runs as soon as it is
        // created, so with two requests both are under way at once and compete for the repair.
        for (int i = 0; i < requests; ++i) {
            pending.push_back(channel->invokeMethod(QStringLiteral("ensureFirewallRule"), requestArguments(prompt)));
        }
        for (auto& task : pending) {
            const MethodResult answer = tovrin::test::await(std::move(task));
            EXPECT_TRUE(answer.isSuccess());
            run.events.append(QStringLiteral("answer"));
            run.statuses.append(FirewallRuleStatus::fromMap(channelValueToJson(answer.value())));
        }
        // Log lines may still be queued after the last reply; they are delivered here, before the
        // result is handed back.
        tovrin::test::drainEventLoop();
        return run;
    }
};

TEST_F(FirewallRepairTest, WithoutAPromptNothingIsChanged) {
    StandInFirewalld& firewalld = runFirewalld();
    const FirewallRepairRun run = ask(1, false);
    EXPECT_EQ(run.statuses.at(0).error, QStringLiteral("prompt_suppressed"));
    EXPECT_TRUE(firewalld.changes.isEmpty());
}

TEST_F(FirewallRepairTest, ABlockThatIsNotOursIsNeverChanged) {
    StandInFirewalld& firewalld = runFirewalld();
    // A DROP target is a setting of the zone as a whole, not a missing port. The request is
    // therefore answered with not_repairable even though prompting is allowed.
    firewalld.zones = {{QStringLiteral("public"), {.target = QStringLiteral("DROP")}}};
    const FirewallRepairRun run = ask(1, true);
    EXPECT_EQ(run.statuses.at(0).error, QStringLiteral("not_repairable"));
    EXPECT_TRUE(firewalld.changes.isEmpty());
}

TEST_F(FirewallRepairTest, TheRepairAddsTheRangeAtRuntimeAndPermanentlyThenVerifies) {
    StandInFirewalld& firewalld = runFirewalld();
    // With lan1 mapped to home and lan0 falling under public, two zones are in force and both lack
    // the range; a repair of one alone would leave the range closed on the other interface.
    firewalld.zones = {{QStringLiteral("public"), {}}, {QStringLiteral("home"), {}}};
    firewalld.interfaceZones = {{QStringLiteral("lan1"), QStringLiteral("home")}};
    LinuxFirewallReader::Options both = options({QStringLiteral("lan0"), QStringLiteral("lan1")});
    HostChannels::Dependencies dependencies;
    dependencies.firewall = std::make_shared<LinuxFirewallReader>(both);
    const auto messenger = HostChannels::create(std::move(dependencies));
    QStringList lines;
    messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))
        ->setMethodCallHandler(MethodChannel::SyncHandler([&lines](const MethodCall& call) {
            lines.append(call.arguments.toMap().value(QStringLiteral("message")).toString());
            return MethodResult::success();
        }));
    const MethodResult answer =
        tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                ->invokeMethod(QStringLiteral("ensureFirewallRule"), requestArguments(true)));
    tovrin::test::drainEventLoop();
    ASSERT_TRUE(answer.isSuccess());
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
    // The order is zone by zone, runtime before permanent. The runtime change takes effect at
    // once; the permanent one keeps the range open after firewalld reloads, which a runtime change
    // does not survive.
    EXPECT_EQ(
        firewalld.changes,
        (QStringList{QStringLiteral("runtime public 8765-8775/tcp"), QStringLiteral("permanent public 8765-8775/tcp"),
                     QStringLiteral("runtime home 8765-8775/tcp"), QStringLiteral("permanent home 8765-8775/tcp")}));
    // Each change must allow interactive authorization, or the user could not be asked for it.
    EXPECT_TRUE(firewalld.allInteractive);
    // Only the changes may bring up the authorization dialog; the look-ups around them never do.
    EXPECT_FALSE(firewalld.anyReadInteractive);
    EXPECT_TRUE(status.present);
    EXPECT_TRUE(status.added);
    EXPECT_EQ(status.allowSource, QStringLiteral("named"));
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_TRUE(lines.contains(QStringLiteral("Firewall rule added and verified")));
}

TEST_F(FirewallRepairTest, RefusedAndHalfDoneRepairsAreReportedForWhatTheyAre) {
    StandInFirewalld& firewalld = runFirewalld();
    // Refused: nothing changed, no error.
    firewalld.refuseChanges = true;
    // A refusal is the user's answer and not a failure: uacDeclined is set and error stays empty,
    // so a caller that looks at error alone would miss it.
    FirewallRepairRun run = ask(1, true);
    EXPECT_TRUE(run.statuses.at(0).uacDeclined);
    EXPECT_EQ(run.statuses.at(0).error, std::nullopt);
    EXPECT_FALSE(run.statuses.at(0).added);
    // The range is still closed, so the second half starts with something to repair.
    EXPECT_TRUE(firewalld.zones.value(QStringLiteral("public")).ports.isEmpty());

    // Permanent refused: open at runtime, with the warning. (An unanswered change: FirewallLimitsTest.)
    firewalld.refuseChanges = false;
    // The runtime change goes through and just the permanent one is refused. That is enough for
    // added, since the range is open now; the log line tells that a reload will close it.
    firewalld.refusePermanent = true;
    firewalld.changes.clear();
    run = ask(1, true);
    EXPECT_TRUE(run.statuses.at(0).added);
    EXPECT_EQ(run.statuses.at(0).error, std::nullopt);
    EXPECT_TRUE(run.events.contains(QStringLiteral("Firewall ports opened — open until the firewall reloads")));
}

TEST_F(FirewallRepairTest, ARangeOutOfBoundsIsRefusedWithoutACall) {
    StandInFirewalld& firewalld = runFirewalld();
    HostChannels::Dependencies dependencies;
    dependencies.firewall = std::make_shared<LinuxFirewallReader>(options());
    const auto messenger = HostChannels::create(std::move(dependencies));
    // Both pairs are valid port numbers in rising order, so clamping has nothing to correct and
    // the refusal has another ground. The range is turned down and not cut to fit: 9000 to 9064 is
    // 65 ports, both ends counted.
    for (const auto& [start, end] : {std::pair{80, 200}, std::pair{9000, 9064}}) {
        const MethodResult answer =
            tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                    ->invokeMethod(QStringLiteral("ensureFirewallRule"),
                                                   QVariantMap{{QStringLiteral("startPort"), start},
                                                               {QStringLiteral("endPort"), end},
                                                               {QStringLiteral("promptIfMissing"), true}}));
        // The call itself succeeds; the refusal stands in the error field of the reply.
        ASSERT_TRUE(answer.isSuccess());
        const FirewallRuleStatus status = FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
        EXPECT_EQ(status.error, QStringLiteral("bad_range")) << start;
        EXPECT_FALSE(status.added);
    }
    tovrin::test::drainEventLoop();
    EXPECT_TRUE(firewalld.changes.isEmpty());
}

TEST_F(FirewallRepairTest, AnotherFirewalldErrorIsNamed) {
    StandInFirewalld& firewalld = runFirewalld();
    firewalld.zones = {{QStringLiteral("public"), {}}};
    // This is not a declined authorization, so it gets a code of its own and must not set
    // uacDeclined, which would put the failure down to the user.
    firewalld.failChangesWith = QStringLiteral("org.fedoraproject.FirewallD1.Exception");
    const FirewallRepairRun run = ask(1, true);
    EXPECT_EQ(run.statuses.at(0).error, QStringLiteral("firewalld_error"));
    EXPECT_FALSE(run.statuses.at(0).uacDeclined);
    EXPECT_TRUE(run.events.contains(QStringLiteral("Firewall change refused by firewalld")));
}

TEST_F(FirewallRepairTest, TwoRepairsAtOnceChangeTheFirewallOnce) {
    StandInFirewalld& firewalld = runFirewalld();
    // Both requests start before either is answered, and repairs take turns. The second finds the
    // range open when its turn comes, so it reports present without added, and the changes are
    // made once.
    const FirewallRepairRun run = ask(2, true);
    EXPECT_EQ(firewalld.changes, (QStringList{QStringLiteral("runtime public 8765-8775/tcp"),
                                              QStringLiteral("permanent public 8765-8775/tcp")}));
    ASSERT_EQ(run.statuses.size(), 2);
    EXPECT_TRUE(run.statuses.at(0).added);
    EXPECT_TRUE(run.statuses.at(1).present);
    EXPECT_FALSE(run.statuses.at(1).added);
    EXPECT_EQ(run.statuses.at(1).error, std::nullopt);
}

// The whole answer on the channel, read back as the application reads it.
class FirewallChannelTest : public ::testing::Test {
protected:
    // Answers with the findings it was given, without a bus or files, so these tests check what
    // the host makes of findings and run where no private bus is available.
    class FixedReader final : public FirewallReader {
    public:
        explicit FixedReader(FirewallFindings findings) : m_findings(std::move(findings)) {}
        QCoro::Task<FirewallFindings> read(int startPort, int endPort) override {
            requested = {startPort, endPort};
            co_return m_findings;
        }
        std::pair<int, int> requested;

    private:
        FirewallFindings m_findings;
    };

    // Sends one request through new channels with a fixed reader and returns the parsed status. If
    // raw is given, it receives the reply before parsing, for checks on the keys in it. Log lines
    // pile up in logLines across calls, so a test that asks more than once clears the list in
    // between.
    FirewallRuleStatus ask(const FirewallFindings& findings, const QVariant& arguments, MethodResult* raw = nullptr) {
        HostChannels::Dependencies dependencies;
        reader = std::make_shared<FixedReader>(findings);
        dependencies.firewall = reader;
        dependencies.programPath = QStringLiteral("/opt/tovrin/Tovrin");
        const auto messenger = HostChannels::create(std::move(dependencies));
        messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))
            ->setMethodCallHandler(MethodChannel::SyncHandler([this](const MethodCall& call) {
                logLines.append(call.arguments.toMap());
                return MethodResult::success();
            }));
        const MethodResult answer =
            tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                    ->invokeMethod(QStringLiteral("ensureFirewallRule"), arguments));
        tovrin::test::drainEventLoop();
        EXPECT_TRUE(answer.isSuccess());
        if (raw != nullptr) {
            *raw = answer;
        }
        return FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
    }

    std::shared_ptr<FixedReader> reader;
    QList<QVariantMap> logLines;
};

TEST_F(FirewallChannelTest, NoFirewallAnswersOpenWithEveryKey) {
    MethodResult raw;
    // Default findings stand for no firewall. present stays false, as there is no rule, while
    // inboundOpen is true: a missing rule must not be taken for a closed port.
    const FirewallRuleStatus status = ask(FirewallFindings{}, requestArguments(true), &raw);
    EXPECT_FALSE(status.firewallEnabled);
    EXPECT_FALSE(status.present);
    // No rule blocks, so none is left that the application could not lift.
    EXPECT_TRUE(status.blockRepairable);
    EXPECT_EQ(status.inspection, QStringLiteral("none"));
    EXPECT_EQ(status.allowSource, QStringLiteral("none"));
    EXPECT_EQ(status.programPath, QStringLiteral("/opt/tovrin/Tovrin"));
    EXPECT_EQ(status.error, std::nullopt);
    // Checked on the reply itself, since the parsed status has its fields whether or not their
    // keys were sent.
    const QStringList keys = raw.value().toMap().keys();
    for (const char* key : {"present", "allowSource", "added", "inboundOpen", "blockedByRule", "blockRepairable",
                            "blockingRules", "removedBlockingRules", "blockAllInbound", "firewallEnabled",
                            "thirdPartyFirewalls", "programPath", "inspection", "uacDeclined"}) {
        EXPECT_TRUE(keys.contains(QString::fromLatin1(key))) << key;
    }
    EXPECT_TRUE(raw.value().toMap().value(QStringLiteral("inboundOpen")).toBool());
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_EQ(logLines[0].value(QStringLiteral("tag")).toString(), QStringLiteral("NativeNet.Firewall"));
    EXPECT_EQ(logLines[0].value(QStringLiteral("message")).toString(), QStringLiteral("Firewall rule present"));
}

TEST_F(FirewallChannelTest, ClosedPortsAreBlockedElsewhereAndNeverRepairable) {
    FirewallFindings closed = findingsOf("firewalld", false, {QStringLiteral("firewalld")});
    closed.blockAllInbound = true;
    closed.zones = {QStringLiteral("public")};
    // Whether prompting is allowed changes the error and nothing else checked here: the block is
    // described the same, and each run logs a single warning.
    for (const bool prompt : {true, false}) {
        logLines.clear();
        const FirewallRuleStatus status = ask(closed, requestArguments(prompt));
        expectBlockedByFirewalld(status);
        EXPECT_EQ(status.error, prompt ? QStringLiteral("not_repairable") : QStringLiteral("prompt_suppressed"));
        ASSERT_EQ(logLines.size(), 1);
        EXPECT_EQ(logLines[0].value(QStringLiteral("level")).toString(), QStringLiteral("w"));
    }
}

TEST_F(FirewallChannelTest, UnverifiedIsPresentAndNamesTheFirewall) {
    // Prompting is allowed and still no error comes back: unverified findings count as present, so
    // no repair is due.
    const FirewallRuleStatus status =
        ask(findingsOf("unverified", true, {QStringLiteral("ufw")}), requestArguments(true));
    EXPECT_TRUE(status.present);
    EXPECT_TRUE(status.firewallEnabled);
    EXPECT_FALSE(status.blockAllInbound);
    EXPECT_EQ(status.inspection, QStringLiteral("unverified"));
    EXPECT_EQ(status.thirdPartyFirewalls, QStringList{QStringLiteral("ufw")});
    EXPECT_EQ(status.error, std::nullopt);
}

TEST(FirewallProgramPathTest, TheFinalPathIsSentOnlyWhenItDiffers) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.path() + QStringLiteral("/Tovrin");
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = folder.path() + QStringLiteral("/tovrin-link");
    ASSERT_TRUE(QFile::link(program, link));
    // Taken from Qt and not put together from the folder's path, because the temporary folder may
    // itself be reached through a link.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    const FirewallRequest request;
    const FirewallFindings none;
    EXPECT_EQ(FirewallCheck::replyFor(request, none, link).value(QStringLiteral("programPathFinal")).toString(),
              canonical);
    // This is already the final path, so the key is left out rather than sent twice. A program
    // that does not exist has no canonical path, and the key is left out for it too.
    EXPECT_FALSE(FirewallCheck::replyFor(request, none, canonical).contains(QStringLiteral("programPathFinal")));
    EXPECT_FALSE(FirewallCheck::replyFor(request, none, QStringLiteral("/no/such/program"))
                     .contains(QStringLiteral("programPathFinal")));
}

TEST_F(FirewallChannelTest, OtherMethodsAreNotImplemented) {
    const auto messenger = HostChannels::create();
    const MethodResult other =
        tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                ->invokeMethod(QStringLiteral("somethingElse")));
    EXPECT_TRUE(other.isNotImplemented());
    // The logger channel is answered by the application's side. The host sends on it and must not
    // put a handler of its own there.
    EXPECT_FALSE(messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))->hasMethodCallHandler());
}

TEST(FirewallRequestTest, ArgumentsAreReadWithDefaultsAndClamped) {
    struct Case {
        const char* label;
        QVariant arguments;
        int start;
        int end;
        bool prompt;
    };
    // Ports are clamped to 1 to 65535, so -5 becomes 1 and 70000 becomes 65535. An end below the
    // start is raised to the start: 9000 with 100 gives the single port 9000. Values of the wrong
    // type are ignored and not converted: the text 1 leaves the default 8765, and the text no
    // leaves prompting on. Arguments that are not a map, such as a list, give the defaults
    // throughout. 64-bit integers are accepted like 32-bit ones.
    const Case cases[] = {
        {"none", QVariant(), 8765, 8775, true},
        {"as sent", requestArguments(false), 8765, 8775, false},
        {"64-bit ports",
         QVariantMap{{QStringLiteral("startPort"), qint64(9000)}, {QStringLiteral("endPort"), qint64(9010)}}, 9000,
         9010, true},
        {"negative start", QVariantMap{{QStringLiteral("startPort"), -5}}, 1, 8775, true},
        {"end above the range", QVariantMap{{QStringLiteral("endPort"), 70000}}, 8765, 65535, true},
        {"end below start", QVariantMap{{QStringLiteral("startPort"), 9000}, {QStringLiteral("endPort"), 100}}, 9000,
         9000, true},
        {"texts",
         QVariantMap{{QStringLiteral("startPort"), QStringLiteral("1")},
                     {QStringLiteral("promptIfMissing"), QStringLiteral("no")}},
         8765, 8775, true},
        {"a list", QVariantList{1, 2}, 8765, 8775, true},
    };
    for (const Case& item : cases) {
        const FirewallRequest request = FirewallRequest::fromArguments(item.arguments);
        EXPECT_EQ(request.startPort, item.start) << item.label;
        EXPECT_EQ(request.endPort, item.end) << item.label;
        EXPECT_EQ(request.promptIfMissing, item.prompt) << item.label;
    }
}

} // namespace
} // namespace tovrin::host
