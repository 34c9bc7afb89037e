/*
 * Finds out whether a TCP port range is open in the Linux firewall, and can open it. `read` asks
 * firewalld over D-Bus in three steps (zones, zone settings, service settings) and looks at
 * configuration files for other firewalls when firewalld is not there. `openRange` adds the range
 * zone by zone, first to the running firewall and then to the permanent configuration. Both are
 * coroutines whose waiting is bounded by FirewallCallLimit objects, so a silent firewalld turns
 * into a time-out error reply, which the callers judge like other replies. Rules that cannot be
 * read are reported as "unverified" and do not count as closed.
 */
#include "platform/linux/linux_firewall_reader.h"

#include "host_async.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkInterface>

#include <vector>

namespace tovrin::host {

namespace {

const QString kFirewalldService = QStringLiteral("org.fedoraproject.FirewallD1");
const QString kFirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString kFirewalldZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");

// The errors that mean nobody owns the name (firewalld is not running).
bool firewalldAbsent(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

// Empty text is a valid answer and differs from nullopt: askFirewalld reads an empty zone name as
// "use the default zone", but nullopt as a failure.
std::optional<QString> singleText(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("s")) {
        return std::nullopt;
    }
    return reply.arguments().value(0).toString();
}

QString describeFailure(const QString& method, const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return QStringLiteral("%1: %2").arg(method, reply.errorName());
    }
    return QStringLiteral("%1: unexpected reply signature \"%2\"").arg(method, reply.signature());
}

bool fileSaysEnabled(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        // The first line that starts with ENABLED= decides, and later ones are not looked at. A
        // line such as "#ENABLED=yes" does not match.
        if (!line.startsWith("ENABLED=")) {
            continue;
        }
        QByteArray value = line.mid(8).trimmed();
        // A pair of equal quotes is removed: "yes" in quotes has 5 characters, of which the middle
        // 3 stay. The size test keeps a lone quote character from being taken as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value.toLower() == "yes";
    }
    return false;
}

bool serviceEnabled(const QString& root, const QString& unit) {
    // A unit counts as enabled when one of these folders has an entry for it. Whether the service
    // is running is not asked.
    for (const char* target : {"multi-user.target.wants", "sysinit.target.wants", "network-pre.target.wants"}) {
        if (QFileInfo::exists(root + QStringLiteral("/etc/systemd/system/") + QLatin1String(target) + QLatin1Char('/') +
                              unit)) {
            return true;
        }
    }
    return false;
}

// The port text of the one entry a repair adds.
QString exactRange(int startPort, int endPort) {
    // Gives "5000" for 5000 to 5000 and "5000-5010" for 5000 to 5010. `openRange` sends this text
    // and askFirewalld compares port entries with it, so a range opened here is later recognised
    // as "named".
    return startPort == endPort ? QString::number(startPort) : QStringLiteral("%1-%2").arg(startPort).arg(endPort);
}

// A reply of one "a{sv}" argument (firewalld's settings of a zone or a service).
std::optional<QVariantMap> settingsMap(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sv}")) {
        return std::nullopt;
    }
    const QVariant value = reply.arguments().value(0);
    // QtDBus hands over a received map still marshalled, as a QDBusArgument; a message that
    // already holds a plain map takes the other way.
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    }
    return value.toMap();
}

QList<FirewalldPortEntry> portEntries(const QVariant& value) {
    QList<FirewalldPortEntry> entries;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // The signature is checked before extraction. Another type, like a missing key, gives an
        // empty list, which means that no port is opened here.
        if (argument.currentSignature() == QLatin1String("a(ss)")) {
            argument >> entries;
        }
    } else {
        entries = value.value<QList<FirewalldPortEntry>>();
    }
    return entries;
}

QStringList textList(const QVariant& value) {
    // Follows the same pattern as portEntries, for lists of strings: a marshalled value of another
    // signature gives an empty list.
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("as")) {
            return {};
        }
        QStringList texts;
        argument >> texts;
        return texts;
    }
    return value.toStringList();
}

