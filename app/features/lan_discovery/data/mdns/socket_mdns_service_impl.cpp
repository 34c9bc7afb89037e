/*
 * Discovers peers by running mDNS query cycles on a timer, and announces this device through a
 * responder that serves a shared zone. Each answer of a cycle cancels a pending loss, is parsed
 * against the cached attributes and may become an announcement; cached names that stay silent for
 * enough cycles go to the debounce manager, which reports them lost. Announce, update and stop
 * calls are passed through a queue to the Unlocked methods, which keep the responder, the zone and
 * the current record in step. The two halves meet in the own device id, set when announcing and
 * handed to the parser during discovery.
 */
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/error/socket_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/mdns_error_guard.h"
#include "features/lan_discovery/data/mdns/mdns_querier.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

namespace tovrin {

namespace {

Json attributesJson(const MdnsAttributeMap& attributes) {
    Json json = Json::object();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        json[it.key().toStdString()] = it.value();
    }
    return json;
}

// Whether the guard of the mDNS layer takes the error; when it does not, the caller logs it.
bool guardedByMdnsLayer(const std::exception_ptr& error) {
    // The guard may itself throw; that counts as not taken, so the caller still logs the original
    // error.
    try {
        return guardMdnsError(error);
    } catch (...) {
        return false;
    }
}

} // namespace

// The debounce manager writes its losses into m_lost, and the roster gets that manager together
// with forgetInstance as its way to drop a name. Their initialisers read m_scheduler and m_log
// because the parameters have been moved from, so those members must be declared ahead of them in
// the class.
SocketMdnsServiceImpl::SocketMdnsServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                                             SocketMdnsParts parts, std::shared_ptr<CategorizedLogger> logger,
                                             int instanceLimit)
    : m_parts(std::move(parts)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)), m_log(std::move(logger)),
      m_lostDebounce(ServiceLostDebounceManager::kSocketDelay, m_lost, m_scheduler, m_log),
      m_roster(
          m_lostDebounce, [this](const QString& name) { return forgetInstance(name); }, m_scheduler, m_log,
          instanceLimit) {}

// A cycle may still be waiting for its query when the object goes. It holds its own share of the
// alive flag, and clearing the flag makes it return without touching members that no longer exist.
SocketMdnsServiceImpl::~SocketMdnsServiceImpl() {
    *m_alive = false;
    if (m_responder) {
        m_responder->stop();
    }
}

// A second call while running adds no timers and returns the same stream, so callers share one
// series of cycles.
Stream<DeviceAnnouncement> SocketMdnsServiceImpl::startDiscovery() {
    if (m_discovering) {
        m_log->w(QStringLiteral("Discovery already running"));
        return m_announcementStream;
    }
    // Must be set before a cycle runs, since a cycle returns at once while it is false.
    m_discovering = true;
    m_log->d(QStringLiteral("Discovery started"));
    // On the next turn of the loop: the caller subscribes to the returned stream first.
    m_firstCycleTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [this] { runCycleInBackground(); });
    m_cycleTimer = m_scheduler->periodic(kCycleInterval, [this] { runCycleInBackground(); });
    return m_announcementStream;
}

void SocketMdnsServiceImpl::runCycleInBackground() {
    // A timer callback cannot await, so the task is detached under a name instead of being held by
    // someone.
    detach(runDiscoveryCycle(), QStringLiteral("mDNS discovery cycle"));
}

// Ends the session and empties what it learned. Losses still waiting for their delay are dropped
// without being emitted, and a cycle caught in its query finds the flag cleared and discards its
// answers.
QCoro::Task<void> SocketMdnsServiceImpl::stopDiscovery() {
    m_discovering = false;
    m_firstCycleTimer = Timer();
    m_cycleTimer = Timer();
    m_missedCycles.clear();
    m_lastParsedAt.clear();
    m_lostDebounce.cancelAll();
    // cancelAll leaves the cache alone, so it is cleared here; otherwise the next session would
    // count missed cycles for names it has never heard.
    m_lostDebounce.attributeCache().clear();
    m_roster.clear();
    m_log->d(QStringLiteral("Discovery stopped"));
    co_return;
}

// Both refreshes are one query cycle here, and nothing while not discovering: the back-end has no browse
// to restart and nothing to re-resolve.
QCoro::Task<void> SocketMdnsServiceImpl::refreshDiscovery(bool force) {
    Q_UNUSED(force);
    return runDiscoveryCycle();
}

QCoro::Task<void> SocketMdnsServiceImpl::refreshResolves(const QString& reason) {
    Q_UNUSED(reason);
    return runDiscoveryCycle();
}

