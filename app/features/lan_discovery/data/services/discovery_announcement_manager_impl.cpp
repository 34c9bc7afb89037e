/*
 * Keeps the announced info in one shared State and sends it to the mDNS service along two paths.
 * Announce and network re-announce call the service directly and let errors through. Updates go
 * into a single pending slot that a delayed drain empties, and everyone who waits on that slot
 * gets the same outcome. The refresh methods derive a new info from the current one and go through
 * the update path, so they build on each other even before anything is published. Both paths
 * reconcile the pins with the store just before sending.
 */
#include "features/lan_discovery/data/services/discovery_announcement_manager_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "features/lan_discovery/domain/entities/announcement_json.h"

#include <utility>

namespace tovrin {

namespace {

// What log lines say about an info: enough to follow a publish without the whole TXT record.
Json announcementSummary(const LocalDeviceInfo& info) {
    // The invite code appears only as present or absent, and the changelog counts only as their
    // number.
    return Json{{"deviceId", info.deviceId()},
                {"port", info.wsPort()},
                {"totalProjects", info.availableProjectIds().size()},
                {"projectIds", stringListJson(info.availableProjectIds())},
                {"hasInviteCode", info.activeInviteCode().has_value()},
                {"pinnedDeviceId", jsonOrNull(info.pinnedDeviceId())},
                {"changelogCounts", info.changelogCounts() ? Json(info.changelogCounts()->size()) : Json(nullptr)},
                {"lastChangeAt", jsonOrNull(info.lastChangeAt())}};
}

// Announces the pin, or clears the announced one when there is none.
LocalDeviceInfo withAnnouncedPin(const LocalDeviceInfo& info, const std::optional<QString>& pin,
                                 LocalDeviceInfo::Changes changes = {}) {
    // An unset field in Changes means "leave as it is", so an absent pin needs the clear flag as
    // well. Pin "x" gives {x, clear = false}; no pin gives {unset, clear = true}. Other changes
    // passed in are kept, so one copy carries them all.
    changes.pinnedDeviceId = pin;
    changes.clearPinnedDeviceId = !pin.has_value();
    return info.copyWith(std::move(changes));
}

// None and empty are the same set of pins.
bool samePins(const std::optional<ProjectPins>& announced, const ProjectPins& stored) {
    // Without this, an info with no project pins would differ from an empty store result and be
    // copied for nothing at each reconcile.
    const ProjectPins empty;
    return announced.value_or(empty) == stored;
}

} // namespace

// Must be owned by a shared_ptr: scheduleDrain uses weak_from_this, which would give an empty
// pointer otherwise and the drain would never run. pendingInfo and pendingCompleter belong
// together: an update fills both and a drain takes both before it publishes.
struct DiscoveryAnnouncementManagerImpl::State : std::enable_shared_from_this<State> {
    std::shared_ptr<MdnsService> mdnsService;
    std::shared_ptr<LocalDeviceInfoProvider> deviceInfoProvider;
    std::shared_ptr<PinnedDeviceStorage> pinnedDeviceStorage;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<CategorizedLogger> log = AppLogger::discovery();

    // The newest info wanted, set before it is sent; refreshes start from it. It can be ahead of
    // lastPublished.
    std::optional<LocalDeviceInfo> currentInfo;
    std::optional<LocalDeviceInfo> pendingInfo;
    // Set only after the service call finished without an error, so an info that failed to go out
    // is not mistaken for a published one.
    std::optional<LocalDeviceInfo> lastPublished;
    // Shared by all updates that fold into the pending info; the drain takes it out, so an update
    // during a publish gets a new one.
    std::optional<Completer<void>> pendingCompleter;
    // True from the scheduling of the timer until the drain has ended, not just until the timer
    // fires.
    bool drainScheduled = false;
    Timer drainTimer;

