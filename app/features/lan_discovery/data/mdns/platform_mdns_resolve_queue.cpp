/*
 * Turns names seen by the browse into a bounded stream of resolve requests. A name passes the
 * checks in resolve, then takes a slot through dispatch or waits in the queue; an answer, a
 * failure or a timeout leads to complete, which frees the slot and starts the next request. Failed
 * names come back through retry timers, and names without a fresh record through bursts, both by
 * way of resolve. Slots, unanswered counts and parse times use the normalized name, while the
 * queue, the retries and the suffixed set use the name as it was asked for. Names must be noted as
 * found, or be in the TXT cache, before resolve accepts them.
 */
#include "features/lan_discovery/data/mdns/platform_mdns_resolve_queue.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/platform_mdns_browse_supervisor.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"

#include <algorithm>
#include <iterator>

namespace tovrin {

namespace {

QString resolveTag() {
    return QString::fromLatin1(PlatformMdnsBrowseSupervisor::kTag);
}

} // namespace

PlatformMdnsResolveQueue::PlatformMdnsResolveQueue(PlatformMdnsBrowseSupervisor& browse,
                                                   const ServiceLostDebounceManager& lostDebounce,
                                                   const MdnsInstanceRoster& roster,
                                                   const std::optional<QString>& ownDeviceId, MdnsPlatformConfig config,
                                                   std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock,
                                                   std::shared_ptr<CategorizedLogger> logger)
    : m_browse(browse), m_lostDebounce(lostDebounce), m_roster(roster), m_ownDeviceId(ownDeviceId), m_config(config),
      m_scheduler(std::move(scheduler)), m_clock(std::move(clock)), m_log(std::move(logger)) {}

DateTime PlatformMdnsResolveQueue::utcNow() const {
    return m_clock->now().toUtc();
}

// The id is matched anywhere in the name. The empty check matters because contains with an empty
// string is true for every name, which would make every peer look like this device.
bool PlatformMdnsResolveQueue::isOwnName(const QString& normalizedName) const {
    return m_ownDeviceId && !m_ownDeviceId->isEmpty() && normalizedName.contains(*m_ownDeviceId);
}

// The TXT cache belongs to the debounce manager and is not cleared by resetSession, so a peer
// cached earlier can be resolved before the new browse has found it.
bool PlatformMdnsResolveQueue::isKnownThisSession(const QString& normalizedName) const {
    return m_browsed.contains(normalizedName) || m_lostDebounce.attributeCache().contains(normalizedName);
}

bool PlatformMdnsResolveQueue::holdsSlot(const QString& normalizedName) const {
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [&](const ResolveSlot& slot) { return slot.normalizedName == normalizedName; });
}

QStringList PlatformMdnsResolveQueue::inFlight() const {
    QStringList names;
    for (const ResolveSlot& slot : m_slots) {
        names.append(slot.normalizedName);
    }
    return names;
}

// Expects the normalized name, since the freshness lookups use that key; a suffixed name stored
// here would not be found by them.
void PlatformMdnsResolveQueue::noteParsed(const QString& normalizedName) {
    m_lastParsedAt.insert(normalizedName, utcNow());
}

// The limit itself is already stale: with kFreshTxtAge at 45 seconds, a record parsed 44 seconds
// ago is fresh and one parsed 45 seconds ago is not. A name never parsed is not fresh.
bool PlatformMdnsResolveQueue::hasFreshRecord(const QString& normalizedName) const {
    const auto parsedAt = m_lastParsedAt.constFind(normalizedName);
    return parsedAt != m_lastParsedAt.cend() && utcNow().difference(*parsedAt) < kFreshTxtAge;
}

// Whole seconds, with the fraction cut off: 44.9 gives 44. No value means that no parse was noted,
// which differs from 0, a parse within the last second.
std::optional<qint64> PlatformMdnsResolveQueue::secondsSinceParsed(const QString& normalizedName) const {
    const auto parsedAt = m_lastParsedAt.constFind(normalizedName);
    if (parsedAt == m_lastParsedAt.cend()) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(utcNow().difference(*parsedAt)).count();
}