// Every answer of a query cycle already carries the instance's SRV, TXT and addresses: there is nothing
// left to resolve.
QCoro::Task<void> SocketMdnsServiceImpl::resolveService(const QString& serviceName) {
    m_log->v(QStringLiteral("Resolve not needed: query answers carry the whole record"),
             Json{{"serviceName", serviceName}});
    co_return;
}

QCoro::Task<void> SocketMdnsServiceImpl::runDiscoveryCycle() {
    if (!m_discovering) {
        co_return;
    }
    // The body handles its own failures; this catches what escapes it, so nothing leaves a cycle.
    auto alive = m_alive;
    try {
        auto body = discoveryCycleBody(alive);
        co_await std::move(body);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The flag is tested first because m_log belongs to an object that may have been destroyed
        // during the wait.
        if (*alive && !guardedByMdnsLayer(error)) {
            m_log->e(QStringLiteral("Uncaught error in discovery cycle zone"), Json::object(), LogError(error));
        }
    }
}

// Runs one query and applies its result. The flag is taken by value so that the coroutine keeps it
// alive across the wait, whatever happens to the service.
QCoro::Task<void> SocketMdnsServiceImpl::discoveryCycleBody(std::shared_ptr<bool> alive) {
    QList<MdnsServiceEntry> entries;
    bool failed = false;
    std::exception_ptr failure;
    try {
        auto discovery = m_parts.discoveryRunner();
        entries = co_await std::move(discovery);
    } catch (...) {
        // The error is only stored here, so that success and failure both pass the two checks
        // below before any member is used or anything is logged.
        failed = true;
        failure = std::current_exception();
    }
    // Has to come before the test of m_discovering, which is itself a member and unreadable once
    // the object is gone.
    if (!*alive) {
        co_return;
    }
    if (!m_discovering) {
        // Discovery stopped while this cycle was listening: what it heard belongs to no session, and taking
        // it would refill the state the stop cleared and report peers while stopped.
        co_return;
    }
    if (failed) {
        if (!guardedByMdnsLayer(failure)) {
            m_log->e(QStringLiteral("Discovery cycle failed"), Json::object(), LogError(failure));
        }
        resetMissedCyclesAfterFailedCycle();
        co_return;
    }
    QSet<QString> seenThisCycle;
    for (const MdnsServiceEntry& entry : entries) {
        // The same normalized name keys the cache, the parse times and the missed counts, so an
        // instance renamed by a collision suffix counts as the same service.
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(instanceNameFrom(entry.fullName));
        seenThisCycle.insert(normalized);
        m_missedCycles.remove(normalized);
        handleServiceEntry(entry);
        // Tested after the entry was handled: a name is touched in the roster only if something is
        // held for it, so an answer that left neither attributes nor a parse time is not.
        if (m_lostDebounce.attributeCache().contains(normalized) || m_lastParsedAt.contains(normalized)) {
            m_roster.touch(normalized);
        }
    }
    m_log->d(QStringLiteral("mDNS discovery cycle finished"), Json{{"services", entries.size()}});
    // keys() returns a separate list, so the loop stays valid even if handling a loss changes the
    // cache.
    const QStringList known = m_lostDebounce.attributeCache().keys();
    for (const QString& name : known) {
        if (seenThisCycle.contains(name)) {
            continue;
        }
        // An absent counter reads as 0, so the first silent cycle gives 1. If the limit were 3,
        // the counts 1 and 2 would be stored and the third silent cycle would hand the name to the
        // debounce manager.
        const int missed = m_missedCycles.value(name) + 1;
        if (missed < kMissedCyclesUntilLost) {
            m_missedCycles.insert(name, missed);
            continue;
        }
        m_missedCycles.remove(name);
        // value() yields a copy of the attributes that lives until the call returns, so the
        // manager does not depend on the cache entry through this argument.
        m_lostDebounce.handleServiceLost(m_lostDebounce.attributeCache().value(name), name);
    }
}

// A failed query says nothing about who is present, so it must not count as silence, and earlier
// misses are dropped too: only silent cycles with no failure between them add up to a loss. A name
// at 2 misses starts again at 1 after the failure.
void SocketMdnsServiceImpl::resetMissedCyclesAfterFailedCycle() {
    if (m_missedCycles.isEmpty()) {
        return;
    }
    m_log->d(QStringLiteral("Resetting missed-cycle counters after failed discovery cycle"),
             Json{{"trackedServices", m_missedCycles.size()}});
    m_missedCycles.clear();
}

