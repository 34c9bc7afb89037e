#include "core/domain/entities/firewall_rule_status.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/util/json.h"
#include "firewall_check.h"
#include "host/private_system_bus.h"
#include "host_channels.h"
#include "platform/linux/linux_firewall_reader.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin::host {
namespace {

const QString kFirewalldName = QStringLiteral("org.fedoraproject.FirewallD1");

// firewalld as far as the reader asks it: the default zone, each interface's zone and each zone's ports.
class StandInFirewalld final : public QDBusVirtualObject {
public:
    QString defaultZone = QStringLiteral("public");
    QMap<QString, QString> interfaceZones;
    QMap<QString, QList<QStringList>> zonePorts;
    // Every call is refused with this error, when set.
    QString refuseWith;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (!refuseWith.isEmpty()) {
            connection.send(message.createErrorReply(refuseWith, QStringLiteral("refused")));
            return true;
        }
        const QString argument = message.arguments().value(0).toString();
        if (message.member() == QLatin1String("getDefaultZone")) {
            connection.send(message.createReply(defaultZone));
        } else if (message.member() == QLatin1String("getZoneOfInterface")) {
            connection.send(message.createReply(interfaceZones.value(argument)));
        } else if (message.member() == QLatin1String("getPorts")) {
            QDBusArgument ports;
            ports << zonePorts.value(argument);
            connection.send(message.createReply(QVariant::fromValue(ports)));
        } else {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        }
        return true;
    }
};

// A firewall that is on, as one source saw it.
FirewallFindings findingsOf(const char* inspection, bool present, const QStringList& firewalls) {
    FirewallFindings findings;
    findings.inspection = QString::fromLatin1(inspection);
    findings.firewallEnabled = true;
    findings.present = present;
    findings.thirdPartyFirewalls = firewalls;
    return findings;
}

QVariantMap requestArguments(bool prompt) {
    return {{QStringLiteral("startPort"), 8765},
            {QStringLiteral("endPort"), 8775},
            {QStringLiteral("promptIfMissing"), prompt}};
}

// What the application must read from firewalld keeping the range closed: blocked as a whole, with
// nothing the host could lift.
void expectBlockedByFirewalld(const FirewallRuleStatus& status) {
    EXPECT_FALSE(status.present);
    EXPECT_TRUE(status.firewallEnabled);
    EXPECT_TRUE(status.blockAllInbound);
    EXPECT_FALSE(status.blockedByRule);
    EXPECT_FALSE(status.blockRepairable);
    EXPECT_FALSE(status.added);
    EXPECT_FALSE(status.uacDeclined);
    EXPECT_EQ(status.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")});
    EXPECT_EQ(status.inspection, QStringLiteral("firewalld"));
}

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
        EXPECT_TRUE(service.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), standIn.get()));
        EXPECT_TRUE(service.registerService(kFirewalldName));
        return *standIn;
    }

    LinuxFirewallReader::Options options(QStringList interfaces = {QStringLiteral("lan0")}) {
        LinuxFirewallReader::Options result;
        const QDBusConnection connection = readerBus;
        result.bus = [connection] { return connection; };
        result.fileSystemRoot = root.path();
        result.interfaceNames = [interfaces] { return interfaces; };
        return result;
    }

    FirewallFindings read(QStringList interfaces = {QStringLiteral("lan0")}) {
        LinuxFirewallReader reader(options(std::move(interfaces)));
        return tovrin::test::await(reader.read(8765, 8775));
    }

    void writeRootFile(const QString& path, const QByteArray& content) {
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
    const Case cases[] = {
        {"etc/ufw/ufw.conf", "# comment\nENABLED=yes\nLOGLEVEL=low\n", {QStringLiteral("ufw")}},
        {"etc/ufw/ufw.conf", "ENABLED=\"yes\"\n", {QStringLiteral("ufw")}},
        {"etc/ufw/ufw.conf", "ENABLED=no\n", {}},
        {"etc/systemd/system/sysinit.target.wants/nftables.service", "", {QStringLiteral("nftables")}},
    };
    for (const Case& item : cases) {
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
        writeRootFile(QString::fromLatin1(item.path), item.content);
        const FirewallFindings findings = read();
        EXPECT_EQ(findings.thirdPartyFirewalls, item.expected) << item.path;
        EXPECT_EQ(findings.inspection, item.expected.isEmpty() ? QStringLiteral("none") : QStringLiteral("unverified"));
        EXPECT_EQ(findings.firewallEnabled, !item.expected.isEmpty());
        EXPECT_EQ(findings.present, !item.expected.isEmpty());
        EXPECT_FALSE(findings.blockAllInbound);
    }
}