QStringList PlatformMdnsResolveQueue::servicesNeedingResolution() const {
    QStringList candidates = m_lostDebounce.attributeCache().keys();
    // The set has no stable order, so the browsed names are sorted to make the order of requests
    // repeatable. Names already taken from the cache are not added twice.
    QStringList browsed(m_browsed.cbegin(), m_browsed.cend());
    browsed.sort();
    for (const QString& name : browsed) {
        if (!candidates.contains(name)) {
            candidates.append(name);
        }
    }
    QStringList result;
    // One reading of the clock serves the whole pass, so all names are judged at the same moment.
    const DateTime utc = utcNow();
    for (const QString& name : candidates) {
        if (isOwnName(name)) {
            continue;
        }
        const auto parsedAt = m_lastParsedAt.constFind(name);
        if (parsedAt != m_lastParsedAt.cend() && utc.difference(*parsedAt) < kFreshTxtAge) {
            continue;
        }
        result.append(name);
    }
    return result;
}

// Only suffixed names are refused on a repeat, and by their raw form, so two different suffixes of
// one instance each pass once. The instance is marked as browsed before that check, so even a
// refused sighting makes it known.
bool PlatformMdnsResolveQueue::noteFound(const QString& rawName) {
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    if (!isOwnName(normalized)) {
        m_browsed.insert(normalized);
    }
    if (normalized != rawName) {
        if (m_suffixedResolved.contains(rawName)) {
            m_browse.noteSwallowedEvent(QStringLiteral("suffixedResolveSkipped"));
            return false;
        }
        m_suffixedResolved.insert(rawName);
    }
    return true;
}

// The gate for every new request, retries and bursts included. The order of the checks decides
// which log line or swallowed-event counter a skipped name gets. Nothing is reported to the
// caller, who cannot tell a skipped request from a queued one.
void PlatformMdnsResolveQueue::resolve(const QString& rawName) {
    if (!m_browse.browser()) {
        m_log->d(QStringLiteral("Cannot resolve service: discovery not active"), Json::object(), resolveTag());
        return;
    }
    if (m_browse.isDeepResetQuiet()) {
        m_log->v(QStringLiteral("Resolve skipped — deep-reset quiet window"), Json{{"service", rawName}}, resolveTag());
        return;
    }
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    if (!isKnownThisSession(normalized)) {
        m_log->v(QStringLiteral("Resolve skipped: not browsed in the current session"),
                 Json{{"serviceName", normalized}}, resolveTag());
        return;
    }
    if (holdsSlot(normalized)) {
        m_browse.noteSwallowedEvent(QStringLiteral("resolveDeduped"));
        return;
    }
    // With kUnansweredLimit at 2, a name is refused once two of its requests have gone unanswered.
    // The count lasts until resetSession or forget.
    if (m_unanswered.value(normalized) >= kUnansweredLimit) {
        m_browse.noteSwallowedEvent(QStringLiteral("resolveSkippedUnanswered"));
        return;
    }
    // With two slots taken, a third name waits in the queue until complete frees one. The queue is
    // checked for duplicates by raw name, so an instance and its suffixed copy may both wait;
    // complete sorts that out.
    if (static_cast<int>(m_slots.size()) < kMaxResolvesInFlight) {
        dispatch(rawName, normalized);
    } else if (!m_queue.contains(rawName)) {
        m_queue.append(rawName);
    }
}

void PlatformMdnsResolveQueue::dispatch(const QString& rawName, const QString& normalizedName) {
    // The slot and its timeout are set up before the request goes out, so a call that throws finds
    // a slot to release. Appending also keeps the list in order of dispatch, which handleFailure
    // relies on to find the oldest request.
    m_slots.push_back(ResolveSlot{normalizedName, rawName,
                                  m_scheduler->singleShot(m_config.resolveSlotTimeout,
                                                          [this, normalizedName] { onSlotTimeout(normalizedName); })});
    try {
        const std::shared_ptr<DnsSdBrowser>& browser = m_browse.browser();
        if (!browser) {
            // Thrown to share the handler below with a browser that itself reports not being
            // ready.
            throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady (no browser)"));
        }
        browser->resolve(
            DnsSdService{rawName, QString::fromLatin1(PlatformMdnsBrowseSupervisor::kServiceType), 0, {}, {}});
    } catch (const DnsSdNotReadyError& error) {
        m_log->w(QStringLiteral("Resolve skipped: discovery not ready (isReady assertion)"),
                 Json{{"serviceName", rawName}, {"error", error.message()}}, {}, resolveTag());
        // A request that could not be sent gives its slot back at once and lets the queue move on.
        // It does not count as unanswered and no retry is scheduled for it here.
        complete(normalizedName);
    } catch (...) {
        m_log->w(QStringLiteral("Resolve failed for service"),
                 Json{{"serviceName", rawName}, {"error", describeException(std::current_exception())}}, {},
                 resolveTag());
        complete(normalizedName);
    }
}