bool SocketMdnsServiceImpl::forgetInstance(const QString& normalizedName) {
    // Worked out before the removals below, which would make it false every time. A true result
    // tells the roster that there was something to drop.
    const bool held = m_lostDebounce.attributeCache().contains(normalizedName) ||
                      m_lastParsedAt.contains(normalizedName) || m_missedCycles.contains(normalizedName) ||
                      m_lostDebounce.isPending(normalizedName);
    m_lostDebounce.forget(normalizedName);
    m_lastParsedAt.remove(normalizedName);
    m_missedCycles.remove(normalizedName);
    return held;
}

// Turns one answer into cache updates and events. Errors are caught here, per entry, so one bad
// record does not keep the remaining entries of the cycle from being handled.
void SocketMdnsServiceImpl::handleServiceEntry(const MdnsServiceEntry& entry) {
    try {
        const QString instanceName = instanceNameFrom(entry.fullName);
        MdnsAttributeMap attributes = attributesFromTxtStrings(entry.txt).attributes;
        // The first IPv4 address; IPv6 ones are not dialled.
        const std::optional<QString> host = entry.ipv4Addresses.isEmpty()
                                                ? std::nullopt
                                                : std::optional<QString>(entry.ipv4Addresses.first().toString());
        m_log->v(QStringLiteral("mDNS record received"), [&] {
            return Json{{"name", instanceName},
                        {"host", host ? Json(*host) : Json()},
                        {"port", entry.port},
                        {"attributes", attributesJson(attributes)}};
        });

        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(instanceName);
        // Done before parsing: the answer alone proves that the service is there, so a pending
        // loss is cancelled even if no announcement comes out of it.
        m_lostDebounce.cancelTimer(normalized);

        MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
        if (const auto cached = cache.find(normalized); cached != cache.end()) {
            std::optional<qint64> stalenessSec;
            if (const auto parsedAt = m_lastParsedAt.constFind(normalized); parsedAt != m_lastParsedAt.cend()) {
                // The cast truncates to whole seconds, so 59.9 s counts as 59.
                stalenessSec =
                    std::chrono::duration_cast<std::chrono::seconds>(m_clock->now().toUtc().difference(*parsedAt))
                        .count();
            }
            // A missing key reads as an empty string, so absent and blank project ids are treated
            // alike.
            const bool hasNoProjectIds = cached->value(QStringLiteral("project_ids")).trimmed().isEmpty();
            // An entry without a recorded parse time counts as stale. The limit is compared by its
            // raw count, so kStaleTxtAge has to be expressed in seconds.
            if (!stalenessSec || *stalenessSec >= kStaleTxtAge.count() || hasNoProjectIds) {
                m_log->d(QStringLiteral("Invalidating stale cached TXT to force fresh parse"),
                         Json{{"serviceName", normalized},
                              {"stalenessSec", stalenessSec ? Json(*stalenessSec) : Json()},
                              {"hasNoProjectIds", hasNoProjectIds}});
                // Only this key is removed. The others have to stay, because a later loss reads
                // device_id and device_name from the same cache entry.
                cached->remove(QStringLiteral("ts"));
            }
        }

        // The parser works on the shared cache and can report a device as seen through the
        // callback, even when it returns no announcement.
        const std::optional<DeviceAnnouncement> announcement = MdnsAnnouncementParser::parse(
            attributes, *m_clock, host, cache, m_ownDeviceId, *m_log,
            [this](const QString& deviceId) { emitPeerSeen(deviceId); }, entry.port, instanceName);
        if (!announcement) {
            return;
        }
        // Reached only with an announcement, so the age checked above runs from the last one
        // produced, not from the last answer received.
        m_lastParsedAt.insert(normalized, m_clock->now().toUtc());
        if (!m_announcements.isClosed()) {
            m_announcements.add(*announcement);
        }
        emitPeerSeen(announcement->deviceId);
        m_log->v(QStringLiteral("Peer discovered"), [&] {
            return Json{{"deviceId", announcement->deviceId},
                        {"deviceName", announcement->deviceName},
                        {"ipAddress", announcement->ipAddress},
                        {"port", announcement->port},
                        {"hostSource", host ? "socket_resolver" : "txt_fallback"}};
        });
    } catch (...) {
        m_log->e(QStringLiteral("Failed to handle service entry"), Json::object(), LogError(std::current_exception()));
    }
}

// Serves both the parser's callback and a successful parse, so the checks for an empty id and a
// closed stream sit in one place.
void SocketMdnsServiceImpl::emitPeerSeen(const QString& deviceId) {
    if (!deviceId.isEmpty() && !m_seen.isClosed()) {
        m_seen.add(deviceId);
    }
}

