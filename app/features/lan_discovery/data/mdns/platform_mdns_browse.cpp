// Keeping the platform browse alive: start with retries, restarts with back-off and a breaker, the
// saturation ladder, the deep reset and the guarded refreshes.

#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"

#include <algorithm>

namespace tovrin {

namespace {

QString browseTag() {
    return QString::fromLatin1(PlatformMdnsServiceImpl::kTag);
}

// Rethrows the stored exception to learn its type, so `error` must not be null.
QString errorTextOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TovrinException& exception) {
        return exception.message();
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return describeException(error);
    }
}

// Cuts towards zero, so 1999 ms gives 1; used for log values, not for comparing durations.
qint64 wholeSeconds(DateTime::Duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

} // namespace

// Returns the stream at once while the browse starts in the background. A failed start is
// therefore not reported here: it is logged, and after the last attempt `m_discovering` falls back
// to false. A second call while running hands out the same stream and starts nothing.
Stream<DeviceAnnouncement> PlatformMdnsServiceImpl::startDiscovery() {
    if (m_discovering) {
        m_log->w(QStringLiteral("Discovery already running"));
        return m_announcementStream;
    }
    m_discovering = true;
    m_circuitBroken = false;
    m_restartCount = 0;
    m_browseStartedAt = now();
    restartBrowseInBackground();
    scheduleResolveBurst(QStringLiteral("cold-start"));
    return m_announcementStream;
}

void PlatformMdnsServiceImpl::restartBrowseInBackground() {
    detach(startWithRetry(), QStringLiteral("mDNS browse start"));
}