void PlatformMdnsResolveQueue::onSlotTimeout(const QString& normalizedName) {
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                                   [&](const ResolveSlot& s) { return s.normalizedName == normalizedName; });
    // The raw name is read for the log before complete removes the slot. If the slot is already
    // gone, the normalized name stands in.
    const QString rawName = slot != m_slots.end() ? slot->rawName : normalizedName;
    m_log->d(
        QStringLiteral("Resolve timed out"),
        Json{{"serviceName", rawName},
             {"timeoutSeconds", std::chrono::duration_cast<std::chrono::seconds>(m_config.resolveSlotTimeout).count()},
             {"unansweredThisSession", m_unanswered.value(normalizedName) + 1}},
        resolveTag());
    complete(normalizedName);
    noteUnanswered(normalizedName);
}

// Frees the slot, if there is one, and fills the free places from the front of the queue. dispatch
// may call back into this method when a request cannot be sent; each round takes a name off the
// queue, so the nesting ends.
void PlatformMdnsResolveQueue::complete(const QString& normalizedName) {
    m_slots.remove_if([&](const ResolveSlot& slot) { return slot.normalizedName == normalizedName; });
    while (!m_queue.isEmpty() && static_cast<int>(m_slots.size()) < kMaxResolvesInFlight) {
        const QString rawName = m_queue.takeFirst();
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
        // Things may have changed while the name waited: its instance may have got a slot under
        // another raw name, or may have been forgotten. Such a name is dropped and the next one is
        // tried.
        if (holdsSlot(normalized) || !isKnownThisSession(normalized)) {
            continue;
        }
        if (!m_browse.browser()) {
            break;
        }
        dispatch(rawName, normalized);
    }
}

void PlatformMdnsResolveQueue::noteUnanswered(const QString& normalizedName) {
    // An instance forgotten while its resolve was out is not taken up again by its failure.
    if (!m_roster.contains(normalizedName)) {
        return;
    }
    const int count = m_unanswered.value(normalizedName) + 1;
    m_unanswered.insert(normalizedName, count);
    // Equality rather than "at least" makes the message appear once, when the limit is reached,
    // and not for later failures.
    if (count == kUnansweredLimit) {
        m_log->i(QStringLiteral("Service unanswered %1 times — not resolved again this session").arg(count),
                 Json{{"serviceName", normalizedName}}, resolveTag());
    }
}