TEST_F(LinuxFirewallReaderTest, FirewalldRefusingThePortsInTheInterfacesZonesBlocks) {
    StandInFirewalld& firewalld = runFirewalld();
    firewalld.interfaceZones.insert(QStringLiteral("lan0"), QStringLiteral("home"));
    firewalld.zonePorts.insert(QStringLiteral("home"), {{QStringLiteral("22"), QStringLiteral("tcp")},
                                                        {QStringLiteral("8765-8775"), QStringLiteral("udp")}});
    firewalld.zonePorts.insert(QStringLiteral("public"), {{QStringLiteral("8765-8775"), QStringLiteral("tcp")}});
    // ufw's file must not matter while firewalld answers.
    writeRootFile(QStringLiteral("etc/ufw/ufw.conf"), "ENABLED=yes\n");

    FirewallFindings findings = read();
    EXPECT_EQ(findings.inspection, QStringLiteral("firewalld"));
    EXPECT_TRUE(findings.firewallEnabled);
    EXPECT_FALSE(findings.present);
    EXPECT_TRUE(findings.blockAllInbound);
    EXPECT_EQ(findings.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")});
    EXPECT_EQ(findings.zones, QStringList{QStringLiteral("home")});

    // An interface without a zone of its own falls in the default one, which opens the range.
    findings = read({QStringLiteral("lan0"), QStringLiteral("lan1")});
    EXPECT_EQ(findings.zones, (QStringList{QStringLiteral("home"), QStringLiteral("public")}));
    EXPECT_TRUE(findings.present);
    EXPECT_FALSE(findings.blockAllInbound);
}

TEST_F(LinuxFirewallReaderTest, FirewalldOpeningThePortsIsOpen) {
    struct Case {
        QList<QStringList> ports;
        QString zone;
        bool open;
    };
    const Case cases[] = {
        {{{QStringLiteral("8765-8775"), QStringLiteral("tcp")}}, QStringLiteral("public"), true},
        {{{QStringLiteral("8770"), QStringLiteral("tcp")}}, QStringLiteral("public"), true},
        {{{QStringLiteral("9000-8000"), QStringLiteral("tcp")}}, QStringLiteral("public"), true},
        {{{QStringLiteral("8776"), QStringLiteral("tcp")}, {QStringLiteral("80"), QStringLiteral("tcp")}},
         QStringLiteral("public"),
         false},
        {{{QStringLiteral("8765"), QStringLiteral("sctp")}}, QStringLiteral("public"), false},
        {{{QStringLiteral("junk"), QStringLiteral("tcp")}}, QStringLiteral("public"), false},
        {{}, QStringLiteral("trusted"), true},
    };
    StandInFirewalld& firewalld = runFirewalld();
    for (const Case& item : cases) {
        firewalld.defaultZone = item.zone;
        firewalld.zonePorts.insert(item.zone, item.ports);
        const FirewallFindings findings = read();
        EXPECT_EQ(findings.present, item.open) << item.zone.toStdString() << " " << item.ports.size();
        EXPECT_EQ(findings.blockAllInbound, !item.open);
        EXPECT_EQ(findings.inspection, QStringLiteral("firewalld"));
    }
}

TEST_F(LinuxFirewallReaderTest, FirewalldThatWillNotAnswerIsUnverified) {
    StandInFirewalld& firewalld = runFirewalld();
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

TEST_F(LinuxFirewallReaderTest, TheApplicationReadsFirewalldsRefusalAsBlockedAndNotRepairable) {
    StandInFirewalld& firewalld = runFirewalld();
    firewalld.zonePorts.insert(QStringLiteral("public"), {{QStringLiteral("22"), QStringLiteral("tcp")}});
    HostChannels::Dependencies dependencies;
    dependencies.firewall = std::make_shared<LinuxFirewallReader>(options());
    const auto messenger = HostChannels::create(std::move(dependencies));
    const MethodResult answer =
        tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                ->invokeMethod(QStringLiteral("ensureFirewallRule"), requestArguments(true)));
    ASSERT_TRUE(answer.isSuccess());
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
    expectBlockedByFirewalld(status);
    EXPECT_EQ(status.error, QStringLiteral("not_repairable"));
}

// The whole answer on the channel, read back as the application reads it.
class FirewallChannelTest : public ::testing::Test {
protected:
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
    const FirewallRuleStatus status = ask(FirewallFindings{}, requestArguments(true), &raw);
    EXPECT_FALSE(status.firewallEnabled);
    EXPECT_FALSE(status.present);
    EXPECT_FALSE(status.blockRepairable);
    EXPECT_EQ(status.inspection, QStringLiteral("none"));
    EXPECT_EQ(status.allowSource, QStringLiteral("none"));
    EXPECT_EQ(status.programPath, QStringLiteral("/opt/tovrin/Tovrin"));
    EXPECT_EQ(status.error, std::nullopt);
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
    const FirewallRuleStatus status =
        ask(findingsOf("unverified", true, {QStringLiteral("ufw")}), requestArguments(true));
    EXPECT_TRUE(status.present);
    EXPECT_TRUE(status.firewallEnabled);
    EXPECT_FALSE(status.blockAllInbound);
    EXPECT_EQ(status.inspection, QStringLiteral("unverified"));
    EXPECT_EQ(status.thirdPartyFirewalls, QStringList{QStringLiteral("ufw")});
    EXPECT_EQ(status.error, std::nullopt);
}

TEST_F(FirewallChannelTest, OtherMethodsAreNotImplemented) {
    const auto messenger = HostChannels::create();
    const MethodResult other =
        tovrin::test::await(messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel))
                                ->invokeMethod(QStringLiteral("somethingElse")));
    EXPECT_TRUE(other.isNotImplemented());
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
