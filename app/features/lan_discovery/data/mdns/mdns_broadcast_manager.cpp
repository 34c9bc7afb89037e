/*
 * Keeps one service advertised over DNS-SD and brings it back when it falls off the air. Public
 * calls, timer callbacks and late refusals become steps in m_queue, and the methods ending in
 * Unlocked run inside such a step. A start goes through startUnlocked, publishOnce and
 * confirmStart; one that fails or is held back ends in scheduleOffAirRetry, whose timer queues
 * startUnlocked again. m_requested is the advert last asked for, m_registered the one last
 * confirmed, and m_isAnnouncing tells whether the service counts as on the air.
 */
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"

#include "core/error/timeout_exception.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace tovrin {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Keys that change with every publish; a difference in them alone is no reason to re-register.
bool isVolatileBroadcastKey(const QString& key) {
    return key == QLatin1String("ts") || key == QLatin1String("ann_epoch");
}

bool hasMeaningfulBroadcastChange(const QStringList& changedKeys) {
    return std::any_of(changedKeys.cbegin(), changedKeys.cend(),
                       [](const QString& key) { return !isVolatileBroadcastKey(key); });
}

// The first value of a key; a TXT record may repeat one and the first counts.
std::optional<QString> broadcastAttributeValue(const MdnsTxtAttributes& attributes, const QString& key) {
    for (const auto& [name, value] : attributes) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

// Whole seconds, rounded up, so a log never promises a retry before it comes.
qint64 broadcastSecondsUp(DateTime::Duration duration) {
    return std::chrono::ceil<seconds>(duration).count();
}

Json broadcastKeysJson(const QStringList& keys) {
    Json array = Json::array();
    for (const QString& key : keys) {
        array.push_back(key);
    }
    return array;
}

milliseconds broadcastMillisecondsUp(DateTime::Duration duration) {
    return std::chrono::ceil<milliseconds>(duration);
}

// Finishes `done` with the outcome of `task`, unless a time-out finished it first.
QCoro::Task<void> completeBroadcastCallWhenFinished(QCoro::Task<void> task, Completer<void> done) {
    // The exception is kept and handed to `done` because this coroutine runs detached and the
    // waiter sits on the future of `done`. After a time-out the late outcome is dropped, an
    // exception included.
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (done.isCompleted()) {
        co_return;
    }
    if (failure) {
        done.completeError(failure);
    } else {
        done.complete();
    }
}

} // namespace