// A named failure frees the slot, counts as unanswered and schedules a retry. Both limits apply:
// after the second such failure a retry may still be armed, but resolve then refuses it because
// the unanswered count is 2.
void PlatformMdnsResolveQueue::handleFailure(const std::optional<QString>& serviceName) {
    if (serviceName) {
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(*serviceName);
        const auto retries = m_retryCounts.constFind(*serviceName);
        m_log->d(QStringLiteral("Service resolve failed — retrying by name"),
                 Json{{"serviceName", *serviceName},
                      {"retryCount", retries != m_retryCounts.cend() ? Json(*retries) : Json()}},
                 resolveTag());
        complete(normalized);
        noteUnanswered(normalized);
        scheduleRetry(*serviceName);
        return;
    }
    // Without a name or a slot there is no request to blame, so the burst covers whatever still
    // lacks a fresh record. If nothing does, the failure is only logged.
    if (m_slots.empty()) {
        const QStringList stale = servicesNeedingResolution();
        if (!stale.isEmpty()) {
            m_log->d(QStringLiteral("Service resolve failed with nothing in flight — re-arming the burst"),
                     Json{{"staleCount", stale.size()}}, resolveTag());
            scheduleBurst(QStringLiteral("resolve-failed"));
        } else {
            m_log->d(QStringLiteral("Service resolve failed — nothing pending re-resolve"));
        }
        return;
    }
    // The plug-in could not say which request failed: the oldest one pays.
    const ResolveSlot& oldest = m_slots.front();
    // These are copies because complete removes the slot that "oldest" refers to. Unlike a named
    // failure, this path leaves the unanswered count alone.
    const QString normalized = oldest.normalizedName;
    const QString rawName = oldest.rawName.isEmpty() ? normalized : oldest.rawName;
    const auto retries = m_retryCounts.constFind(rawName);
    m_log->d(QStringLiteral("Service resolve failed — retrying the oldest in-flight resolve"),
             Json{{"serviceName", rawName},
                  {"retryCount", retries != m_retryCounts.cend() ? Json(*retries) : Json()},
                  {"inFlight", static_cast<int>(m_slots.size())}},
             resolveTag());
    complete(normalized);
    scheduleRetry(rawName);
}

// One timer runs per name, and a request made while it is active changes nothing. The count goes
// up when the timer is armed, not when it fires: counts 0, 1 and 2 give delays of 2, 5 and 10
// seconds, and at 3 no more are armed.
void PlatformMdnsResolveQueue::scheduleRetry(const QString& name) {
    if (const auto pending = m_retryTimers.find(name); pending != m_retryTimers.end() && pending->second.isActive()) {
        return;
    }
    if (!m_roster.contains(MdnsTxtProcessor::stripCollisionSuffix(name))) {
        return;
    }
    const int n = m_retryCounts.value(name);
    if (n >= kMaxResolveRetries) {
        return;
    }
    m_retryCounts.insert(name, n + 1);
    m_retryTimers[name] = m_scheduler->singleShot(kResolveRetryDelays[static_cast<size_t>(n)], [this, name, n] {
        m_retryTimers.erase(name);
        // The browse may have stopped during the delay. The attempt stays counted although nothing
        // is asked.
        if (!m_browse.isDiscovering()) {
            return;
        }
        m_log->d(QStringLiteral("Re-resolve retry"),
                 Json{{"serviceName", name}, {"attempt", n + 1}, {"maxAttempts", kMaxResolveRetries}});
        resolve(name);
    });
}

// Matches the exact name only, so retries kept under a suffixed form of the same instance go on;
// forget covers all forms.
void PlatformMdnsResolveQueue::forgetRetry(const QString& name) {
    m_retryCounts.remove(name);
    m_retryTimers.erase(name);
}

void PlatformMdnsResolveQueue::cancelRetries() {
    m_retryTimers.clear();
    m_retryCounts.clear();
}

void PlatformMdnsResolveQueue::refreshStale(const QString& reason) {
    const QStringList stale = servicesNeedingResolution();
    if (!stale.isEmpty()) {
        m_log->d(QStringLiteral("Re-resolving known peers without restarting the browse"),
                 Json{{"reason", reason}, {"staleCount", stale.size()}}, resolveTag());
        for (const QString& name : stale) {
            resolve(name);
        }
    }
    // The burst is armed even when nothing is stale now, because records may pass the freshness
    // limit before the later timers fire.
    scheduleBurst(reason);
}

// All timers start together, so the offsets count from this call: 2, 5, 10, 20 and 40 seconds, not
// one after another. While any of them is active a new burst is refused, so frequent callers
// cannot keep pushing it back.
void PlatformMdnsResolveQueue::scheduleBurst(const QString& reason) {
    if (std::any_of(m_burstTimers.begin(), m_burstTimers.end(), [](const Timer& t) { return t.isActive(); })) {
        m_browse.noteSwallowedEvent(QStringLiteral("burstAlreadyArmed"));
        return;
    }
    // Only spent timers are left at this point; clearing them keeps the list from growing with
    // each burst.
    cancelBurst();
    for (const std::chrono::seconds offset : kBurstOffsets) {
        m_burstTimers.push_back(
            m_scheduler->singleShot(offset, [this, offset, reason] { onBurstTimer(offset, reason); }));
    }
}

