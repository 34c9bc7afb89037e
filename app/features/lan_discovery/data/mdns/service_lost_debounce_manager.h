#pragma once

#include "core/domain/value_objects/device_id.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace tovrin {

class CategorizedLogger;

// Turns a browse's service-lost reports into lost-peer events only once the service has stayed away
// for the delay: responders report losses that are undone seconds later (interface changes, cache
// flushes, browse restarts), and a peer must not flap offline for each of them. Also holds the
// back-end's attribute cache, the last usable TXT of every service seen.
class ServiceLostDebounceManager {
public:
    static constexpr std::chrono::seconds kPlatformDelay{75};
    static constexpr std::chrono::seconds kSocketDelay{20};

    // The sink is the owning back-end's lost-peer controller; the owner outlives its manager.
    ServiceLostDebounceManager(std::chrono::milliseconds delay, StreamController<DeviceId>& lostSink,
                               std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> logger);

    // Starts, or restarts, the debounce of the service; `attributes` are those the loss report carried.
    void handleServiceLost(const MdnsAttributeMap& attributes, const QString& rawServiceName);
    // The service was found or resolved again.
    void cancelTimer(const QString& normalizedServiceName);
    // The browse stopped or is refreshed. The attribute cache is left to the owner.
    void cancelAll();
    // Drops everything held about the service, its pending loss too, without a word: its owner gives it up.
    void forget(const QString& normalizedServiceName);
    // Told the service's name once it is gone: its loss was emitted (and its attributes dropped), or it
    // was lost without ever being known by a device id.
    void setOnGone(std::function<void(const QString& normalizedServiceName)> onGone) { m_onGone = std::move(onGone); }

    MdnsAttributeCache& attributeCache() { return m_attributeCache; }
    const MdnsAttributeCache& attributeCache() const { return m_attributeCache; }
    // While set (a refresh of the owner), losses are ignored.
    bool isSuppressing() const { return m_suppressing; }
    void setSuppressing(bool suppressing) { m_suppressing = suppressing; }

    bool isPending(const QString& normalizedServiceName) const { return m_pending.contains(normalizedServiceName); }
    std::chrono::milliseconds delay() const { return m_delay; }

private:
    // By value: the timer that calls it is forgotten inside.
    void fire(QString normalizedServiceName, QString deviceId);

    std::chrono::milliseconds m_delay;
    StreamController<DeviceId>& m_lostSink;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    MdnsAttributeCache m_attributeCache;
    std::map<QString, Timer> m_timers;
    // Whether a firing timer emits is decided here, so a cancel that races a due timer always wins.
    QSet<QString> m_pending;
    bool m_suppressing = false;
    std::function<void(const QString&)> m_onGone;
};

} // namespace tovrin