MdnsBroadcastManager::MdnsBroadcastManager(MdnsPlatformConfig config, std::shared_ptr<DnsSdPlugin> plugin,
                                           std::shared_ptr<MdnsSaturationState> saturation,
                                           std::shared_ptr<LocalNetworkPermissionState> permission,
                                           std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock,
                                           std::shared_ptr<CategorizedLogger> logger)
    : m_config(config), m_plugin(std::move(plugin)), m_saturation(std::move(saturation)),
      m_permission(std::move(permission)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(std::move(logger)) {}

MdnsBroadcastManager::~MdnsBroadcastManager() = default;

// --- logging -------------------------------------------------------------------------------------

void MdnsBroadcastManager::logD(const QString& message, const Json& data) const {
    m_log->d(message, data, QString::fromLatin1(kTag));
}

void MdnsBroadcastManager::logI(const QString& message, const Json& data) const {
    m_log->i(message, data, QString::fromLatin1(kTag));
}

void MdnsBroadcastManager::logW(const QString& message, const Json& data) const {
    m_log->w(message, data, {}, QString::fromLatin1(kTag));
}

void MdnsBroadcastManager::logE(const QString& message, const Json& data, const std::exception_ptr& error) const {
    m_log->e(message, data, error ? LogError(error) : LogError(), QString::fromLatin1(kTag));
}

// --- serialisation -------------------------------------------------------------------------------

QCoro::Task<void> MdnsBroadcastManager::enqueue(std::function<QCoro::Task<void>()> step) {
    // Code already running in a step must call the Unlocked methods directly; awaiting a new step
    // from inside one would wait for a turn that cannot come before its own end.
    auto turn = m_queue.run<void>(std::move(step));
    co_await std::move(turn);
}

void MdnsBroadcastManager::submit(std::function<QCoro::Task<void>()> step, const QString& what) {
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures live in the lambda object, which is gone when submit
    // returns and the detached coroutine may still be waiting for its turn.
    auto guarded = [](MdnsBroadcastManager* self, QCoro::Task<void> turn, QString label) -> QCoro::Task<void> {
        try {
            co_await std::move(turn);
        } catch (...) {
            self->logE(label + QStringLiteral(" failed"), Json::object(), std::current_exception());
        }
    };
    detach(guarded(this, enqueue(std::move(step)), what), what);
}

QCoro::Task<void> MdnsBroadcastManager::start(MdnsTxtAttributes attributes, QString name, int port,
                                              QStringList hostAddresses) {
    Advert advert{std::move(name), QString::fromLatin1(MdnsTxtProcessor::kServiceType), port, std::move(attributes),
                  std::move(hostAddresses)};
    auto turn = enqueue([this, advert]() { return startUnlocked(advert); });
    co_await std::move(turn);
}

QCoro::Task<void> MdnsBroadcastManager::update(MdnsTxtAttributes attributes, QString name, int port, bool force) {
    Advert next{std::move(name), QString::fromLatin1(MdnsTxtProcessor::kServiceType), port, std::move(attributes), {}};
    auto turn = enqueue([this, next, force]() { return updateUnlocked(next, force); });
    co_await std::move(turn);
}

QCoro::Task<void> MdnsBroadcastManager::stop() {
    auto turn = enqueue([this]() { return stopUnlocked(QStringLiteral("stop")); });
    co_await std::move(turn);
}

QCoro::Task<bool> MdnsBroadcastManager::verifyAndRecoverBroadcasting() {
    auto turn = m_queue.run<bool>([this]() { return verifyUnlocked(); });
    co_return co_await std::move(turn);
}

QCoro::Task<void> MdnsBroadcastManager::restartAfterTeardown() {
    auto turn = enqueue([this]() { return restartUnlocked(); });
    co_await std::move(turn);
}

// --- start ---------------------------------------------------------------------------------------

QCoro::Task<void> MdnsBroadcastManager::startUnlocked(Advert advert) {
    // At least one attempt is made even when maxStartAttempts is 0. The pauses between attempts
    // are spent inside the queue step, so a stop or update asked for meanwhile waits until the
    // series has ended.
    const int maxAttempts = std::max(1, m_config.maxStartAttempts);
    for (int attempt = 0;; ++attempt) {
        m_requested = advert;

        // Asked anew before each attempt: a budget refusal of the attempt before may have armed
        // the saturation through applyBudgetRule, and the advert then waits for the retry timer
        // instead of using up its attempts. The quiet window is looked at first and gives its own
        // remaining time.
        const bool frozen = m_saturation->isFrozen();
        if (frozen || m_saturation->isSaturated()) {
            const DateTime::Duration delay = frozen ? m_saturation->frozenRemaining() : m_saturation->remaining();
            logW(frozen ? QStringLiteral("Broadcast held — deep-reset quiet window")
                        : QStringLiteral("Broadcast deferred — platform NSD budget saturated"),
                 Json{{"name", advert.name},
                      {"resumeInSeconds", broadcastSecondsUp(delay)},
                      {"episodes", m_saturation->episodes()}});
            m_isAnnouncing = false;
            scheduleOffAirRetry(advert, delay);
            co_return;
        }

        std::exception_ptr failure;
        // co_await is not allowed in a catch block, so the exception is stored here and the
        // clean-up, which has to await, comes after the block.
        try {
            auto publish = publishOnce(advert);
            co_await std::move(publish);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_return;
        }

        bool timedOut = false;
        try {
            std::rethrow_exception(failure);
        } catch (const TimeoutException&) {
            timedOut = true;
        } catch (...) {
        }
        const QString counter = QStringLiteral("(attempt %1/%2)").arg(attempt + 1).arg(m_config.maxStartAttempts);
        logE(timedOut ? QStringLiteral("start() timed out (%1ms) %2").arg(m_config.startTimeout.count()).arg(counter)
                      : QStringLiteral("failed to start broadcast %1").arg(counter),
             Json{{"name", advert.name}}, failure);
        auto drop = dropBroadcastAfterFailure();
        co_await std::move(drop);

        if (attempt + 1 >= maxAttempts) {
            logE(QStringLiteral("Broadcast start failed after %1 attempts").arg(m_config.maxStartAttempts),
                 Json{{"name", advert.name}}, nullptr);
            scheduleOffAirRetry(advert, m_saturation->remaining());
            co_return;
        }
        auto pause = m_scheduler->delay(m_config.startRetryDelay);
        co_await std::move(pause);
    }
}

// Takes one advert through a single attempt: create, initialise, listen, start, wait for the
// registration. An exception means the attempt failed and startUnlocked cleans up; a normal return
// means confirmStart has run.
QCoro::Task<void> MdnsBroadcastManager::publishOnce(const Advert& advert) {
    const DnsSdService service{advert.name, advert.type, advert.port, advert.hostAddresses, advert.attributes};
    m_broadcast = m_plugin->createBroadcast(service);
    std::shared_ptr<DnsSdBroadcast> broadcast = m_broadcast;
    if (!broadcast) {
        throw DnsSdError(QStringLiteral("broadcastError: the DNS-SD service offered no broadcast"));
    }
    auto initialise = broadcast->initialize();
    co_await std::move(initialise);

    Completer<RegistrationOutcome> registration;
    // Listening begins before start() is called, so a result that arrives while the call is still
    // running is kept in `registration` and not lost.
    listenForRegistration(registration);

    // The start call itself may hang in the platform: it gets the start time-out, then counts as failed.
    Completer<void> startCall;
    // The timer and the finished call both try to complete startCall, and the isCompleted checks
    // let the first one through. A time-out surfaces at the co_await below as a TimeoutException.
    Timer startTimer = m_scheduler->singleShot(m_config.startTimeout, [startCall, this]() mutable {
        if (!startCall.isCompleted()) {
            startCall.completeError(
                std::make_exception_ptr(TimeoutException(QStringLiteral("start() timed out"), m_config.startTimeout)));
        }
    });
    detach(completeBroadcastCallWhenFinished(broadcast->start(), startCall), QStringLiteral("broadcast start"));
    auto started = startCall.future();
    co_await std::move(started);
    startTimer.cancel();

    // A fresh time-out of the same length: with startTimeout at 5 s, an attempt may wait 5 s for
    // the call and another 5 s for the confirmation. Running out of time here is an outcome, not
    // an error.
    Timer registrationTimer = m_scheduler->singleShot(m_config.startTimeout, [registration]() mutable {
        if (!registration.isCompleted()) {
            registration.complete(RegistrationOutcome::timedOut);
        }
    });
    auto result = registration.future();
    const RegistrationOutcome outcome = co_await std::move(result);
    registrationTimer.cancel();
    if (outcome == RegistrationOutcome::refused) {
        throw DnsSdError(QStringLiteral("broadcast registration refused by the responder"));
    }
    // An unanswered registration goes on to confirmStart like a confirmed one. If a refusal comes
    // after that, `registration` is already completed and handleBroadcastError treats it as a late
    // one.
    if (outcome == RegistrationOutcome::timedOut) {
        logW(QStringLiteral("mDNS registration not confirmed — proceeding anyway"),
             Json{{"name", advert.name}, {"timeoutMs", m_config.startTimeout.count()}});
    }
    confirmStart();
}

void MdnsBroadcastManager::confirmStart() {
    m_isAnnouncing = true;
    m_permission->markGranted();
    cancelOffAirRetry();
    // startUnlocked set m_requested in this same queue step, so it is the advert just published.
    // From here on updates are compared with it.
    m_registered = m_requested;
    armHealthCheck();
    logI(QStringLiteral("mDNS service registered"), Json{{"name", m_registered ? m_registered->name : QString()},
                                                         {"port", m_registered ? m_registered->port : 0}});
}

QCoro::Task<void> MdnsBroadcastManager::dropBroadcastAfterFailure() {
    // The member is emptied before the wait, so it no longer offers a broadcast that is being
    // stopped. m_registered and m_requested are left alone, and restartUnlocked can still find an
    // advert to publish.
    std::shared_ptr<DnsSdBroadcast> broadcast = std::move(m_broadcast);
    m_broadcast.reset();
    if (broadcast) {
        try {
            auto stopping = broadcast->stop();
            co_await std::move(stopping);
        } catch (...) {
            // The failed broadcast may never have reached the platform; there is nothing left to release.
        }
    }
    m_subscription.cancel();
    m_isAnnouncing = false;
}

// --- registration result -------------------------------------------------------------------------

void MdnsBroadcastManager::listenForRegistration(Completer<RegistrationOutcome> result) {
    std::optional<Stream<DnsSdBroadcastEvent>> events = m_broadcast->events();
    // Without an event stream nothing will report success or refusal, so the registration counts
    // as confirmed at once instead of running into its time-out.
    if (!events) {
        result.complete(RegistrationOutcome::confirmed);
        return;
    }
    m_subscription.cancel();
    // The error handler holds the broadcast weakly: it has to tell which broadcast an error
    // belongs to, but must not keep a replaced one alive.
    const std::weak_ptr<DnsSdBroadcast> broadcast = m_broadcast;
    m_subscription = events->listen(
        [this, result](const DnsSdBroadcastEvent& event) mutable {
            switch (event.kind) {
            case DnsSdBroadcastEvent::Kind::started:
                if (!result.isCompleted()) {
                    result.complete(RegistrationOutcome::confirmed);
                }
                break;
            case DnsSdBroadcastEvent::Kind::nameTaken:
                // A rename still means the service is on the air. m_registered keeps the requested
                // name, so a restart asks for that name again.
                logW(QStringLiteral("mDNS instance renamed by the responder — name was taken"),
                     Json{{"requestedName", m_requested ? m_requested->name : QString()}, {"newName", event.newName}});
                if (!result.isCompleted()) {
                    result.complete(RegistrationOutcome::confirmed);
                }
                break;
            case DnsSdBroadcastEvent::Kind::stopped:
                if (m_stopConfirmation && !m_stopConfirmation->isCompleted()) {
                    m_stopConfirmation->complete(true);
                }
                break;
            }
        },
        [this, result, broadcast](std::exception_ptr error) { handleBroadcastError(error, result, broadcast); });
}

// Called from the event stream, not from a queue step. The result tells early from late: while it
// is open, publishOnce is still waiting and gets the refusal as its outcome; once it is completed,
// the withdrawal is queued as a step of its own.
void MdnsBroadcastManager::handleBroadcastError(const std::exception_ptr& error, Completer<RegistrationOutcome> result,
                                                const std::weak_ptr<DnsSdBroadcast>& broadcast) {
    const QString text = describeException(error);
    if (isPolicyDeniedRefusal(text)) {
        // Nothing on this desktop denies local-network access for long, so no denial streak is kept.
        logD(QStringLiteral("Local network still denied — broadcast refused"), Json{{"streak", 0}});
    } else {
        logE(QStringLiteral("Broadcast registration refused"), Json::object(), error);
    }
    // Comes before either path below, so that the retry they lead to already sees the new
    // saturation time.
    applyBudgetRule(text);
    if (result.isCompleted()) {
        submit([this, broadcast]() { return handleLateRefusal(broadcast); }, QStringLiteral("Late refusal"));
    } else {
        result.complete(RegistrationOutcome::refused);
    }
}

void MdnsBroadcastManager::applyBudgetRule(const QString& errorText) {
    // A saturation that still lasts kRefusalBackoff or longer is left as it is. If the back-off
    // were 60 s, 40 s remaining would be armed again and 60 s would not.
    if (!isBudgetRefusal(errorText) || m_saturation->remaining() >= kRefusalBackoff) {
        return;
    }
    m_saturation->markSaturated(kRefusalBackoff);
    logW(QStringLiteral("Broadcast refusal armed NSD saturation state"),
         Json{{"backoffSeconds", kRefusalBackoff.count()}, {"episodes", m_saturation->episodes()}});
}

QCoro::Task<void> MdnsBroadcastManager::handleLateRefusal(std::weak_ptr<DnsSdBroadcast> broadcast) {
    // A refusal of a broadcast already replaced (a re-registration ran in between) says nothing about the
    // one on the air now.
    if (!m_isAnnouncing || broadcast.lock() != m_broadcast) {
        co_return;
    }
    const std::optional<Advert> advert = m_registered;
    m_healthTimer.cancel();
    auto drop = dropBroadcastAfterFailure();
    co_await std::move(drop);
    if (advert) {
        logW(QStringLiteral("Broadcast withdrawn by the responder after confirmation — off the air"),
             Json{{"name", advert->name}});
        scheduleOffAirRetry(*advert, m_saturation->remaining());
    }
}

// --- off-air retry -------------------------------------------------------------------------------

void MdnsBroadcastManager::scheduleOffAirRetry(const Advert& advert, DateTime::Duration minimumDelay) {
    // The new retry replaces the one before. The rung is read before the count goes up: with four
    // rungs kTopRung is 3, and failures in a row use rungs 0, 1, 2, 3 and then 3 again.
    m_retryTimer.cancel();
    constexpr int kTopRung = static_cast<int>(std::size(kOffAirLadder)) - 1;
    DateTime::Duration delay = kOffAirLadder[std::min(m_retryCount, kTopRung)];
    // A minimum longer than the rung wins, plus a margin so that the retry lands after the
    // saturation has ended: a rung of 30 s, a minimum of 100 s and a margin of 5 s give 105 s.
    if (minimumDelay > delay) {
        delay = minimumDelay + kOffAirMargin;
    }
    if (m_retryCount < kTopRung) {
        ++m_retryCount;
    }
    logW(QStringLiteral("Broadcast off the air — retrying in %1s").arg(broadcastSecondsUp(delay)),
         Json{{"name", advert.name}, {"attempt", m_retryCount}});
    // updateUnlocked may replace this advert while the timer runs, so the callback carries none
    // and onOffAirRetryDue reads the member when it fires.
    m_pendingRequest = advert;
    m_retryTimer = m_scheduler->singleShot(broadcastMillisecondsUp(delay), [this]() { onOffAirRetryDue(); });
}

void MdnsBroadcastManager::onOffAirRetryDue() {
    // Clearing the timer makes isActive() false, so an update that runs before the queued start
    // does not count on a retry that has already fired.
    m_retryTimer = Timer();
    if (m_isAnnouncing || !m_pendingRequest) {
        return;
    }
    const Advert request = *m_pendingRequest;
    submit([this, request]() { return startUnlocked(request); }, QStringLiteral("Off-air retry"));
}

void MdnsBroadcastManager::cancelOffAirRetry() {
    // Called on a confirmed start and on a stop. The next failure then begins at rung 0 again, and
    // the waiting advert is forgotten.
    m_retryTimer.cancel();
    m_retryCount = 0;
    m_pendingRequest.reset();
}

// --- health check --------------------------------------------------------------------------------

void MdnsBroadcastManager::armHealthCheck() {
    m_healthTimer =
        m_scheduler->periodic(std::chrono::duration_cast<milliseconds>(m_config.healthCheckInterval), [this]() {
            // The tick only queues a check, which therefore waits behind a start or stop in
            // progress and sees settled state.
            submit(
                [this]() -> QCoro::Task<void> {
                    auto verify = verifyUnlocked();
                    co_await std::move(verify);
                },
                QStringLiteral("Broadcast health check"));
        });
}

QCoro::Task<bool> MdnsBroadcastManager::verifyUnlocked() {
    // The one stale state looked for is a service counted as on the air while no broadcast object
    // is held. The result is true only when a recovery was needed and worked; a healthy broadcast
    // gives false.
    if (!m_registered || !m_isAnnouncing || m_broadcast) {
        co_return false;
    }
    logW(QStringLiteral("[BROADCAST_WATCHDOG] Detected stale broadcast state — re-broadcasting"), Json::object());
    // Cleared so that the value returned below comes from confirmStart in the new start and not
    // from the stale state.
    m_isAnnouncing = false;
    const Advert advert = *m_registered;
    auto restart = startUnlocked(advert);
    co_await std::move(restart);
    co_return m_isAnnouncing;
}

// --- update --------------------------------------------------------------------------------------

QStringList MdnsBroadcastManager::changedKeysAgainstRegistered(const MdnsTxtAttributes& next) const {
    if (!m_registered) {
        return {QStringLiteral("<all>")};
    }
    QStringList keys;
    QSet<QString> seen;
    // A key absent on one side gives nullopt, which differs from any value, the empty one
    // included. `seen` keeps a key that is repeated, or present in both adverts, from being listed
    // twice.
    const auto consider = [&](const MdnsTxtAttributes& attributes) {
        for (const auto& [key, value] : attributes) {
            if (seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            if (broadcastAttributeValue(m_registered->attributes, key) != broadcastAttributeValue(next, key)) {
                keys.append(key);
            }
        }
    };
    // The first pass finds changed and removed keys, the second added ones. Registered ts=1,
    // port=5 against next ts=2, name=x gives name, port, ts.
    consider(m_registered->attributes);
    consider(next);
    keys.sort();
    return keys;
}

QCoro::Task<void> MdnsBroadcastManager::updateUnlocked(Advert next, bool force) {
    const QStringList changedKeys = changedKeysAgainstRegistered(next.attributes);
    // The armed retry keeps its place on the ladder, so frequent updates do not shorten the wait.
    // A forced update goes past this to startUnlocked, where saturation can still hold it back.
    if (!m_isAnnouncing && m_retryTimer.isActive() && !force) {
        m_pendingRequest = next;
        m_requested = next;
        logD(
            QStringLiteral("mDNS announcement update while off the air — the armed retry will publish it"),
            Json{{"name", next.name}, {"retryAttempt", m_retryCount}, {"changedKeys", broadcastKeysJson(changedKeys)}});
        co_return;
    }
    if (m_isAnnouncing) {
        const bool portChanged = m_registered && m_registered->port != next.port;
        // An update always publishes without host addresses, so any registered ones are a change.
        const bool hostAddressesChanged = m_registered && !m_registered->hostAddresses.isEmpty();
        if (!shouldReRegister(changedKeys, force, hostAddressesChanged, portChanged)) {
            logD(QStringLiteral("mDNS announcement unchanged — skipping re-registration"),
                 Json{{"name", next.name}, {"changedKeys", changedKeys.join(u',')}});
            co_return;
        }
        // The same test as shouldReRegister but without `force`, so a forced call whose only
        // changed key is ts counts as an identical advert.
        const bool advertChanged = portChanged || hostAddressesChanged || hasMeaningfulBroadcastChange(changedKeys);
        const DateTime now = m_clock->now();
        if (shouldCoalesceForcedRebind(force, m_lastForcedRebind, advertChanged, now)) {
            logI(QStringLiteral("Forced rebind coalesced — identical advert re-registered %1s ago")
                     .arg(std::chrono::duration_cast<seconds>(now.difference(*m_lastForcedRebind)).count()),
                 Json{{"name", next.name}, {"windowSeconds", kForcedRebindWindow.count()}});
            co_return;
        }
        // Set only when the forced rebind goes ahead. Coalesced calls do not move it, so a steady
        // run of them cannot stretch the window.
        if (force) {
            m_lastForcedRebind = now;
        }
        logI(QStringLiteral("mDNS announcement update — re-registering to change TXT"),
             Json{{"name", next.name},
                  {"changedKeys", changedKeys.isEmpty() ? QStringLiteral("none") : changedKeys.join(u',')},
                  {"portChanged", portChanged},
                  {"cooldownMs", m_config.updateCooldown.count()}});
        // Stop, cooldown and start belong to one queue step, so no other step slips in while
        // nothing is on the air.
        auto stopping = stopUnlocked(QStringLiteral("txt-update"));
        co_await std::move(stopping);
        auto cooldown = m_scheduler->delay(m_config.updateCooldown);
        co_await std::move(cooldown);
    }
    auto starting = startUnlocked(std::move(next));
    co_await std::move(starting);
}

// --- stop ----------------------------------------------------------------------------------------

QCoro::Task<void> MdnsBroadcastManager::stopUnlocked(QString reason) {
    // The timers go first, so that a retry still waiting on its timer does not undo the stop.
    m_healthTimer.cancel();
    cancelOffAirRetry();
    if (!m_isAnnouncing) {
        auto release = releaseOrphanedBroadcast(reason);
        co_await std::move(release);
        co_return;
    }

    const QString name = m_registered ? m_registered->name : QString();
    m_isAnnouncing = false;
    Completer<bool> confirmation;
    // In place before stop() is called, because the stopped event may arrive while that call is
    // still being awaited.
    m_stopConfirmation = confirmation;
    m_registered.reset();

    std::exception_ptr failure;
    try {
        std::shared_ptr<DnsSdBroadcast> broadcast = m_broadcast;
        bool confirmed = true;
        if (broadcast) {
            auto stopping = broadcast->stop();
            co_await std::move(stopping);
            // Without an event stream no stop can be confirmed: waiting would only delay the caller.
            if (broadcast->events()) {
                Timer timeout = m_scheduler->singleShot(kStopConfirmationTimeout, [confirmation]() mutable {
                    if (!confirmation.isCompleted()) {
                        confirmation.complete(false);
                    }
                });
                auto stopped = confirmation.future();
                confirmed = co_await std::move(stopped);
                timeout.cancel();
            }
        }
        if (!confirmed) {
            logW(QStringLiteral("mDNS unregistration not confirmed — re-registering anyway"),
                 Json{{"name", name}, {"reason", reason}});
        }
        logI(QStringLiteral("mDNS service unregistered"), Json{{"name", name}, {"reason", reason}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logE(QStringLiteral("Error stopping broadcast"), Json{{"name", name}, {"reason", reason}}, failure);
    }
    // Reached after a failed stop as well: the manager then ends off the air with no broadcast,
    // and the next start creates a fresh one.
    m_stopConfirmation.reset();
    m_subscription.cancel();
    m_broadcast.reset();
}

QCoro::Task<void> MdnsBroadcastManager::releaseOrphanedBroadcast(const QString& reason) {
    if (!m_broadcast || m_isAnnouncing) {
        co_return;
    }
    std::shared_ptr<DnsSdBroadcast> broadcast = std::move(m_broadcast);
    m_broadcast.reset();
    logI(QStringLiteral("Releasing an unconfirmed broadcast — it still holds a platform request"),
         Json{{"reason", reason}});
    try {
        auto stopping = broadcast->stop();
        co_await std::move(stopping);
    } catch (...) {
        logD(QStringLiteral("Unconfirmed broadcast stop threw — already released natively"),
             Json{{"error", describeException(std::current_exception())}});
    }
    m_subscription.cancel();
}

QCoro::Task<void> MdnsBroadcastManager::restartUnlocked() {
    // Copied before stopUnlocked clears m_registered. The confirmed advert comes first; the
    // requested one stands in when nothing is registered, as after a first start held back by
    // saturation.
    std::optional<Advert> advert = m_registered ? m_registered : m_requested;
    if (advert && m_registered && m_registered->hostAddresses.isEmpty() && m_requested) {
        advert->hostAddresses = m_requested->hostAddresses;
    }
    auto stopping = stopUnlocked(QStringLiteral("saturation-teardown"));
    co_await std::move(stopping);
    if (!advert) {
        co_return;
    }
    auto cooldown = m_scheduler->delay(m_config.updateCooldown);
    co_await std::move(cooldown);
    // While saturation or the quiet window lasts, the start defers to the off-air ladder.
    auto starting = startUnlocked(*advert);
    co_await std::move(starting);
}

// --- pure tests ----------------------------------------------------------------------------------

bool MdnsBroadcastManager::isBudgetRefusal(const QString& errorText) {
    // The text must hold both parts: "broadcastError: error 4" matches, while "broadcastError:
    // error 42" does not, because \b wants the number to end after the 4.
    static const QRegularExpression budgetCode(QStringLiteral("error\\s*:?\\s*4\\b"));
    return errorText.contains(QLatin1String("broadcastError")) && budgetCode.match(errorText).hasMatch();
}

bool MdnsBroadcastManager::isPolicyDeniedRefusal(const QString& errorText) {
    static const QRegularExpression policyDenied(QStringLiteral("-65570|PolicyDenied"),
                                                 QRegularExpression::CaseInsensitiveOption);
    return errorText.contains(QLatin1String("broadcastError")) && policyDenied.match(errorText).hasMatch();
}

bool MdnsBroadcastManager::shouldReRegister(const QStringList& changedKeys, bool force, bool hostAddressesChanged,
                                            bool portChanged) {
    return force || portChanged || hostAddressesChanged || hasMeaningfulBroadcastChange(changedKeys);
}

bool MdnsBroadcastManager::shouldCoalesceForcedRebind(bool force, const std::optional<DateTime>& lastForcedRebind,
                                                      bool advertChanged, const DateTime& now) {
    // The first forced rebind has no earlier time to compare with and goes through. The end of the
    // window is outside it: were it 30 s, an identical rebind after 29 s would be coalesced and
    // one after exactly 30 s would not.
    return force && !advertChanged && lastForcedRebind.has_value() &&
           now.difference(*lastForcedRebind) < kForcedRebindWindow;
}

} // namespace tovrin