// A rich rule split into its words; a quoted value stays one word, without its quotes.
QStringList richRuleWords(const QString& rule) {
    QStringList words;
    QString word;
    bool quoted = false;
    // Tells an empty quoted value, which is a word, from no word at all, so that several spaces in
    // a row add nothing. For example, port port="5000-5010" protocol="tcp" gives the words port,
    // port=5000-5010 and protocol=tcp.
    bool any = false;
    for (const QChar c : rule) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c.isSpace() && !quoted) {
            if (any) {
                words.append(word);
            }
            word.clear();
            any = false;
        } else {
            word.append(c);
            any = true;
        }
    }
    if (any) {
        words.append(word);
    }
    return words;
}

} // namespace

// A time limit on the injected scheduler shared by some D-Bus calls (one call, one reading, the change
// calls of one repair). When it passes, every call still waiting under it is answered with a time-out
// error, and a call asked for later is answered so at once, without being sent.
class FirewallCallLimit {
public:
    static std::shared_ptr<FirewallCallLimit> start(Scheduler& scheduler, std::chrono::milliseconds limit) {
        auto started = std::make_shared<FirewallCallLimit>();
        // Without any time to wait the limit starts out expired and needs no timer, so calls that
        // check it are answered at once.
        if (limit.count() <= 0) {
            started->m_expired = true;
            return started;
        }
        // The timer's callback holds the limit weakly, so a pending timer does not keep alive a
        // limit that its calls have given up.
        const std::weak_ptr<FirewallCallLimit> weak = started;
        started->m_timer = scheduler.singleShot(limit, [weak] {
            if (const auto alive = weak.lock()) {
                alive->expire();
            }
        });
        return started;
    }

    static QDBusMessage timeoutReply() {
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                         QStringLiteral("firewalld did not answer in time"));
    }

    bool expired() const { return m_expired; }
    // A reply added after the expiry is not answered by this limit any more, which is why `call`
    // and `change` test their shared limit before they send.
    void watch(const HostOnce<QDBusMessage>& reply) { m_waiting.push_back(reply); }

private:
    void expire() {
        // Order matters: completing a reply may resume a coroutine that asks for its next call at
        // once. It must find the limit expired already, and the list being walked must not be the
        // member that it could add to.
        m_expired = true;
        const std::vector<HostOnce<QDBusMessage>> waiting = std::move(m_waiting);
        m_waiting.clear();
        for (HostOnce<QDBusMessage> reply : waiting) {
            reply.complete(timeoutReply());
        }
    }

    bool m_expired = false;
    Timer m_timer;
    std::vector<HostOnce<QDBusMessage>> m_waiting;
};

namespace {

// The reply of a call sent, or a time-out error when one of the limits passes first. D-Bus's own time-out
// on the call only frees its pending state in the end.
QCoro::Task<QDBusMessage> fwReaderReplyWithin(QDBusPendingCall pending,
                                              std::vector<std::shared_ptr<FirewallCallLimit>> limits) {
    HostOnce<QDBusMessage> reply;
    // One reply is watched by all the limits and by the D-Bus watcher, and the first to answer it
    // decides. The coroutine owns `limits`, so they stay alive while it waits.
    for (const auto& limit : limits) {
        limit->watch(reply);
    }
    auto* watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [reply, watcher]() mutable {
        // The watcher may finish long after a limit has answered; the late reply is then dropped,
        // and the watcher still deletes itself.
        if (!reply.isCompleted()) {
            reply.complete(watcher->reply());
        }
        watcher->deleteLater();
    });
    auto waiting = reply.future();
    QDBusMessage answer = co_await std::move(waiting);
    co_return answer;
}