// Strips the service type and domain, with or without the final dot. For
// "abc._velk-sync._tcp.local" a dot is appended, giving 26 characters, and chopping the 23 of the
// suffix leaves "abc". A name that does not end in the suffix comes back unchanged.
QString SocketMdnsServiceImpl::instanceNameFrom(const QString& fullName) {
    static const QString kFullSuffix = QStringLiteral("._velk-sync._tcp.local.");
    if (fullName.endsWith(kFullSuffix)) {
        return fullName.chopped(kFullSuffix.size());
    }
    const QString dotted = fullName.endsWith(u'.') ? fullName : fullName + u'.';
    if (dotted.endsWith(kFullSuffix)) {
        return dotted.chopped(kFullSuffix.size());
    }
    return fullName;
}

// Reads the clock through buildAttributes on each call, so the strings are built anew for every
// announce or update instead of being kept.
QList<QByteArray> SocketMdnsServiceImpl::txtFor(const LocalDeviceInfo& info) {
    return txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(info, *m_clock));
}

// Hands the step to the queue and finishes when that turn does. The Unlocked methods call one
// another directly, inside the turn they already have, so one public call takes one turn.
QCoro::Task<void> SocketMdnsServiceImpl::enqueue(std::function<QCoro::Task<void>()> step) {
    auto turn = m_queue.run<void>(std::move(step));
    co_await std::move(turn);
}

QCoro::Task<void> SocketMdnsServiceImpl::announcePresence(const LocalDeviceInfo& info) {
    // The step owns a copy of info, so it does not rely on the caller's reference when its turn
    // comes.
    auto turn = enqueue([this, info]() { return announcePresenceUnlocked(info); });
    co_await std::move(turn);
}

QCoro::Task<void> SocketMdnsServiceImpl::updateAnnouncement(const LocalDeviceInfo& info) {
    auto turn = enqueue([this, info]() { return updateAnnouncementUnlocked(info); });
    co_await std::move(turn);
}

QCoro::Task<void> SocketMdnsServiceImpl::stopAnnouncing() {
    auto turn = enqueue([this]() -> QCoro::Task<void> {
        stopAnnouncingUnlocked();
        co_return;
    });
    co_await std::move(turn);
}

QCoro::Task<void> SocketMdnsServiceImpl::reannounceOnNetworkChange(const LocalDeviceInfo& info) {
    m_log->i(QStringLiteral("Re-announcing on network change: restarting the mDNS responder on the current interface"),
             Json{{"deviceId", info.deviceId()}, {"ipAddress", info.localIpAddress()}, {"port", info.wsPort()}});
    auto turn = enqueue([this, info]() -> QCoro::Task<void> {
        // Stopping first clears m_announcing, which forces the announce below to build a new
        // record and responder. Without it the call would become an in-place update, and that
        // keeps the address data of the old record.
        stopAnnouncingUnlocked();
        auto announce = announcePresenceUnlocked(info);
        co_await std::move(announce);
    });
    co_await std::move(turn);
}

// Starts the responder, or passes on to the update when one is already active. An update passes
// back here only when the same three conditions do not all hold, so the two cannot call each other
// endlessly. Failures are thrown as SocketException to whoever awaits the call.
QCoro::Task<void> SocketMdnsServiceImpl::announcePresenceUnlocked(LocalDeviceInfo info) {
    m_ownDeviceId = info.deviceId();
    m_log->i(QStringLiteral("Announcing presence via mDNS"),
             Json{{"deviceId", info.deviceId()},
                  {"deviceName", info.deviceName()},
                  {"ipAddress", info.localIpAddress()},
                  {"port", info.wsPort()},
                  {"pinnedDeviceId", info.pinnedDeviceId() ? Json(*info.pinnedDeviceId()) : Json()}});
    if (m_announcing && m_responder && m_currentService) {
        auto update = updateAnnouncementUnlocked(std::move(info));
        co_await std::move(update);
        co_return;
    }
    const QString instanceName = QLatin1String(kInstancePrefix) + info.deviceId();
    std::optional<MdnsServiceRecord> record =
        m_parts.recordBuilder(instanceName, static_cast<quint16>(info.wsPort()), txtFor(info));
    if (!record) {
        // Thrown before the old responder or the zone is touched, so both remain as they were.
        throw SocketException(QStringLiteral("No usable network address to announce the mDNS service on"));
    }
    // A responder left from an earlier run is replaced, never doubled.
    if (m_responder) {
        m_responder->stop();
        m_responder.reset();
    }
    m_zone->clear();
    // The zone is filled before the responder is created, so the record is there from its first
    // moment.
    m_zone->add(*record);
    m_currentService = std::move(record);
    FailureOr<std::shared_ptr<MdnsResponder>> started = m_parts.responderFactory(m_zone);
    if (started.isLeft()) {
        // Undoes the two steps above, so that no record stays behind without a responder and the
        // next call takes the full path again.
        m_zone->clear();
        m_currentService.reset();
        throw SocketException(started.left().errorMessage());
    }
    m_responder = started.right();
    // Set only after a successful start, because updates rely on it together with the responder
    // and the record.
    m_announcing = true;
    m_log->d(QStringLiteral("mDNS service registered"));
}

