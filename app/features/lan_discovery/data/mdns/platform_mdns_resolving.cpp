// Resolving the services the platform browse found: at most two requests outstanding, a time-out per
// slot and a queue behind them, bounded retries, no more asking for services that never answer, and
// bursts of re-resolves after the browse (re)starts.

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"

#include <algorithm>

namespace tovrin {

namespace {

QString resolveTag() {
    return QString::fromLatin1(PlatformMdnsServiceImpl::kTag);
}

// Blank counts as missing, since the value is trimmed first. requestResolutionIfNeeded then asks
// again even while the cached TXT is still fresh.
bool hasNoProjectIds(const MdnsAttributeMap& attributes) {
    return attributes.value(QStringLiteral("project_ids")).trimmed().isEmpty();
}

} // namespace

// A substring test: with the own id "abc", "velk-sync-abc" matches. The isEmpty() test is needed
// because QString::contains() is true for an empty argument, which would turn every service into
// our own. With no id set, as after stopAnnouncing, nothing counts as own.
bool PlatformMdnsServiceImpl::isOwnName(const QString& normalizedName) const {
    return m_ownDeviceId && !m_ownDeviceId->isEmpty() && normalizedName.contains(*m_ownDeviceId);
}

// Either source is enough. resetSessionResolveState empties m_browsed but leaves the attribute
// cache, so a service cached earlier may still be resolved after a browse restart, before it is
// found again.
bool PlatformMdnsServiceImpl::isKnownThisSession(const QString& normalizedName) const {
    return m_browsed.contains(normalizedName) || m_lostDebounce.attributeCache().contains(normalizedName);
}

bool PlatformMdnsServiceImpl::holdsSlot(const QString& normalizedName) const {
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [&](const ResolveSlot& slot) { return slot.normalizedName == normalizedName; });
}

// Oldest request first, because slots are appended at the back.
QStringList PlatformMdnsServiceImpl::resolvesInFlight() const {
    QStringList names;
    for (const ResolveSlot& slot : m_slots) {
        names.append(slot.normalizedName);
    }
    return names;
}

// Cut to whole seconds, so 44.9 s reads as 44. That suits the log entry it feeds; the freshness
// checks compare the uncut difference instead. A service never parsed gives nullopt, logged as
// null.
std::optional<qint64> PlatformMdnsServiceImpl::secondsSinceParsed(const QString& normalizedName) const {
    const auto parsedAt = m_lastParsedAt.constFind(normalizedName);
    if (parsedAt == m_lastParsedAt.cend()) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(utcNow().difference(*parsedAt)).count();
}

// Names are normalized ones: the cached services first, then those browsed but not cached. Own
// names and those with a recent TXT drop out, while a service never parsed stays in.
QStringList PlatformMdnsServiceImpl::servicesNeedingResolution() const {
    QStringList candidates = m_lostDebounce.attributeCache().keys();
    QStringList browsed(m_browsed.cbegin(), m_browsed.cend());
    // A QSet iterates in no fixed order; sorting keeps the order of requests the same from one
    // call to the next.
    browsed.sort();
    for (const QString& name : browsed) {
        if (!candidates.contains(name)) {
            candidates.append(name);
        }
    }
    QStringList result;
    const DateTime utc = utcNow();
    for (const QString& name : candidates) {
        if (isOwnName(name)) {
            continue;
        }
        const auto parsedAt = m_lastParsedAt.constFind(name);
        // The limit itself counts as stale: a TXT parsed 44 s ago is skipped, one parsed 45 s ago
        // is listed.
        if (parsedAt != m_lastParsedAt.cend() && utc.difference(*parsedAt) < kFreshTxtAge) {
            continue;
        }
        result.append(name);
    }
    return result;
}