// Every reply of calls already sent, in the order of the calls.
QCoro::Task<QList<QDBusMessage>> fwReaderAllReplies(std::vector<QCoro::Task<QDBusMessage>> calls) {
    QList<QDBusMessage> replies;
    // The calls are already under way, so awaiting them one after another takes about as long as
    // the slowest, not the sum. Callers rely on the order: reply i belongs to call i.
    for (QCoro::Task<QDBusMessage>& pending : calls) {
        QDBusMessage reply = co_await std::move(pending);
        replies.append(reply);
    }
    co_return replies;
}

} // namespace

// Writes the D-Bus structure (ss), port first and protocol second. The extraction operator below
// must read the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const FirewalldPortEntry& entry) {
    argument.beginStructure();
    argument << entry.port << entry.protocol;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FirewalldPortEntry& entry) {
    argument.beginStructure();
    argument >> entry.port >> entry.protocol;
    argument.endStructure();
    return argument;
}

bool LinuxFirewallReader::targetBlocksAll(const QString& target) {
    // The match is exact. Any other target, an empty one included, does not count as blocking
    // everything.
    return target == QLatin1String("DROP") || target == QLatin1String("REJECT") ||
           target == QLatin1String("%%REJECT%%");
}

// Walks the words of the rule: a bare word opens an element, and key=value words describe the
// element that is open. Take rule port port="5000-5010" protocol="tcp" reject and the range 5005
// to 5005. The first bare "port" opens the element and marks the rule as narrowed, the two pairs
// fill in its port and protocol, and "reject" closes it, when the overlap is found. The action is
// then reject and the range is covered, so the result is true.
bool LinuxFirewallReader::richRuleBlocks(const QString& rule, int startPort, int endPort) {
    static const QStringList kElements = {
        QStringLiteral("rule"),         QStringLiteral("source"),      QStringLiteral("destination"),
        QStringLiteral("service"),      QStringLiteral("port"),        QStringLiteral("protocol"),
        QStringLiteral("icmp-block"),   QStringLiteral("icmp-type"),   QStringLiteral("masquerade"),
        QStringLiteral("forward-port"), QStringLiteral("source-port"), QStringLiteral("log"),
        QStringLiteral("nflog"),        QStringLiteral("audit"),       QStringLiteral("accept"),
        QStringLiteral("reject"),       QStringLiteral("drop"),        QStringLiteral("mark"),
        QStringLiteral("limit"),        QStringLiteral("not")};
    QString element;
    QString action;
    bool narrowed = false;
    bool coversRange = false;
    QString port;
    QString protocol;
    // Judges an element once its attributes are complete, as port and protocol may come in either
    // order. A protocol element for tcp covers every port. Clearing both texts keeps them from
    // leaking into the next element.
    const auto closeElement = [&] {
        if (element == QLatin1String("port")) {
            coversRange = coversRange || portEntryOverlaps(port, protocol, startPort, endPort);
        } else if (element == QLatin1String("protocol")) {
            coversRange = coversRange || protocol.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0;
        }
        port.clear();
        protocol.clear();
    };
    for (const QString& word : richRuleWords(rule)) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals < 0) {
            if (!kElements.contains(word)) {
                return false; // Not a rule this reader understands: it decides nothing.
            }
            // "not" belongs to the element that is open; treating it as a new one would detach the
            // attributes that follow it.
            if (word == QLatin1String("not")) {
                continue;
            }
            closeElement();
            element = word;
            if (word == QLatin1String("accept") || word == QLatin1String("reject") || word == QLatin1String("drop") ||
                word == QLatin1String("mark")) {
                action = word;
            }
            // These elements limit the rule to part of the traffic. A source, destination or log
            // does not count as narrowing, so a rule that drops everything from one source still
            // counts as blocking. A service is not resolved to its ports here, so a reject rule
            // for a service alone gives false.
            if (word == QLatin1String("service") || word == QLatin1String("port") ||
                word == QLatin1String("protocol") || word == QLatin1String("icmp-block") ||
                word == QLatin1String("icmp-type") || word == QLatin1String("masquerade") ||
                word == QLatin1String("forward-port") || word == QLatin1String("source-port")) {
                narrowed = true;
            }
            continue;
        }
        const QString key = word.left(equals);
        const QString value = word.mid(equals + 1);
        if (element == QLatin1String("port") && key == QLatin1String("port")) {
            port = value;
        } else if ((element == QLatin1String("port") && key == QLatin1String("protocol")) ||
                   (element == QLatin1String("protocol") && key == QLatin1String("value"))) {
            protocol = value;
        }
    }
    // The last element has no bare word after it to close it, so it is closed here.
    closeElement();
    if (action != QLatin1String("reject") && action != QLatin1String("drop")) {
        return false;
    }
    // A reject or drop blocks the range if it names it, or if it names no kind of traffic at all
    // and so applies to everything.
    return coversRange || !narrowed;
}