void PlatformMdnsResolveQueue::onBurstTimer(std::chrono::seconds offset, const QString& reason) {
    if (!m_browse.isDiscovering()) {
        return;
    }
    // The names are worked out when the timer fires, so peers that answered since the burst was
    // armed are left out and newly found ones are included.
    const QStringList names = servicesNeedingResolution();
    if (names.isEmpty()) {
        return;
    }
    m_log->d(QStringLiteral("Re-resolve burst (+%1s)").arg(offset.count()),
             Json{{"reason", reason}, {"unresolvedCount", names.size()}}, resolveTag());
    for (const QString& name : names) {
        resolve(name);
    }
}

void PlatformMdnsResolveQueue::cancelBurst() {
    m_burstTimers.clear();
}

void PlatformMdnsResolveQueue::resetSession() {
    m_unanswered.clear();
    m_suffixedResolved.clear();
    cancelBurst();
    cancelRetries();
    clearQueue();
    m_browsed.clear();
    m_lastParsedAt.clear();
}

// Parse times, unanswered counts and the suffixed names stay until resetSession.
void PlatformMdnsResolveQueue::endSession() {
    cancelRetries();
    cancelBurst();
    m_browsed.clear();
}

// What is known about the services stays, including browsed names and parse times, so they can be
// asked for again without being found anew.
void PlatformMdnsResolveQueue::releaseRequests() {
    cancelBurst();
    cancelRetries();
    clearQueue();
}

void PlatformMdnsResolveQueue::clearQueue() {
    m_slots.clear();
    m_queue.clear();
}

// Collections keyed by the normalized name are looked up directly; those holding raw names are
// scanned and each entry is stripped first, so a suffixed entry counts for its instance.
bool PlatformMdnsResolveQueue::holdsAnythingAbout(const QString& normalizedName) const {
    const auto isNamed = [&normalizedName](const QString& name) {
        return MdnsTxtProcessor::stripCollisionSuffix(name) == normalizedName;
    };
    return m_browsed.contains(normalizedName) || m_unanswered.contains(normalizedName) ||
           m_lastParsedAt.contains(normalizedName) ||
           std::any_of(m_suffixedResolved.cbegin(), m_suffixedResolved.cend(), isNamed) ||
           std::any_of(m_queue.cbegin(), m_queue.cend(), isNamed) ||
           std::any_of(m_retryCounts.keyBegin(), m_retryCounts.keyEnd(), isNamed);
}

void PlatformMdnsResolveQueue::forget(const QString& normalizedName) {
    const auto isNamed = [&normalizedName](const QString& name) {
        return MdnsTxtProcessor::stripCollisionSuffix(name) == normalizedName;
    };
    m_browsed.remove(normalizedName);
    m_unanswered.remove(normalizedName);
    m_lastParsedAt.remove(normalizedName);
    m_suffixedResolved.removeIf(isNamed);
    m_queue.removeIf(isNamed);
    // Retries go by the name they were asked for: the instance's own and its collision-suffixed ones.
    for (const QString& name : m_retryCounts.keys()) {
        if (isNamed(name)) {
            m_retryCounts.remove(name);
        }
    }
    std::erase_if(m_retryTimers, [&isNamed](const auto& entry) { return isNamed(entry.first); });
    // A resolve in flight runs out on its own: its answer finds the instance unknown.
}

// Gives the size of the largest collection, not the sum: sizes 3, 7 and 2 give 7. The slots are
// left out; resolve and complete keep them at two or fewer.
int PlatformMdnsResolveQueue::largestInstanceMap() const {
    const qsizetype sizes[] = {m_browsed.size(),     m_suffixedResolved.size(),
                               m_queue.size(),       m_unanswered.size(),
                               m_retryCounts.size(), static_cast<qsizetype>(m_retryTimers.size()),
                               m_lastParsedAt.size()};
    return static_cast<int>(*std::max_element(std::begin(sizes), std::end(sizes)));
}

} // namespace tovrin