// A cached service is reported as seen at once, whether or not a new request follows. The request
// is spared only if the TXT is younger than kFreshTxtAge and names projects; parsed 10 s ago
// without project ids, it is asked for again.
void PlatformMdnsServiceImpl::requestResolutionIfNeeded(const QString& rawName) {
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    if (isOwnName(normalized)) {
        return;
    }
    const MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
    if (const auto cached = cache.constFind(normalized); cached != cache.cend()) {
        // Only the instance's plain name stops its lost timer. A collision-suffixed sighting is a
        // different record and leaves the timer running.
        if (normalized == rawName) {
            m_lostDebounce.cancelTimer(normalized);
        }
        emitPeerSeen(cached->value(QStringLiteral("device_id")));
        const bool noProjects = hasNoProjectIds(*cached);
        const auto parsedAt = m_lastParsedAt.constFind(normalized);
        if (parsedAt != m_lastParsedAt.cend() && utcNow().difference(*parsedAt) < kFreshTxtAge && !noProjects) {
            return;
        }
        const std::optional<qint64> staleness = secondsSinceParsed(normalized);
        m_log->d(QStringLiteral("Re-resolving cached service for fresh TXT"),
                 Json{{"serviceName", rawName},
                      {"stalenessSec", staleness ? Json(*staleness) : Json()},
                      {"hasNoProjectIds", noProjects}});
    } else {
        m_log->d(QStringLiteral("Requesting TXT resolution for: %1").arg(rawName));
    }
    resolveNow(rawName);
}

// Finishes as soon as the request is made, queued or refused; awaiting it does not wait for the
// answer.
QCoro::Task<void> PlatformMdnsServiceImpl::resolveService(const QString& serviceName) {
    resolveNow(serviceName);
    co_return;
}

// Common entry for first requests, retries and bursts. The checks run in order: browser, quiet
// window, known service, slot already held, unanswered limit. Only a name that passes them takes a
// slot or joins the queue, so a refused name is not remembered for later.
void PlatformMdnsServiceImpl::resolveNow(const QString& rawName) {
    if (!m_browser) {
        m_log->d(QStringLiteral("Cannot resolve service: discovery not active"), Json::object(), resolveTag());
        return;
    }
    if (deepResetQuiet()) {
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
        noteSwallowedEvent(QStringLiteral("resolveDeduped"));
        return;
    }
    // The count rises in noteUnansweredResolve and goes back to zero with a session reset or when
    // the instance is forgotten.
    if (m_unanswered.value(normalized) >= kUnansweredLimit) {
        noteSwallowedEvent(QStringLiteral("resolveSkippedUnanswered"));
        return;
    }
    if (static_cast<int>(m_slots.size()) < kMaxResolvesInFlight) {
        // The queue compares raw names, so an instance and its suffixed copy may both wait.
        // completeResolve sorts that out when it takes them off.
        dispatchResolve(rawName, normalized);
    } else if (!m_resolveQueue.contains(rawName)) {
        m_resolveQueue.append(rawName);
    }
}

// The slot is taken before the browser is called, so that a call that throws has a slot to give
// back through completeResolve. The timer captures the normalized name by value, as the caller's
// string is gone by the time it runs.
void PlatformMdnsServiceImpl::dispatchResolve(const QString& rawName, const QString& normalizedName) {
    m_slots.push_back(
        ResolveSlot{normalizedName, rawName, m_scheduler->singleShot(resolveSlotTimeout(), [this, normalizedName] {
                        onResolveSlotTimeout(normalizedName);
                    })});
    try {
        if (!m_browser) {
            throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady (no browser)"));
        }
        m_browser->resolve(DnsSdService{rawName, QString::fromLatin1(kServiceType), 0, {}, {}});
    } catch (const DnsSdNotReadyError& error) {
        m_log->w(QStringLiteral("Resolve skipped: discovery not ready (isReady assertion)"),
                 Json{{"serviceName", rawName}, {"error", error.message()}}, {}, resolveTag());
        // Frees the slot right away instead of holding it until the time-out. This may dispatch
        // the next queued name from inside this call; each such step takes one entry off the
        // queue.
        completeResolve(normalizedName);
    } catch (...) {
        m_log->w(QStringLiteral("Resolve failed for service"),
                 Json{{"serviceName", rawName}, {"error", describeException(std::current_exception())}}, {},
                 resolveTag());
        completeResolve(normalizedName);
    }
}