// Fills in the options left empty, so the other methods can use the bus, the scheduler and the
// interface names without testing them. The types are registered here because QtDBus must know
// them before port entries can be extracted.
LinuxFirewallReader::LinuxFirewallReader(Options options) : m_options(std::move(options)) {
    if (!m_options.bus) {
        m_options.bus = [] { return QDBusConnection::systemBus(); };
    }
    if (!m_options.scheduler) {
        m_options.scheduler = std::make_shared<HostScheduler>();
    }
    if (!m_options.interfaceNames) {
        m_options.interfaceNames = &LinuxFirewallReader::defaultInterfaceNames;
    }
    qDBusRegisterMetaType<QList<QStringList>>();
    qDBusRegisterMetaType<FirewalldPortEntry>();
    qDBusRegisterMetaType<QList<FirewalldPortEntry>>();
}

QStringList LinuxFirewallReader::defaultInterfaceNames() {
    QStringList names;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        // An interface that is down does not bring its zone into the judgement, and neither does
        // the loopback.
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack)) {
            names.append(interface.name());
        }
    }
    return names;
}

QStringList LinuxFirewallReader::unreadableFirewalls(const QString& fileSystemRoot) {
    const QString root = QDir::cleanPath(fileSystemRoot);
    QStringList found;
    // These firewalls are recognised by their configuration alone and their rules are not read;
    // netfilter-persistent is reported under the name "iptables".
    if (fileSaysEnabled(root + QStringLiteral("/etc/ufw/ufw.conf"))) {
        found.append(QStringLiteral("ufw"));
    }
    if (serviceEnabled(root, QStringLiteral("nftables.service"))) {
        found.append(QStringLiteral("nftables"));
    }
    if (serviceEnabled(root, QStringLiteral("netfilter-persistent.service"))) {
        found.append(QStringLiteral("iptables"));
    }
    return found;
}