    // The info with the pins the store holds: the global pin, and the per-project pins of the
    // projects it announces. The info itself when both already agree.
    LocalDeviceInfo reconcilePins(const LocalDeviceInfo& info) const {
        const std::optional<QString> storedPin = pinnedDeviceStorage->getPinnedDeviceId();
        ProjectPins keptPins;
        // Pins of projects that are not announced are dropped. With projects A and B announced and
        // the store holding A→x and C→y, keptPins is {A→x}.
        for (const auto& [projectId, deviceId] : pinnedDeviceStorage->getAllPinnedDevicesByProject()) {
            if (info.availableProjectIds().contains(projectId)) {
                keptPins.insert(projectId, deviceId);
            }
        }
        const bool sameGlobalPin = info.pinnedDeviceId() == storedPin;
        const bool sameProjectPins = samePins(info.pinnedDevicesByProject(), keptPins);
        if (sameGlobalPin && sameProjectPins) {
            return info;
        }
        LocalDeviceInfo::Changes changes;
        if (!sameProjectPins) {
            // An empty map is assigned too, which is how project pins that left the store also
            // leave the announcement.
            changes.pinnedDevicesByProject = keptPins;
        }
        // The global pin already agrees here, so only the project pins are replaced and nothing is
        // logged.
        if (sameGlobalPin) {
            return info.copyWith(std::move(changes));
        }
        log->d(QStringLiteral("mDNS announcement pinned_device_id reconciled from storage"),
               Json{{"announcedPinned", jsonOrNull(info.pinnedDeviceId())}, {"storagePinned", jsonOrNull(storedPin)}});
        return withAnnouncedPin(info, storedPin, std::move(changes));
    }

    void scheduleDrain() {
        if (drainScheduled) {
            // The drain that is scheduled or running picks the pending info up.
            return;
        }
        drainScheduled = true;
        // The callback holds only a weak pointer: the State owns the timer, and a strong one would
        // make the two keep each other alive. Once it fires, the drain gets its own strong
        // reference for as long as it runs.
        drainTimer = scheduler->singleShot(kDrainDelay, [weak = weak_from_this()] {
            if (const std::shared_ptr<State> self = weak.lock()) {
                detach(drain(self), QStringLiteral("announcement drain"));
            }
        });
    }

    // Announce and network re-announce: outside the folding queue, their failure goes to the caller.
    static QCoro::Task<void> advertise(std::shared_ptr<State> self, LocalDeviceInfo info,
                                       QCoro::Task<void> (MdnsService::*call)(const LocalDeviceInfo&)) {
        // The parameters are taken by value because they live in the coroutine's frame; references
        // to the caller's objects could dangle after the co_await.
        const LocalDeviceInfo reconciled = self->reconcilePins(info);
        // Set before the call, so refreshes during the publish build on this info, and it stays
        // current even if the call throws. lastPublished then keeps its old value, and a later
        // update with the same info is sent instead of skipped.
        self->currentInfo = reconciled;
        auto advertising = (self->mdnsService.get()->*call)(reconciled);
        co_await std::move(advertising);
        self->lastPublished = reconciled;
    }