// Changes the record under the running responder, without a restart, or starts announcing if
// nothing is active.
QCoro::Task<void> SocketMdnsServiceImpl::updateAnnouncementUnlocked(LocalDeviceInfo info) {
    m_ownDeviceId = info.deviceId();
    m_log->i(QStringLiteral("updateAnnouncement called"),
             Json{{"pinnedDeviceId", info.pinnedDeviceId() ? Json(*info.pinnedDeviceId()) : Json()},
                  {"isAnnouncing", m_announcing}});
    if (!(m_announcing && m_responder && m_currentService)) {
        auto announce = announcePresenceUnlocked(std::move(info));
        co_await std::move(announce);
        co_return;
    }
    const bool serverWasRunning = m_responder->isRunning();
    // Starting from a copy keeps the fields not rewritten below, among them the service type, as
    // the record builder made them.
    MdnsServiceRecord next = *m_currentService;
    next.instanceLabel = (QLatin1String(kInstancePrefix) + info.deviceId()).toUtf8();
    next.port = static_cast<quint16>(info.wsPort());
    next.txt = txtFor(info);
    // The same instance is replaced in place: its new records go out with cache-flush, and no goodbye
    // makes the others drop it in between. A renamed one says goodbye under its old name.
    if (next.instanceLabel != m_currentService->instanceLabel) {
        // Needs the old label, so it must run before m_currentService is overwritten.
        m_zone->remove(m_currentService->instanceLabel, m_currentService->serviceType);
    }
    m_zone->add(next);
    // Has to match what the zone now holds, since the next update compares its label with this one
    // to decide whether a removal is needed.
    m_currentService = std::move(next);
    m_log->d(QStringLiteral("Zone updated with new TXT — server continues running (F7 fix)"),
             Json{{"serverWasRunning", serverWasRunning}, {"serverStillRunning", m_responder->isRunning()}});
}

// Works with or without a responder, so it can be called repeatedly or before a first announce. It
// also clears the own device id, so discovery then parses answers without one.
void SocketMdnsServiceImpl::stopAnnouncingUnlocked() {
    if (m_responder) {
        m_responder->stop();
        m_responder.reset();
    }
    m_zone->clear();
    m_currentService.reset();
    m_announcing = false;
    m_ownDeviceId.reset();
    m_log->d(QStringLiteral("mDNS service unregistered"));
}

// Wires the service to the real network functions. The lambdas copy the scheduler, logger and
// config, so the caller's config need not outlive this call, and they must be built before the
// shared pointers are moved into the service.
std::shared_ptr<SocketMdnsServiceImpl> createSocketMdnsService(std::shared_ptr<Clock> clock,
                                                               std::shared_ptr<Scheduler> scheduler,
                                                               const MdnsNetworkConfig& config,
                                                               MdnsInstanceRoster::ListedDeviceIds listed) {
    std::shared_ptr<CategorizedLogger> logger = AppLogger::discovery();
    SocketMdnsParts parts;
    parts.responderFactory = [scheduler, logger, config](std::shared_ptr<MdnsServiceZone> zone) {
        return startMdnsResponder(std::move(zone), scheduler, logger, config);
    };
    parts.discoveryRunner = [scheduler, logger, config]() {
        return runMdnsInterfaceBurstDiscovery(scheduler, logger, udpMdnsQueryTransportFactory(config));
    };
    parts.recordBuilder = [config](const QString& instanceName, quint16 port, QList<QByteArray> txt) {
        return buildOwnMdnsServiceRecord(instanceName, port, std::move(txt), config);
    };
    auto service = std::make_shared<SocketMdnsServiceImpl>(std::move(clock), std::move(scheduler), std::move(parts),
                                                           std::move(logger));
    // Set before the service is handed out, so the roster's source of listed ids is in place
    // before a caller can start discovery.
    service->setListedDeviceIds(std::move(listed));
    return service;
}

} // namespace tovrin
