/*
 * Holds back a lost-service report until its timer fires, and drops it if the service returns
 * first. A report resolves to a device id, marks the normalized name pending and arms a timer; the
 * timer then emits the id into the lost sink and tells the owner the name is gone. Pending names,
 * timers and cached attributes share one key, the service name without its collision suffix, so
 * callers of the other methods must pass names already normalized.
 */
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

Json attributeKeysJson(const MdnsAttributeMap& attributes) {
    Json keys = Json::array();
    for (const QString& key : attributes.keys()) {
        keys.push_back(key);
    }
    return keys;
}

} // namespace

ServiceLostDebounceManager::ServiceLostDebounceManager(std::chrono::milliseconds delay,
                                                       StreamController<DeviceId>& lostSink,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<CategorizedLogger> logger)
    : m_delay(delay), m_lostSink(lostSink), m_scheduler(std::move(scheduler)), m_log(std::move(logger)) {}

void ServiceLostDebounceManager::handleServiceLost(const MdnsAttributeMap& attributes, const QString& rawServiceName) {
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawServiceName);
    const auto cached = m_attributeCache.constFind(normalized);
    const bool isCached = cached != m_attributeCache.cend();
    // The default iterator stands in when nothing is cached and must not be read; the isCached
    // test in the next statement comes first for that reason.
    const auto cachedName =
        isCached ? cached->constFind(QStringLiteral("device_name")) : MdnsAttributeMap::const_iterator();
    m_log->i(QStringLiteral("Service lost: ") + rawServiceName,
             isCached && cachedName != cached->cend() ? Json{{"peerName", *cachedName}} : Json::object());
    if (m_suppressing) {
        m_log->d(QStringLiteral("Service lost suppressed during refresh: ") + rawServiceName);
        return;
    }
    // Cached attributes win over those of the report, which serve only for a name that was never
    // cached.
    const MdnsAttributeMap& source = isCached ? *cached : attributes;
    const QString deviceId = source.value(QStringLiteral("device_id"));
    if (deviceId.isEmpty()) {
        m_log->d(QStringLiteral("Skipping service lost debounce because deviceId is unavailable"),
                 Json{{"serviceName", rawServiceName},
                      {"normalizedServiceName", normalized},
                      {"attributeKeys", attributeKeysJson(source)}});
        // With no id there is nothing to emit later, so the owner hears at once and no timer is
        // armed.
        if (m_onGone) {
            m_onGone(normalized);
        }
        return;
    }
    m_pending.insert(normalized);
    if (const auto existing = m_timers.find(normalized); existing != m_timers.end()) {
        m_log->d(QStringLiteral("Overwriting pending service lost debounce timer"),
                 Json{{"serviceName", rawServiceName}, {"normalizedServiceName", normalized}});
        m_timers.erase(existing);
    }
    // The id is captured now, so later changes to the cache cannot alter which peer is reported.
    // With a 20 s delay, a loss at 0 s repeated at 15 s is emitted at 35 s.
    m_timers.insert_or_assign(
        normalized, m_scheduler->singleShot(m_delay, [this, normalized, deviceId] { fire(normalized, deviceId); }));
}

void ServiceLostDebounceManager::fire(QString normalizedServiceName, QString deviceId) {
    m_timers.erase(normalizedServiceName);
    // remove() returns false when a cancel already took the name out, and the loss then ends here
    // with the cache untouched.
    if (!m_pending.remove(normalizedServiceName)) {
        return;
    }
    // Dropped before the sink and the callback run, so whoever reacts to the loss no longer finds
    // the old attributes.
    m_attributeCache.remove(normalizedServiceName);
    m_log->d(QStringLiteral("Emitting peer lost event for deviceId: ") + deviceId);
    if (!m_lostSink.isClosed()) {
        m_lostSink.add(DeviceId(deviceId));
    }
    if (m_onGone) {
        m_onGone(normalizedServiceName);
    }
}

void ServiceLostDebounceManager::cancelTimer(const QString& normalizedServiceName) {
    // Both removals are done before the test; written straight into the || the second would be
    // skipped whenever the first succeeded, leaving the timer behind.
    const bool wasPending = m_pending.remove(normalizedServiceName);
    const bool hadTimer = m_timers.erase(normalizedServiceName) > 0;
    if (wasPending || hadTimer) {
        m_log->i(QStringLiteral("Cancelled pending service lost event after rediscovery"),
                 Json{{"serviceName", normalizedServiceName}});
    }
}

void ServiceLostDebounceManager::forget(const QString& normalizedServiceName) {
    m_pending.remove(normalizedServiceName);
    m_timers.erase(normalizedServiceName);
    m_attributeCache.remove(normalizedServiceName);
}

void ServiceLostDebounceManager::cancelAll() {
    m_pending.clear();
    m_timers.clear();
}

} // namespace tovrin