    static QCoro::Task<void> drain(std::shared_ptr<State> self) {
        // Loops because an update during a publish only fills the slot, as drainScheduled is still
        // true. Such an update goes out right after the running one, without another 80 ms.
        while (self->pendingInfo) {
            // Info and completer are taken out before the co_await. Left in place, a newer update
            // would join the completer of the publish already under way and be told of an outcome
            // that is not its own.
            const LocalDeviceInfo info = *std::exchange(self->pendingInfo, std::nullopt);
            Completer<void> completer = self->pendingCompleter.value_or(Completer<void>());
            self->pendingCompleter.reset();
            std::exception_ptr failure;
            try {
                const LocalDeviceInfo reconciled = self->reconcilePins(info);
                // Compared after reconciling, so a pin changed in the store alone is enough to
                // publish again. A skipped update still completes its waiters as a success.
                if (self->lastPublished == reconciled) {
                    self->log->d(QStringLiteral("Skipping announcement update because info is unchanged"),
                                 Json{{"info", announcementSummary(reconciled)}});
                } else {
                    auto publishing = self->mdnsService->updateAnnouncement(reconciled);
                    co_await std::move(publishing);
                    self->lastPublished = reconciled;
                    // A newer info handed in during the publish stays current: it is what goes out next,
                    // and refreshes must build on it rather than on the one just sent.
                    if (!self->pendingInfo) {
                        self->currentInfo = reconciled;
                    }
                }
                self->log->d(QStringLiteral("Pending announcement update drained successfully"),
                             Json{{"info", announcementSummary(reconciled)},
                                  {"hasPendingUpdate", self->pendingInfo.has_value()}});
            } catch (...) {
                // Kept for the completer below instead of thrown: the loop has to go on to the
                // next pending info, and the waiters have to hear of the failure.
                failure = std::current_exception();
                self->log->e(QStringLiteral("Failed to update announcement"), Json(),
                             LogError(failure, currentStackTrace()));
            }
            try {
                if (failure) {
                    completer.completeError(failure);
                } else {
                    completer.complete();
                }
            } catch (...) {
                // The waiters cannot be told; end this drain and leave what is pending to a new one.
                self->log->e(QStringLiteral("Failed to complete pending announcement update"), Json(),
                             LogError(std::current_exception(), currentStackTrace()));
                // Cleared first, because scheduleDrain returns at once while the flag is set and
                // the pending info would stay where it is.
                self->drainScheduled = false;
                if (self->pendingInfo) {
                    self->scheduleDrain();
                }
                co_return;
            }
        }
        // No suspension lies between the last check of pendingInfo and this line, so an update
        // cannot slip in between and be left without a drain.
        self->drainScheduled = false;
    }
};

DiscoveryAnnouncementManagerImpl::DiscoveryAnnouncementManagerImpl(
    std::shared_ptr<LocalDeviceInfoProvider> deviceInfoProvider, std::shared_ptr<MdnsService> mdnsService,
    std::shared_ptr<PinnedDeviceStorage> pinnedDeviceStorage, std::shared_ptr<Scheduler> scheduler)
    : m_state(std::make_shared<State>()) {
    // The dependencies are filled in before any method can run; State itself does not check them
    // for null.
    m_state->mdnsService = std::move(mdnsService);
    m_state->deviceInfoProvider = std::move(deviceInfoProvider);
    m_state->pinnedDeviceStorage = std::move(pinnedDeviceStorage);
    m_state->scheduler = std::move(scheduler);
}

DiscoveryAnnouncementManagerImpl::~DiscoveryAnnouncementManagerImpl() = default;

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::announcePresence(LocalDeviceInfo info) {
    return State::advertise(m_state, std::move(info), &MdnsService::announcePresence);
}

QCoro::Task<FailureOr<Unit>> DiscoveryAnnouncementManagerImpl::updateAnnouncement(LocalDeviceInfo info) {
    const std::shared_ptr<State> state = m_state;
    // Set at once, not after the publish. A pin refresh and an invite code refresh within 80 ms
    // thus stack: the second starts from the first one's info, and the single publish carries
    // both.
    state->currentInfo = info;
    if (state->pendingInfo && *state->pendingInfo != info) {
        state->log->d(QStringLiteral("Coalescing pending announcement update"),
                      Json{{"previousPendingInfo", announcementSummary(*state->pendingInfo)},
                           {"newPendingInfo", announcementSummary(info)}});
    }
    // The newest info replaces the waiting one whole, with no merging of fields. With A handed in
    // at 0 ms and B at 50 ms, the timer started by A fires at 80 ms, B is published once, and both
    // callers get that result.
    state->pendingInfo = std::move(info);
    if (!state->pendingCompleter) {
        state->pendingCompleter.emplace();
    }
    // The future has to be taken before waiting, since the drain removes the completer from the
    // State.
    auto outcome = state->pendingCompleter->future();
    state->scheduleDrain();
    try {
        co_await std::move(outcome);
    } catch (...) {
        // A publish error reaches the caller as a Left, not as an exception; publishRefresh relies
        // on this.
        co_return Left(
            Failure(QStringLiteral("Failed to update announcement: ") + describeException(std::current_exception())));
    }
    co_return Right(Unit{});
}

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::reannounceForNetworkChange(LocalDeviceInfo info) {
    return State::advertise(m_state, std::move(info), &MdnsService::reannounceOnNetworkChange);
}

QCoro::Task<void>
DiscoveryAnnouncementManagerImpl::refreshAnnouncement(std::function<LocalDeviceInfo(const LocalDeviceInfo&)> transform,
                                                      bool isActive, Json data, QString message,
                                                      std::function<void()> before) {
    const std::shared_ptr<State> state = m_state;
    if (!isActive || !state->currentInfo) {
        state->log->d(QStringLiteral("Skipping announcement refresh - not active"));
        co_return;
    }
    // Runs only after the checks above, so a skipped refresh leaves the device info provider
    // unchanged too. It is not undone if the publish then fails.
    before();
    LocalDeviceInfo next = transform(*state->currentInfo);
    state->log->i(message, data);
    auto publishing = publishRefresh(std::move(next), std::move(message));
    co_await std::move(publishing);
}

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::publishRefresh(LocalDeviceInfo next, QString what) {
    const std::shared_ptr<State> state = m_state;
    auto publishing = updateAnnouncement(std::move(next));
    const FailureOr<Unit> outcome = co_await std::move(publishing);
    if (outcome.isLeft()) {
        // The drain logged the cause. The last published info is unchanged, so the next republish
        // (discovery's heartbeat at the latest) sends this info again.
        state->log->w(QStringLiteral("Announcement refresh not published"), Json{{"refresh", what}},
                      LogError(outcome.left().errorMessage()));
    }
}

QCoro::Task<void>
DiscoveryAnnouncementManagerImpl::refreshAnnouncementWithPinnedDeviceId(std::optional<QString> requestedPin,
                                                                        bool isActive) {
    // The store decides what is announced; the requested pin is only reported.
    const std::optional<QString> storedPin = m_state->pinnedDeviceStorage->getPinnedDeviceId();
    const std::shared_ptr<State> state = m_state;
    auto refreshing = refreshAnnouncement(
        [storedPin](const LocalDeviceInfo& current) { return withAnnouncedPin(current, storedPin); }, isActive,
        Json{{"pinnedDeviceId", jsonOrNull(storedPin)}, {"requestedPin", jsonOrNull(requestedPin)}},
        QStringLiteral("Refreshing announcement with pinned device"),
        [state, storedPin] { state->deviceInfoProvider->setPinnedDeviceId(storedPin); });
    co_await std::move(refreshing);
}

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::refreshAnnouncementWithInviteCode(std::optional<QString> code,
                                                                                      bool isActive) {
    const std::shared_ptr<State> state = m_state;
    // The code itself stays out of the log: whoever reads it could join the project.
    auto refreshing = refreshAnnouncement(
        [code](const LocalDeviceInfo& current) {
            // A missing code has to be cleared explicitly, as with the pin: an unset
            // activeInviteCode alone would leave the old code announced.
            return current.copyWith({.activeInviteCode = code, .clearInviteCode = !code.has_value()});
        },
        isActive, Json{{"hasInviteCode", code.has_value()}}, QStringLiteral("Refreshing announcement with invite code"),
        [state, code] { state->deviceInfoProvider->setActiveInviteCode(code); });
    co_await std::move(refreshing);
}

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::removeProjectFromAnnouncement(QString projectId, bool isActive) {
    const std::shared_ptr<State> state = m_state;
    if (!state->currentInfo || !isActive) {
        state->log->d(QStringLiteral("[MDNS_HYGIENE] Skipping project removal - discovery not active"),
                      Json{{"projectId", projectId}});
        co_return;
    }
    // A reference into the State: publishRefresh replaces currentInfo, so it must not be used
    // after that call. The new info is therefore complete before then.
    const LocalDeviceInfo& current = *state->currentInfo;
    const bool announced = current.availableProjectIds().contains(projectId);
    const bool counted = current.changelogCounts() && current.changelogCounts()->contains(projectId);
    // A project can be in the counts without being in the project list, so both are looked at. If
    // it is in neither, nothing is published.
    if (!announced && !counted) {
        co_return;
    }
    LocalDeviceInfo::Changes changes;
    QStringList remaining = current.availableProjectIds();
    remaining.removeAll(projectId);
    changes.availableProjectIds = remaining;
    // Absent counts stay absent. With projects [A, B] and counts {A: 3, B: 5}, removing A leaves
    // [B] and {B: 5}.
    if (current.changelogCounts()) {
        ProjectCounts counts = *current.changelogCounts();
        counts.remove(projectId);
        changes.changelogCounts = std::move(counts);
    }
    LocalDeviceInfo next = current.copyWith(std::move(changes));
    state->log->i(QStringLiteral("[MDNS_HYGIENE] Removing project from mDNS announcement"),
                  Json{{"projectId", projectId},
                       {"totalProjects", next.availableProjectIds().size()},
                       {"changelogCounts", projectMapJson(next.changelogCounts())}});
    auto publishing =
        publishRefresh(std::move(next), QStringLiteral("[MDNS_HYGIENE] Removing project from mDNS announcement"));
    co_await std::move(publishing);
}

QCoro::Task<void> DiscoveryAnnouncementManagerImpl::applyShareCompletionBatch(QString projectId, bool isActive,
                                                                              std::optional<QString> requestedPin) {
    const std::shared_ptr<State> state = m_state;
    if (!state->currentInfo || !isActive) {
        state->log->d(QStringLiteral("[SHARE_BATCH] Skipping batch — discovery not active"));
        co_return;
    }
    // As in the pin refresh, the stored pin is announced and the requested one is only logged.
    const std::optional<QString> storedPin = state->pinnedDeviceStorage->getPinnedDeviceId();
    state->deviceInfoProvider->setPinnedDeviceId(storedPin);
    QStringList projectIds = state->currentInfo->availableProjectIds();
    // Sharing a project that is already announced must not list it twice.
    if (!projectIds.contains(projectId)) {
        projectIds.append(projectId);
    }
    // Pin and project list change in one copy, so both go out in a single publish and peers do not
    // see one without the other.
    LocalDeviceInfo next = withAnnouncedPin(*state->currentInfo, storedPin, {.availableProjectIds = projectIds});
    state->log->i(QStringLiteral("[SHARE_BATCH] Applying combined share-completion announcement update"),
                  Json{{"pinnedDeviceId", jsonOrNull(storedPin)},
                       {"requestedPin", jsonOrNull(requestedPin)},
                       {"projectId", projectId},
                       {"totalProjects", projectIds.size()}});
    auto publishing = publishRefresh(
        std::move(next), QStringLiteral("[SHARE_BATCH] Applying combined share-completion announcement update"));
    co_await std::move(publishing);
}

std::optional<LocalDeviceInfo> DiscoveryAnnouncementManagerImpl::currentInfo() const {
    return m_state->currentInfo;
}

void DiscoveryAnnouncementManagerImpl::clearCurrentInfo() {
    // Until an info is set again, the refreshes, the project removal and the share batch return
    // early. Pending and last published info are left as they are.
    m_state->currentInfo.reset();
}

} // namespace tovrin