// A time-out counts as unanswered but schedules no retry; a later burst or sighting may ask again
// until the limit is reached.
void PlatformMdnsServiceImpl::onResolveSlotTimeout(const QString& normalizedName) {
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                                   [&](const ResolveSlot& s) { return s.normalizedName == normalizedName; });
    const QString rawName = slot != m_slots.end() ? slot->rawName : normalizedName;
    m_log->d(QStringLiteral("Resolve timed out"),
             Json{{"serviceName", rawName},
                  {"timeoutSeconds", std::chrono::duration_cast<std::chrono::seconds>(resolveSlotTimeout()).count()},
                  {"unansweredThisSession", m_unanswered.value(normalizedName) + 1}},
             resolveTag());
    completeResolve(normalizedName);
    noteUnansweredResolve(normalizedName);
}

// Frees the slot, if there is one, and refills from the front of the queue. With slots a and b and
// the queue c, d, completing a dispatches c, while d waits for the next free slot.
void PlatformMdnsServiceImpl::completeResolve(const QString& normalizedName) {
    m_slots.remove_if([&](const ResolveSlot& slot) { return slot.normalizedName == normalizedName; });
    while (!m_resolveQueue.isEmpty() && static_cast<int>(m_slots.size()) < kMaxResolvesInFlight) {
        const QString rawName = m_resolveQueue.takeFirst();
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
        // State may have changed while the name waited: its instance may have got a slot under
        // another suffix or been forgotten. Such a name is dropped and the next one tried.
        if (holdsSlot(normalized) || !isKnownThisSession(normalized)) {
            continue;
        }
        if (!m_browser) {
            break;
        }
        dispatchResolve(rawName, normalized);
    }
}

void PlatformMdnsServiceImpl::noteUnansweredResolve(const QString& normalizedName) {
    // An instance forgotten while its resolve was out is not taken up again by its failure.
    if (!m_roster.contains(normalizedName)) {
        return;
    }
    const int count = m_unanswered.value(normalizedName) + 1;
    m_unanswered.insert(normalizedName, count);
    // Equality, not >=, so the message appears once, when the count first reaches the limit.
    if (count == kUnansweredLimit) {
        m_log->i(QStringLiteral("Service unanswered %1 times — not resolved again this session").arg(count),
                 Json{{"serviceName", normalizedName}}, resolveTag());
    }
}

// A failure with a name is charged to that service: slot freed, unanswered count raised, retry
// planned. Without a name there are two cases: nothing in flight re-arms the burst if a service is
// stale, otherwise the oldest slot is given up and retried, without raising its unanswered count.
void PlatformMdnsServiceImpl::handleResolveFailed(const std::optional<QString>& serviceName) {
    if (serviceName) {
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(*serviceName);
        const auto retries = m_retryCounts.constFind(*serviceName);
        m_log->d(QStringLiteral("Service resolve failed — retrying by name"),
                 Json{{"serviceName", *serviceName},
                      {"retryCount", retries != m_retryCounts.cend() ? Json(*retries) : Json()}},
                 resolveTag());
        // Freed before the retry is planned: resolveNow would swallow the retry as a duplicate if
        // the slot were still held.
        completeResolve(normalized);
        noteUnansweredResolve(normalized);
        scheduleResolveRetry(*serviceName);
        return;
    }
    if (m_slots.empty()) {
        const QStringList stale = servicesNeedingResolution();
        if (!stale.isEmpty()) {
            m_log->d(QStringLiteral("Service resolve failed with nothing in flight — re-arming the burst"),
                     Json{{"staleCount", stale.size()}}, resolveTag());
            scheduleResolveBurst(QStringLiteral("resolve-failed"));
        } else {
            m_log->d(QStringLiteral("Service resolve failed — nothing pending re-resolve"));
        }
        return;
    }
    // The plug-in could not say which request failed: the oldest one pays.
    const ResolveSlot& oldest = m_slots.front();
    // Both names are copied because completeResolve below erases the slot that `oldest` refers to.
    const QString normalized = oldest.normalizedName;
    const QString rawName = oldest.rawName.isEmpty() ? normalized : oldest.rawName;
    const auto retries = m_retryCounts.constFind(rawName);
    m_log->d(QStringLiteral("Service resolve failed — retrying the oldest in-flight resolve"),
             Json{{"serviceName", rawName},
                  {"retryCount", retries != m_retryCounts.cend() ? Json(*retries) : Json()},
                  {"inFlight", static_cast<int>(m_slots.size())}},
             resolveTag());
    completeResolve(normalized);
    scheduleResolveRetry(rawName);
}