// `attempt` counts from 0 and each retry is a nested call, so the caller's await lasts until the
// browse runs or the attempts are spent. With a maximum of 3, the failure of attempt 2 is the
// last. Start failures are logged and not thrown: the sign of giving up is `m_discovering` turning
// false, which also stops later restarts.
QCoro::Task<void> PlatformMdnsServiceImpl::startWithRetry(int attempt) {
    // A copy of the shared flag lives in the coroutine frame, because the service may be destroyed
    // while this is suspended. After each await it has to be checked before any member is touched.
    const auto alive = m_alive;
    m_log->i(QStringLiteral("Starting mDNS discovery"), Json::object(), browseTag());
    std::exception_ptr failure;
    try {
        std::shared_ptr<DnsSdBrowser> browser = m_plugin->createBrowser(QString::fromLatin1(kServiceType));
        m_browser = browser;
        auto initialize = browser->initialize();
        co_await std::move(initialize);
        if (!*alive) {
            co_return;
        }
        // Subscribed after `initialize` but before `start`, so events sent as soon as the browse
        // starts have a listener.
        m_eventSubscription = browser->events().listen([this](const DnsSdBrowseEvent& event) { handleRawEvent(event); },
                                                       [this](std::exception_ptr error) { handleStreamError(error); },
                                                       [this] { handleStreamDone(); });
        auto start = browser->start();
        co_await std::move(start);
        if (!*alive) {
            co_return;
        }
        m_log->d(QStringLiteral("Platform discovery started for %1").arg(QLatin1String(kServiceType)), Json::object(),
                 browseTag());
        co_return;
    } catch (...) {
        // Only stored here, because C++ does not allow `co_await` inside a catch block and the
        // retry below has to wait.
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    const int maxAttempts = m_config.maxStartAttempts;
    m_log->e(QStringLiteral("Failed to start discovery (attempt %1/%2)").arg(attempt + 1).arg(maxAttempts),
             Json::object(), LogError(failure), browseTag());
    if (attempt + 1 >= maxAttempts) {
        m_log->e(QStringLiteral("Discovery start failed after %1 attempts").arg(maxAttempts), Json::object(), {},
                 browseTag());
        m_discovering = false;
        co_return;
    }
    auto pause = m_scheduler->delay(kStartRetryDelay);
    co_await std::move(pause);
    if (!*alive) {
        co_return;
    }
    auto retry = startWithRetry(attempt + 1);
    co_await std::move(retry);
}

// Once `m_discovering` is false the end of the stream is expected, and a restart would undo the
// stop.
void PlatformMdnsServiceImpl::handleStreamDone() {
    if (!m_discovering) {
        return;
    }
    m_log->w(QStringLiteral("Discovery stream closed unexpectedly — scheduling restart"), Json::object(), {},
             browseTag());
    scheduleStreamRestart();
}

// Sorts errors by fragments of their text, case-sensitively, and the first match wins. Failures to
// resolve a single service are only counted, since the browse itself goes on; the other branches
// end in `scheduleStreamRestart`, directly or through `handleSaturation`. Exceptions from the
// handling are logged here and do not reach the stream that called it.
void PlatformMdnsServiceImpl::handleStreamError(const std::exception_ptr& error) {
    try {
        const QString text = errorTextOf(error);
        const auto has = [&text](const char* fragment) { return text.contains(QLatin1String(fragment)); };
        if (has("discoveryUndiscoveredServiceResolveFailed") || has("Trying to resolve an undiscovered service")) {
            noteSwallowedEvent(QStringLiteral("undiscovered"));
        } else if (has("discoveryServiceResolveFailed") || has("has failed to resolve a service")) {
            noteSwallowedEvent(QStringLiteral("resolveFailed"));
        } else if (has("discoveryError") && has("error 4")) {
            handleSaturation();
        } else if (has("NoAuth") || has("-65555")) {
            ++m_noAuthStreak;
            // The first of a streak is a warning; repeats are logged at debug level so that they
            // do not flood the log.
            if (m_noAuthStreak == 1) {
                m_log->w(QStringLiteral("iOS local-network NoAuth during browse — backing off"),
                         Json{{"error", text}, {"streak", m_noAuthStreak}}, {}, browseTag());
            } else {
                m_log->d(QStringLiteral("iOS local-network NoAuth during browse"), Json{{"streak", m_noAuthStreak}},
                         browseTag());
            }
            // Not counted towards the breaker: such errors can repeat for long without opening it,
            // and they leave the doubling back-off where it was. The minimum delay keeps the
            // retries apart instead.
            scheduleStreamRestart(false, kNoAuthMinDelay);
        } else if (has("DefunctConnection") || has("-65569")) {
            m_log->w(QStringLiteral("iOS DefunctConnection — forcing full discovery recreation"), Json{{"error", text}},
                     {}, browseTag());
            if (!m_fatal.isClosed()) {
                m_fatal.add(Unit{});
            }
            scheduleStreamRestart();
        } else {
            m_log->e(QStringLiteral("Discovery event stream error"), Json::object(), LogError(error), browseTag());
            scheduleStreamRestart();
        }
    } catch (...) {
        m_log->e(QStringLiteral("Discovery stream error handling failed"), Json::object(),
                 LogError(std::current_exception()), browseTag());
    }
}

// The window includes its last instant. `handleSaturation` resets the ladder only beyond it, so
// the two agree on when a saturation has ended.
bool PlatformMdnsServiceImpl::saturationActive() const {
    return m_lastSaturationAt && now().difference(*m_lastSaturationAt) <= kSaturationActiveWindow;
}

std::chrono::seconds PlatformMdnsServiceImpl::ladderDelay() const {
    return kSaturationLadder[static_cast<size_t>(std::clamp(m_ladderAttempt, 0, kTopRung))];
}

// The one way to a delayed restart. It does nothing when discovery is off or the deep reset's
// quiet window is running, since the timer of that window starts the browse itself.
void PlatformMdnsServiceImpl::scheduleStreamRestart(bool countsTowardsBreaker,
                                                    std::optional<std::chrono::seconds> minDelay) {
    if (!m_discovering) {
        noteSwallowedEvent(QStringLiteral("restartSkippedNotDiscovering"));
        return;
    }
    if (m_saturation->isFrozen()) {
        noteSwallowedEvent(QStringLiteral("restartSkippedDeepResetQuiet"));
        return;
    }
    m_lastRestartScheduledAt = now();
    const bool saturated = saturationActive();
    // Saturation is exempt from the limit, because the ladder already spaces those restarts. When
    // the breaker opens, `m_discovering` stays true; that combination is how `refreshDiscovery`
    // recognises a broken circuit.
    if (countsTowardsBreaker && !saturated && m_restartCount >= kRestartLimit) {
        m_circuitBroken = true;
        m_log->e(QStringLiteral("Discovery stream restart limit reached (5) — circuit broken, will recover on next "
                                "refreshDiscovery()"),
                 Json::object(), {}, browseTag());
        return;
    }
    // A newer request replaces the pending one, so there is at most one restart waiting.
    m_restartTimer.cancel();
    // Shifted in 64 bits: a long saturation keeps counting past the breaker's limit.
    std::chrono::seconds delay(kRestartBaseDelay.count() << std::min(m_restartCount, 30));
    // The delays are not added up; the longest wins. A back-off of 8 s under a ladder rung of 30 s
    // waits 30 s.
    if (saturated) {
        delay = std::max(delay, ladderDelay());
    }
    if (minDelay) {
        delay = std::max(delay, *minDelay);
    }
    // Raised after the delay was computed, so the first restart waits the plain base delay, the
    // second twice that and the fourth eight times.
    if (countsTowardsBreaker) {
        ++m_restartCount;
    }
    m_log->i(QStringLiteral("Scheduling discovery restart in %1s (attempt %2/%3%4)")
                 .arg(delay.count())
                 .arg(m_restartCount)
                 .arg(kRestartLimit)
                 .arg(saturated ? QStringLiteral(", NSD-saturation ladder") : QString()),
             Json::object(), browseTag());
    // Whether to tear everything down is settled now, not when the timer fires: by then the
    // saturation window may have passed. `m_discovering` is asked again because a start that ran
    // out of attempts clears it without cancelling this timer.
    m_restartTimer = m_scheduler->singleShot(delay, [this, saturated] {
        if (m_discovering) {
            detach(recoverBrowseFromTimer(saturated), QStringLiteral("mDNS browse recovery"));
        }
    });
}

// Climbs one rung per error. The first one waits `kSaturationLadder[0]` and leaves
// `m_ladderAttempt` at 1, so another within the window waits entry 1, and so on up to `kTopRung`,
// where it stays. An error after a longer gap starts again at entry 0.
void PlatformMdnsServiceImpl::handleSaturation() {
    const DateTime at = now();
    if (m_lastSaturationAt && at.difference(*m_lastSaturationAt) > kSaturationActiveWindow) {
        m_ladderAttempt = 0;
    }
    // Has to be set before `scheduleStreamRestart`, which reads it through `saturationActive` to
    // apply the ladder delay and choose the full teardown.
    m_lastSaturationAt = at;
    const std::chrono::seconds delay = ladderDelay();
    m_saturation->markSaturated(delay);
    m_log->e(QStringLiteral("Android NSD saturated (error 4) — backing off %1s before teardown+restart (attempt %2)")
                 .arg(delay.count())
                 .arg(m_ladderAttempt + 1),
             Json::object(), {}, browseTag());
    // Scheduled on this rung, so the restart waits at least the delay just marked.
    scheduleStreamRestart();
    if (m_ladderAttempt < kTopRung) {
        ++m_ladderAttempt;
    }
}

// Requires `m_inFlight` to be set. The future is taken before waiting, so it does not matter that
// the owner resets the member meanwhile. The owner also completes it normally after a failure, so
// joining does not tell whether the refresh worked.
QCoro::Task<void> PlatformMdnsServiceImpl::joinInFlight() {
    auto joined = m_inFlight->future();
    co_await std::move(joined);
}

// Runs detached from the timer, so a failure rethrown by `recoverBrowse` is logged here.
QCoro::Task<void> PlatformMdnsServiceImpl::recoverBrowseFromTimer(bool fullTeardown) {
    const auto alive = m_alive;
    try {
        auto recovery = recoverBrowse(fullTeardown);
        co_await std::move(recovery);
    } catch (...) {
        if (*alive) {
            m_log->e(QStringLiteral("Browse recovery failed"), Json{{"fullTeardown", fullTeardown}},
                     LogError(std::current_exception()), browseTag());
        }
    }
}

// Stops the browse, optionally tears down the announcement too, and starts again. If a refresh or
// recovery is already running it only waits for that one, and its own `fullTeardown` has no
// effect.
QCoro::Task<void> PlatformMdnsServiceImpl::recoverBrowse(bool fullTeardown) {
    const auto alive = m_alive;
    if (m_inFlight) {
        m_log->d(QStringLiteral("Browse recovery joined an in-flight refresh"), Json{{"fullTeardown", fullTeardown}},
                 browseTag());
        auto joined = joinInFlight();
        co_await std::move(joined);
        co_return;
    }
    Completer<void> done;
    // Set before the first await, so that a call arriving during the stop joins this run and does
    // not start a second browse.
    m_inFlight = done;
    std::exception_ptr failure;
    try {
        auto stop = stopDiscoveryConfirmed();
        co_await std::move(stop);
        if (!*alive) {
            co_return;
        }
        resetSessionResolveState();
        bool deepResetDone = false;
        if (fullTeardown) {
            // `handleSaturation` has already moved the ladder on by the time this runs. The count
            // therefore begins with the restart that waited on the rung below the top, and each
            // further full teardown at the top adds one until the deep reset is due.
            if (m_ladderAttempt == kTopRung) {
                ++m_topRungCycles;
            }
            if (m_ladderAttempt == kTopRung && m_topRungCycles >= kTopRungCyclesUntilDeepReset) {
                auto reset = deepReset();
                co_await std::move(reset);
                deepResetDone = true;
            } else {
                m_log->i(QStringLiteral("Saturation ladder — full teardown of browse and announcement"),
                         Json{{"attempt", m_ladderAttempt}, {"topRungCycles", m_topRungCycles}}, browseTag());
                auto teardown = m_advertiser.restartAfterTeardown();
                co_await std::move(teardown);
            }
            if (!*alive) {
                co_return;
            }
        }
        // After a deep reset nothing may start yet: the quiet timer does the cold start later.
        if (!deepResetDone) {
            m_browseStartedAt = now();
            auto start = startWithRetry();
            co_await std::move(start);
            if (!*alive) {
                co_return;
            }
            if (fullTeardown) {
                armSaturationRecoveryCheck();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return;
    }
    // Freed before completing, so that a joiner that resumes finds no refresh in flight. The
    // failure is rethrown last, when the joiners have been released.
    m_inFlight.reset();
    done.complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Cancels queued resolves, timers and the event subscription first, so that none of them sends the
// platform a new request while the announcement stops. `m_discovering` stays true throughout; the
// freeze is what holds back restarts and refreshes, and `onQuietWindowElapsed` ends the silence.
QCoro::Task<void> PlatformMdnsServiceImpl::deepReset() {
    m_topRungCycles = 0;
    m_log->e(QStringLiteral("NSD deep reset — releasing every request and going quiet for 60s"),
             Json{{"topRungCyclesSpent", kTopRungCyclesUntilDeepReset}, {"ladderAttempt", m_ladderAttempt}}, {},
             browseTag());
    cancelResolveBurst();
    cancelResolveRetries();
    clearResolveQueue();
    m_restartTimer.cancel();
    m_saturationCheckTimer.cancel();
    cancelEventSubscription();
    // The quiet window and the cold start after it must come even when the advertiser cannot stop.
    auto stop = awaitLogged(m_advertiser.stop(), QStringLiteral("NSD deep reset could not stop the announcement"));
    // False means that the service is gone, not that the stop failed; a failed stop is logged and
    // the reset continues.
    if (!co_await std::move(stop)) {
        co_return;
    }
    m_saturation->freezeFor();
    m_quietTimer = m_scheduler->singleShot(kDeepResetQuiet, [this] { onQuietWindowElapsed(); });
}

void PlatformMdnsServiceImpl::onQuietWindowElapsed() {
    m_quietTimer = Timer();
    if (!m_discovering) {
        return;
    }
    m_log->i(QStringLiteral("NSD deep reset — quiet window elapsed, cold-starting the stack"), Json::object(),
             browseTag());
    // The cold start begins with a clean ladder. The -1 matches no rung, so a forced refresh is
    // allowed again on whichever rung comes next.
    m_ladderAttempt = 0;
    m_lastSaturationAt.reset();
    m_forcedLadderAttempt = -1;
    m_saturation->clear();
    m_browseStartedAt = now();
    detach(coldStartAfterDeepReset(), QStringLiteral("mDNS cold start after deep reset"));
}

// Browse first, then announcement, one after the other. A failure of either is logged and does not
// keep the next step from running.
QCoro::Task<void> PlatformMdnsServiceImpl::coldStartAfterDeepReset() {
    auto browse = awaitLogged(startWithRetry(), QStringLiteral("Deep reset cold start failed for the browse"));
    if (!co_await std::move(browse)) {
        co_return;
    }
    auto announcement = awaitLogged(m_advertiser.restartAfterTeardown(),
                                    QStringLiteral("Deep reset cold start failed for the announcement"));
    if (!co_await std::move(announcement)) {
        co_return;
    }
    scheduleResolveBurst(QStringLiteral("deep-reset-cold-start"));
    armSaturationRecoveryCheck();
}

// Turns a step that may throw into one that logs. The result tells whether the service still
// exists, not whether the step succeeded, so callers must return on false without touching
// members. Both parameters are taken by value because the coroutine frame has to own them while it
// is suspended.
QCoro::Task<bool> PlatformMdnsServiceImpl::awaitLogged(QCoro::Task<void> step, QString failureMessage) {
    const auto alive = m_alive;
    try {
        co_await std::move(step);
    } catch (...) {
        if (*alive) {
            m_log->e(failureMessage, Json::object(), LogError(std::current_exception()), browseTag());
        }
    }
    co_return *alive;
}

// Remembers the moment of arming, so that the check can tell errors after the restart from the one
// that caused it.
void PlatformMdnsServiceImpl::armSaturationRecoveryCheck() {
    m_saturationCheckArmedAt = now();
    m_saturationCheckTimer = m_scheduler->singleShot(kSaturationCheckDelay, [this] { onSaturationCheck(); });
}

void PlatformMdnsServiceImpl::onSaturationCheck() {
    m_saturationCheckTimer = Timer();
    if (!m_discovering) {
        return;
    }
    // An error in the same instant as the arming still came after it.
    if (m_lastSaturationAt && m_saturationCheckArmedAt && !m_lastSaturationAt->isBefore(*m_saturationCheckArmedAt)) {
        return;
    }
    // There is nothing to clear when no saturation is on record, as after a deep reset whose cold
    // start met no new error.
    if (m_ladderAttempt == 0 && !m_lastSaturationAt) {
        return;
    }
    m_log->i(QStringLiteral("NSD saturation cleared — platform accepted requests for 90s after the ladder restart"),
             Json{{"attemptsBeforeClear", m_ladderAttempt}}, browseTag());
    m_ladderAttempt = 0;
    m_lastSaturationAt.reset();
    m_forcedLadderAttempt = -1;
    m_topRungCycles = 0;
    m_saturation->clear();
}

// Returns when the stop is confirmed, the wait times out or the stop request fails, so the caller
// can start a new browser in each case. A failed request is logged and not waited for, since no
// confirmation can be counted on.
QCoro::Task<void> PlatformMdnsServiceImpl::stopDiscoveryConfirmed() {
    const auto alive = m_alive;
    const std::shared_ptr<DnsSdBrowser> browser = m_browser;
    if (!browser) {
        co_return;
    }
    Completer<void> confirmed;
    // Published before `stop` is called, because the confirmation may arrive while that call is
    // still being awaited. In that case the wait below is skipped.
    m_stopConfirmation = confirmed;
    bool requested = false;
    try {
        auto stop = browser->stop();
        co_await std::move(stop);
        requested = true;
    } catch (...) {
        if (*alive) {
            m_log->e(QStringLiteral("Error stopping discovery"), Json::object(), LogError(std::current_exception()),
                     browseTag());
        }
    }
    if (!*alive) {
        co_return;
    }
    if (requested && !confirmed.isCompleted()) {
        auto timedOut = std::make_shared<bool>(false);
        // The callback captures the completer and the flag but not `this`, so it may fire even
        // after the service is gone. The flag tells a timeout from a real confirmation, as both
        // complete the same future.
        Timer timeout = m_scheduler->singleShot(kStopConfirmTimeout, [confirmed, timedOut]() mutable {
            if (!confirmed.isCompleted()) {
                *timedOut = true;
                confirmed.complete();
            }
        });
        auto wait = confirmed.future();
        co_await std::move(wait);
        if (!*alive) {
            co_return;
        }
        if (*timedOut) {
            m_log->w(QStringLiteral("Discovery stop not confirmed — starting anyway"),
                     Json{{"timeoutMs", std::chrono::milliseconds(kStopConfirmTimeout).count()}}, {}, browseTag());
        }
    }
    m_stopConfirmation.reset();
    // Kept until here so that events are still received while the stop is under way.
    cancelEventSubscription();
    // Another browser may have been stored during the awaits; that one must not be dropped.
    if (m_browser == browser) {
        m_browser.reset();
    }
}

// Moved out first, so the member is already empty when `cancel` throws and a second call does not
// meet the same subscription.
void PlatformMdnsServiceImpl::cancelEventSubscription() {
    Subscription subscription = std::move(m_eventSubscription);
    try {
        subscription.cancel();
    } catch (...) {
        m_log->d(QStringLiteral("Discovery event subscription cancel threw — sink already gone"),
                 Json{{"error", describeException(std::current_exception())}}, browseTag());
    }
}

// The flag goes down before anything else, so that the stream closing during the stop is not taken
// for a failure and restarted. The delayed work is cancelled before the wait for the same reason:
// it could otherwise run in the middle of it.
QCoro::Task<void> PlatformMdnsServiceImpl::stopDiscovery() {
    m_discovering = false;
    m_restartTimer.cancel();
    cancelResolveRetries();
    cancelResolveBurst();
    m_lostDebounce.cancelAll();
    m_lostDebounce.attributeCache().clear();
    m_browsed.clear();
    m_roster.retainIf([this](const QString& name) { return holdsAnythingAbout(name); });
    auto stop = awaitLogged(stopDiscoveryConfirmed(), QStringLiteral("Error stopping discovery"));
    co_await std::move(stop);
}

// Restarts the browse in one of three ways: a guarded stop and start when it is running, a reset
// of the breaker when that is open, or a fresh start when discovery is off. The first is awaited
// to its end; the other two return while the start still runs in the background.
QCoro::Task<void> PlatformMdnsServiceImpl::refreshDiscovery(bool force) {
    const auto alive = m_alive;
    if (m_saturation->isFrozen()) {
        m_log->d(QStringLiteral("refreshDiscovery skipped — deep-reset quiet window"),
                 Json{{"force", force}, {"resumeInSeconds", wholeSeconds(m_saturation->frozenRemaining())}},
                 browseTag());
        co_return;
    }
    if (saturationActive()) {
        // A forced refresh passes once per rung. Forced on rung 2, it stores 2, and another on
        // that rung is skipped; after an error moves the ladder to 3, one more may pass.
        if (!force || m_forcedLadderAttempt == m_ladderAttempt) {
            m_log->d(QStringLiteral("refreshDiscovery skipped — NSD saturated, restart owned by the saturation ladder"),
                     Json{{"force", force},
                          {"ladderDelaySeconds", static_cast<qint64>(ladderDelay().count())},
                          {"attempt", m_ladderAttempt}},
                     browseTag());
            co_return;
        }
        m_forcedLadderAttempt = m_ladderAttempt;
        m_log->i(QStringLiteral("refreshDiscovery forced past the saturation ladder — a network change has nothing "
                                "else to repopulate the list"),
                 Json{{"attempt", m_ladderAttempt}}, browseTag());
    }
    if (m_discovering && !m_circuitBroken) {
        if (m_inFlight) {
            m_log->d(QStringLiteral("Refresh already in flight — awaiting existing future"), Json::object(),
                     browseTag());
            auto joined = joinInFlight();
            co_await std::move(joined);
            co_return;
        }
        const qint64 sinceLast = wholeSeconds(now().difference(m_browseStartedAt));
        // Compares the exact durations; the whole seconds above serve the log. `force` overrides
        // this limit, but not the quiet window or a refresh already in flight.
        if (now().difference(m_browseStartedAt) < kRefreshChokePoint) {
            if (!force) {
                m_log->d(
                    QStringLiteral("mDNS refresh throttled at choke-point (%1s since last restart)").arg(sinceLast),
                    Json::object(), browseTag());
                co_return;
            }
            m_log->i(QStringLiteral("mDNS refresh forced past choke-point — browse must leave the old interface"),
                     Json{{"sinceLastSeconds", sinceLast}}, browseTag());
        }
        // Services that vanish only because the browse is being replaced should not be reported as
        // lost. The older timer is cancelled with it, or it would lift the suppression in the
        // middle of this refresh.
        m_lostDebounce.setSuppressing(true);
        m_lostSuppressionTimer.cancel();
        m_lostDebounce.cancelAll();
        m_lostDebounce.attributeCache().clear();
        resetSessionResolveState();
        Completer<void> done;
        m_inFlight = done;
        m_browseStartedAt = now();
        m_log->d(QStringLiteral("Refreshing mDNS discovery to pick up stale TXT records"), Json::object(), browseTag());
        try {
            auto stop = stopDiscoveryConfirmed();
            co_await std::move(stop);
            if (*alive) {
                auto start = startWithRetry();
                co_await std::move(start);
            }
            if (*alive) {
                scheduleResolveBurst(force ? QStringLiteral("forced-refresh") : QStringLiteral("refresh"));
                m_log->d(QStringLiteral("mDNS discovery refreshed successfully"), Json::object(), browseTag());
            }
        } catch (...) {
            if (*alive) {
                m_log->e(QStringLiteral("Failed to refresh mDNS discovery"), Json::object(),
                         LogError(std::current_exception()), browseTag());
            }
        }
        if (!*alive) {
            co_return;
        }
        m_inFlight.reset();
        done.complete();
        // The countdown begins after the restart, not before, which gives the new browse the whole
        // period to find its services again.
        m_lostSuppressionTimer = m_scheduler->singleShot(kLostSuppressionAfterRefresh, [this] {
            m_lostDebounce.setSuppressing(false);
            m_lostSuppressionTimer = Timer();
        });
        co_return;
    }
    // The browse is still marked as running here, so the old browser has to be stopped first.
    // Without resetting the count, the next counted error outside a saturation would open the
    // breaker again.
    if (m_discovering) {
        m_log->i(QStringLiteral("refreshDiscovery: circuit broken — resetting and restarting"), Json::object(),
                 browseTag());
        m_circuitBroken = false;
        m_restartCount = 0;
        auto stop = awaitLogged(stopDiscoveryConfirmed(), QStringLiteral("Failed to refresh mDNS discovery"));
        if (!co_await std::move(stop)) {
            co_return;
        }
    } else {
        m_log->i(QStringLiteral("refreshDiscovery: discovery not running — restarting"), Json::object(), browseTag());
        m_discovering = true;
        m_circuitBroken = false;
        m_restartCount = 0;
    }
    resetSessionResolveState();
    m_browseStartedAt = now();
    restartBrowseInBackground();
}

// The lighter refresh: it resolves stale names again and leaves the running browse alone. When
// discovery is off there is nothing to resolve against, so it falls back to an unforced
// `refreshDiscovery`, which starts it.
QCoro::Task<void> PlatformMdnsServiceImpl::refreshResolves(const QString& reason) {
    if (!m_discovering) {
        auto refresh = refreshDiscovery(false);
        co_await std::move(refresh);
        co_return;
    }
    if (m_saturation->isFrozen() || saturationActive()) {
        m_log->d(m_saturation->isFrozen() ? QStringLiteral("refreshResolves skipped — deep-reset quiet window")
                                          : QStringLiteral("refreshResolves skipped — NSD saturated"),
                 Json{{"reason", reason}, {"attempt", m_ladderAttempt}}, browseTag());
        co_return;
    }
    const QStringList stale = servicesNeedingResolution();
    if (!stale.isEmpty()) {
        m_log->d(QStringLiteral("Re-resolving known peers without restarting the browse"),
                 Json{{"reason", reason}, {"staleCount", stale.size()}}, browseTag());
        for (const QString& name : stale) {
            resolveNow(name);
        }
    }
    // Scheduled even when no name is stale.
    scheduleResolveBurst(reason);
}

// Counts events by reason and logs them in batches. The first is logged at once; three more within
// the window are only counted, and the next one after it logs all four together. There is no timer
// behind this, so counts wait until another event arrives.
void PlatformMdnsServiceImpl::noteSwallowedEvent(const QString& reason) {
    m_swallowedCounts[reason] += 1;
    const DateTime at = now();
    if (m_lastSwallowedSummaryAt && at.difference(*m_lastSwallowedSummaryAt) < kSwallowedSummaryWindow) {
        return;
    }
    m_lastSwallowedSummaryAt = at;
    Json data = Json::object();
    for (auto it = m_swallowedCounts.cbegin(); it != m_swallowedCounts.cend(); ++it) {
        data[it.key().toStdString()] = it.value();
    }
    data["windowSeconds"] = wholeSeconds(kSwallowedSummaryWindow);
    m_log->d(QStringLiteral("Discovery stream events not acted on"), data, browseTag());
    m_swallowedCounts.clear();
}

} // namespace tovrin