bool LinuxFirewallReader::portEntryOverlaps(const QString& port, const QString& protocol, int startPort, int endPort) {
    if (protocol.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QStringList bounds = port.trimmed().split(QLatin1Char('-'));
    if (bounds.isEmpty() || bounds.size() > 2) {
        return false;
    }
    bool lowOk = false;
    bool highOk = true;
    const int low = bounds.first().trimmed().toInt(&lowOk);
    // A single port is a range of one, so `highOk` starts as true. An empty or non-numeric bound
    // makes the entry overlap nothing.
    const int high = bounds.size() == 2 ? bounds.last().trimmed().toInt(&highOk) : low;
    if (!lowOk || !highOk) {
        return false;
    }
    // A partial overlap is enough: "5000-5010" against 5005 to 5020 passes, as 5000 <= 5020 and
    // 5010 >= 5005. min and max accept bounds written in reverse.
    return std::min(low, high) <= endPort && std::max(low, high) >= startPort;
}

// A QCoro task runs at once up to its first wait, so the message is sent before the caller gets
// the task back, and several calls can be under way together. The parameters taken by reference
// are used before that wait and must not be used after it, when the caller's temporaries are gone.
QCoro::Task<QDBusMessage> LinuxFirewallReader::call(QDBusConnection connection,
                                                    std::shared_ptr<FirewallCallLimit> reading,
                                                    const QString& interface, const QString& method,
                                                    const QVariantList& arguments) {
    if (reading->expired()) {
        co_return FirewallCallLimit::timeoutReply();
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kFirewalldService, kFirewalldPath, interface, method);
    message.setArguments(arguments);
    // Asking must never start firewalld through bus activation.
    message.setAutoStartService(false);
    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    // Each call has a limit of its own beside the one of the whole reading, so one slow answer
    // does not use up the full budget if the call limit is shorter.
    const auto thisCall = FirewallCallLimit::start(*scheduler, m_options.callTimeout);
    const QDBusPendingCall pending = connection.asyncCall(message, static_cast<int>(m_options.callTimeout.count()));
    auto replying = fwReaderReplyWithin(pending, {reading, thisCall});
    QDBusMessage reply = co_await std::move(replying);
    co_return reply;
}

// Returns nullopt when there is no firewalld to ask, which sends `read` on to the configuration
// files; other failures come back as "unverified" findings. The reader must outlive the task, as
// its members are used again after each wait.
QCoro::Task<std::optional<FirewallFindings>> LinuxFirewallReader::askFirewalld(int startPort, int endPort) {
    const QDBusConnection connection = m_options.bus();
    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    const auto deadline = FirewallCallLimit::start(*scheduler, m_options.readBudget);
    if (!connection.isConnected()) {
        co_return std::nullopt;
    }
    FirewallFindings findings;
    findings.firewallEnabled = true;
    findings.thirdPartyFirewalls = {QStringLiteral("firewalld")};
    // Rules that cannot be read are reported, and do not gate the user.
    const auto unverified = [&findings](const QString& failure) {
        // Used for any reply that cannot be read. `present` becomes true so that the user is not
        // held up; `inspection` and `failure` tell the caller that this is an assumption.
        findings.inspection = QStringLiteral("unverified");
        findings.present = true;
        findings.blockAllInbound = false;
        findings.blockingRules.clear();
        findings.allowSource.clear();
        findings.failure = failure;
        return findings;
    };

    // The calls of each step go out together: the default zone with the zone of every interface, then the
    // settings of every zone in force, then those of every service they name. Every reply of a step is
    // awaited before the step is judged.
    const QStringList interfaces = m_options.interfaceNames();
    std::vector<QCoro::Task<QDBusMessage>> firstStep;
    // Must stay the first call: its reply is taken with first(), and the interface replies are
    // read from index 1 on.
    firstStep.push_back(call(connection, deadline, kFirewalldService, QStringLiteral("getDefaultZone"), {}));
    for (const QString& name : interfaces) {
        firstStep.push_back(
            call(connection, deadline, kFirewalldZoneInterface, QStringLiteral("getZoneOfInterface"), {name}));
    }
    auto firstReplies = fwReaderAllReplies(std::move(firstStep));
    const QList<QDBusMessage> interfaceReplies = co_await std::move(firstReplies);
    const QDBusMessage& defaultZoneReply = interfaceReplies.first();
    // Only this reply is tested for a missing firewalld. If the service goes away later, the
    // failed reply leads to "unverified" instead.
    if (firewalldAbsent(defaultZoneReply)) {
        co_return std::nullopt;
    }
    const std::optional<QString> defaultZone = singleText(defaultZoneReply);
    if (!defaultZone) {
        co_return unverified(describeFailure(QStringLiteral("getDefaultZone"), defaultZoneReply));
    }

    QStringList zones;
    for (qsizetype i = 1; i < interfaceReplies.size(); ++i) {
        const std::optional<QString> zone = singleText(interfaceReplies[i]);
        if (!zone) {
            co_return unverified(describeFailure(QStringLiteral("getZoneOfInterface"), interfaceReplies[i]));
        }
        // An interface bound to no zone falls under the default one. With the default "public",
        // the answers "home" and "" give the zones home and public; duplicates are kept once, so
        // each zone is asked for once.
        const QString effective = zone->isEmpty() ? *defaultZone : *zone;
        if (!zones.contains(effective)) {
            zones.append(effective);
        }
    }
    // With no interface up, the default zone is judged alone. The list is therefore not empty
    // below, where an empty one would leave `allOpen` true without any check.
    if (zones.isEmpty()) {
        zones.append(*defaultZone);
    }

    std::vector<QCoro::Task<QDBusMessage>> zoneStep;
    for (const QString& zone : zones) {
        zoneStep.push_back(
            call(connection, deadline, kFirewalldZoneInterface, QStringLiteral("getZoneSettings2"), {zone}));
    }
    auto zoneReplies = fwReaderAllReplies(std::move(zoneStep));
    const QList<QDBusMessage> settingsReplies = co_await std::move(zoneReplies);
    QList<QVariantMap> zoneSettings;
    QStringList services;
    for (const QDBusMessage& settingsReply : settingsReplies) {
        const std::optional<QVariantMap> settings = settingsMap(settingsReply);
        if (!settings) {
            co_return unverified(describeFailure(QStringLiteral("getZoneSettings2"), settingsReply));
        }
        zoneSettings.append(*settings);
        for (const QString& service : textList(settings->value(QStringLiteral("services")))) {
            // A service used by several zones is asked for once; its ports are then shared through
            // `servicePorts`.
            if (!services.contains(service)) {
                services.append(service);
            }
        }
    }

    std::vector<QCoro::Task<QDBusMessage>> serviceStep;
    for (const QString& service : services) {
        serviceStep.push_back(
            call(connection, deadline, kFirewalldService, QStringLiteral("getServiceSettings2"), {service}));
    }
    auto serviceReplies = fwReaderAllReplies(std::move(serviceStep));
    const QList<QDBusMessage> serviceSettingsReplies = co_await std::move(serviceReplies);
    QMap<QString, QList<FirewalldPortEntry>> servicePorts;
    // Replies and services match by index, as both follow the order in which the calls were made.
    // One unreadable service makes the whole reading unverified, since its ports might be the ones
    // that matter.
    for (qsizetype i = 0; i < services.size(); ++i) {
        const std::optional<QVariantMap> serviceSettings = settingsMap(serviceSettingsReplies[i]);
        if (!serviceSettings) {
            co_return unverified(describeFailure(QStringLiteral("getServiceSettings2"), serviceSettingsReplies[i]));
        }
        servicePorts.insert(services[i], portEntries(serviceSettings->value(QStringLiteral("ports"))));
    }

    findings.inspection = QStringLiteral("firewalld");
    findings.zones = zones;
    // Peers reach the device through any of its interfaces, so the range counts as open only when every
    // zone in force opens it, and as "named" only when every one of them has the exact entry.
    bool allOpen = true;
    bool allNamed = true;
    // An overlapping entry sets `open`; the exact entry also sets `named`. For the range 5000 to
    // 5010, a tcp entry "5000-5010" sets both, while "5005" sets `open` alone.
    const auto opens = [&](const QList<FirewalldPortEntry>& entries, bool& open, bool& named) {
        for (const FirewalldPortEntry& entry : entries) {
            if (!portEntryOverlaps(entry.port, entry.protocol, startPort, endPort)) {
                continue;
            }
            open = true;
            if (entry.protocol == QLatin1String("tcp") && entry.port.trimmed() == exactRange(startPort, endPort)) {
                named = true;
            }
        }
    };
    for (qsizetype i = 0; i < zones.size(); ++i) {
        const QString& zone = zones[i];
        const QVariantMap& settings = zoneSettings[i];
        const QString target = settings.value(QStringLiteral("target")).toString();
        // The built-in zone that accepts everything, or any zone made to.
        bool zoneOpen = zone == QLatin1String("trusted") || target == QLatin1String("ACCEPT");
        bool zoneNamed = false;
        opens(portEntries(settings.value(QStringLiteral("ports"))), zoneOpen, zoneNamed);
        for (const QString& service : textList(settings.value(QStringLiteral("services")))) {
            // Discarded on purpose of the distinction: a port opened through a service makes the
            // zone open but not "named", which asks for an entry in the zone's own ports.
            bool byService = false;
            opens(servicePorts.value(service), zoneOpen, byService);
        }
        for (const QString& rule : textList(settings.value(QStringLiteral("rich_rules")))) {
            // Blocking rules are gathered from every zone, each text once. They are reported
            // beside the result and do not change whether a zone counts as open.
            if (richRuleBlocks(rule, startPort, endPort) && !findings.blockingRules.contains(rule)) {
                findings.blockingRules.append(rule);
            }
        }
        allOpen = allOpen && zoneOpen;
        allNamed = allNamed && zoneNamed;
        // One closed zone that drops or rejects by its target is enough. A zone that opens the
        // range does not count here, whatever its target.
        if (!zoneOpen && targetBlocksAll(target)) {
            findings.blockAllInbound = true;
        }
    }
    findings.present = allOpen;
    // If one zone has the exact entry and another opens the range through a service, the result is
    // "ports"; if a zone leaves it closed, it is "none".
    findings.allowSource = !findings.present ? QStringLiteral("none")
                           : allNamed        ? QStringLiteral("named")
                                             : QStringLiteral("ports");
    co_return findings;
}

namespace {

bool fwReaderRefused(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.fedoraproject.FirewallD1.NotAuthorizedException") ||
           name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
}

// Covers D-Bus's own time-out (NoReply) and the error made by FirewallCallLimit::timeoutReply,
// whose name must stay in this list for a repair to be reported as pending.
bool fwReaderTimedOut(const QDBusMessage& reply) {
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// firewalld answers a port it already has with an error whose text starts with its code.
bool fwReaderAlreadyThere(const QDBusMessage& reply) {
    return reply.errorMessage().startsWith(QLatin1String("ALREADY_ENABLED"));
}

} // namespace

// Differs from `call` in that the parameters are held by value, the object path can be chosen, and
// one shared window replaces the limit per call. A time-out does not withdraw a message already
// sent: the user may still agree in the dialog, and the change then takes effect.
QCoro::Task<QDBusMessage> LinuxFirewallReader::change(QDBusConnection connection,
                                                      std::shared_ptr<FirewallCallLimit> window, QString path,
                                                      QString interface, QString method, QVariantList arguments,
                                                      bool interactive) {
    if (window->expired()) {
        co_return FirewallCallLimit::timeoutReply();
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kFirewalldService, path, interface, method);
    message.setArguments(arguments);
    message.setAutoStartService(false);
    // The user is asked by polkit's own dialog, only for a change.
    message.setInteractiveAuthorizationAllowed(interactive);
    // The scheduler's limit answers first; D-Bus's own time-out, later, only frees the pending call.
    const auto backstop = m_options.changeTimeout + kReadBudget;
    const QDBusPendingCall pending = connection.asyncCall(message, static_cast<int>(backstop.count()));
    auto replying = fwReaderReplyWithin(pending, {window});
    QDBusMessage reply = co_await std::move(replying);
    co_return reply;
}

// Works through the zones one after another and stops at the first runtime change that fails.
// Zones already done stay changed, so `applied` can be true together with `declined`, `pending` or
// `error`. The reader must outlive the task.
QCoro::Task<FirewallChange> LinuxFirewallReader::openRange(QStringList zones, int startPort, int endPort) {
    FirewallChange result;
    const QDBusConnection connection = m_options.bus();
    const QString port = exactRange(startPort, endPort);
    const QString tcp = QStringLiteral("tcp");
    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    // One window for every change call: the user answers one dialog (or one per call, as the policy asks).
    const auto window = FirewallCallLimit::start(*scheduler, m_options.changeTimeout);
    // Classifies a failed change; true when the repair must stop.
    const auto failed = [&result](const QDBusMessage& reply) {
        if (fwReaderRefused(reply)) {
            result.declined = true;
        } else if (fwReaderTimedOut(reply)) {
            result.pending = true;
        } else {
            result.error = reply.errorName();
        }
    };
    for (const QString& zone : zones) {
        auto runtimeCall = change(connection, window, kFirewalldPath, kFirewalldZoneInterface,
                                  QStringLiteral("addPort"), {zone, port, tcp, 0}, true);
        const QDBusMessage runtimeReply = co_await std::move(runtimeCall);
        // A port that is already open counts as success, so a repair can be repeated, or finish
        // one that was done in part.
        if (runtimeReply.type() == QDBusMessage::ErrorMessage && !fwReaderAlreadyThere(runtimeReply)) {
            failed(runtimeReply);
            co_return result;
        }
        result.applied = true;
        // The permanent settings of a zone sit behind an object path of their own, which has to be
        // looked up by the zone's name. This is a read, so it does not allow a dialog.
        auto lookup = change(connection, window, kFirewalldPath + QStringLiteral("/config"),
                             QStringLiteral("org.fedoraproject.FirewallD1.config"), QStringLiteral("getZoneByName"),
                             {zone}, false);
        const QDBusMessage lookupReply = co_await std::move(lookup);
        QString configPath;
        if (lookupReply.type() == QDBusMessage::ReplyMessage && lookupReply.signature() == QLatin1String("o")) {
            configPath = lookupReply.arguments().value(0).value<QDBusObjectPath>().path();
        }
        // Starts as the lookup's reply, so a failed lookup is judged below just like a failed
        // permanent change: a time-out gives `pending`, another error `runtimeOnly`.
        QDBusMessage permanentReply = lookupReply;
        if (!configPath.isEmpty()) {
            auto permanentCall =
                change(connection, window, configPath, QStringLiteral("org.fedoraproject.FirewallD1.config.zone"),
                       QStringLiteral("addPort"), {port, tcp}, true);
            permanentReply = co_await std::move(permanentCall);
        }
        if (fwReaderTimedOut(permanentReply)) {
            // The runtime change stands; the permanent one waits on the user.
            result.pending = true;
            co_return result;
        }
        // A refusal of the permanent change also ends here and does not set `declined`. The loop
        // goes on with the next zone.
        if (permanentReply.type() == QDBusMessage::ErrorMessage && !fwReaderAlreadyThere(permanentReply)) {
            // The runtime change stands: the ports are open until firewalld reloads.
            result.runtimeOnly = true;
        }
    }
    co_return result;
}

// An answer from firewalld, even an unverified one, is final; the files are consulted only when it
// is absent. If they name no firewall either, the findings go back as constructed.
QCoro::Task<FirewallFindings> LinuxFirewallReader::read(int startPort, int endPort) {
    auto asking = askFirewalld(startPort, endPort);
    std::optional<FirewallFindings> firewalld = co_await std::move(asking);
    if (firewalld) {
        co_return *firewalld;
    }
    FirewallFindings findings;
    findings.thirdPartyFirewalls = unreadableFirewalls(m_options.fileSystemRoot);
    if (!findings.thirdPartyFirewalls.isEmpty()) {
        // The same convention as for unreadable firewalld rules: a firewall was found but its
        // rules were not read, so the range is reported as present and marked as unverified.
        findings.inspection = QStringLiteral("unverified");
        findings.firewallEnabled = true;
        findings.present = true;
    }
    co_return findings;
}

} // namespace tovrin::host