void PlatformMdnsServiceImpl::scheduleResolveRetry(const QString& name) {
    // A second failure while a retry is pending neither moves the timer nor uses up an attempt.
    if (const auto pending = m_retryTimers.find(name); pending != m_retryTimers.end() && pending->second.isActive()) {
        return;
    }
    if (!m_roster.contains(MdnsTxtProcessor::stripCollisionSuffix(name))) {
        return;
    }
    // Attempts made so far also pick the delay: 0, 1 and 2 give 2 s, 5 s and 10 s, and at 3 the
    // method gives up. The index therefore stays inside kResolveRetryDelays. The unanswered limit
    // in resolveNow may end the asking sooner.
    const int n = m_retryCounts.value(name);
    if (n >= kMaxResolveRetries) {
        return;
    }
    m_retryCounts.insert(name, n + 1);
    m_retryTimers[name] = m_scheduler->singleShot(kResolveRetryDelays[static_cast<size_t>(n)], [this, name, n] {
        m_retryTimers.erase(name);
        if (!m_discovering) {
            return;
        }
        m_log->d(QStringLiteral("Re-resolve retry"),
                 Json{{"serviceName", name}, {"attempt", n + 1}, {"maxAttempts", kMaxResolveRetries}});
        resolveNow(name);
    });
}

// The count goes along with the timer, so the next failure starts again from the 2 s delay.
// Entries are found by the name the retry was asked for, not the normalized one.
void PlatformMdnsServiceImpl::forgetResolveRetry(const QString& name) {
    m_retryCounts.remove(name);
    m_retryTimers.erase(name);
}

void PlatformMdnsServiceImpl::cancelResolveRetries() {
    m_retryTimers.clear();
    m_retryCounts.clear();
}

// The offsets all count from this call, so the beats come 2, 5, 10, 20 and 40 s later, not after
// each other. A burst still running keeps its own times and reason; the new request is only
// counted.
void PlatformMdnsServiceImpl::scheduleResolveBurst(const QString& reason) {
    if (std::any_of(m_burstTimers.begin(), m_burstTimers.end(), [](const Timer& t) { return t.isActive(); })) {
        noteSwallowedEvent(QStringLiteral("burstAlreadyArmed"));
        return;
    }
    cancelResolveBurst();
    for (const std::chrono::seconds offset : kBurstOffsets) {
        m_burstTimers.push_back(
            m_scheduler->singleShot(offset, [this, offset, reason] { onBurstTimer(offset, reason); }));
    }
}

// The list is worked out anew at each beat, so services whose TXT arrived since the last one are
// not asked again.
void PlatformMdnsServiceImpl::onBurstTimer(std::chrono::seconds offset, const QString& reason) {
    if (!m_discovering) {
        return;
    }
    const QStringList names = servicesNeedingResolution();
    if (names.isEmpty()) {
        return;
    }
    m_log->d(QStringLiteral("Re-resolve burst (+%1s)").arg(offset.count()),
             Json{{"reason", reason}, {"unresolvedCount", names.size()}}, resolveTag());
    for (const QString& name : names) {
        resolveNow(name);
    }
}

void PlatformMdnsServiceImpl::cancelResolveBurst() {
    m_burstTimers.clear();
}

// Starts a browse session afresh while the attribute cache, the collision times and the
// malformed-TXT counts stay.
void PlatformMdnsServiceImpl::resetSessionResolveState() {
    m_unanswered.clear();
    m_suffixedResolved.clear();
    cancelResolveBurst();
    cancelResolveRetries();
    clearResolveQueue();
    m_browsed.clear();
    m_lastParsedAt.clear();
    // Comes last on purpose: holdsAnythingAbout reads the containers emptied above, and run
    // earlier it would keep instances that are about to lose their last entry.
    m_roster.retainIf([this](const QString& name) { return holdsAnythingAbout(name); });
}

// Slots go as well as waiting names, and each slot takes its time-out timer with it.
void PlatformMdnsServiceImpl::clearResolveQueue() {
    m_slots.clear();
    m_resolveQueue.clear();
}

} // namespace tovrin
