/*
 * Supplies the recording and scripted neighbours that the lifecycle tests put around the real
 * manager and listeners. Tests steer them through public fields such as failure flags, a gate and
 * stream controllers, and read back what happened from counters, stored functions or the journal.
 * Fakes built with the same journal write into one list, so the order of calls across services can
 * be compared. Calls that can be told to fail write their entry first, which means that a journal
 * entry proves an attempt and not a success.
 */
#pragma once

#include "core/error/exceptions.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/util/completer.h"
#include "core/util/stream.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"
#include "support/fake_app_lifecycle_events.h"
#include "support/stub_discovery_repository.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin::test {

// Every call lands in one shared journal, so tests can check the order across services.
using CallJournal = std::shared_ptr<QStringList>;

// Discovery operations do no work beyond the journal entry and, where a flag asks for it, a
// failure. None of them changes started, the announcement id or the peer list; those move when a
// test assigns them.
class RecordingDiscoveryRepository final : public StubDiscoveryRepository {
public:
    explicit RecordingDiscoveryRepository(CallJournal journal) : m_journal(std::move(journal)) {}

    bool isDiscoveryStarted() const override { return started; }
    // The entry is appended before the flag is looked at, so a refused pause is still visible in
    // the journal. The exception travels in the returned task and surfaces where that is awaited.
    QCoro::Task<void> pauseDiscoveryRefresh() override {
        m_journal->append(QStringLiteral("pauseDiscoveryRefresh"));
        if (failPause) {
            throw std::runtime_error("pause refused");
        }
        co_return;
    }
    QCoro::Task<void> resumeDiscoveryRefresh() override {
        m_journal->append(QStringLiteral("resumeDiscoveryRefresh"));
        if (failResume) {
            throw std::runtime_error("resume refused");
        }
        co_return;
    }
    // The reason becomes part of the entry, so a test has to match the whole text: a reason of
    // "resume" is recorded as "ensureServerListening(resume)".
    QCoro::Task<void> ensureServerListening(QString reason) override {
        m_journal->append(QStringLiteral("ensureServerListening(%1)").arg(reason));
        if (failEnsureServer) {
            throw std::runtime_error("bind failed");
        }
        co_return;
    }
    QCoro::Task<void> handleNetworkChanged() override {
        m_journal->append(QStringLiteral("handleNetworkChanged"));
        co_return;
    }
    QCoro::Task<void> forceRediscovery() override {
        m_journal->append(QStringLiteral("forceRediscovery"));
        co_return;
    }
    // Reads the field at each call, which lets a test change the id while a service is running.
    std::optional<QString> localAnnouncementId() const override { return announcementId; }
    QList<Peer> currentPeers() const override { return peerList; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) override {
        m_journal->append(QStringLiteral("removeProjectFromAnnouncement(%1)").arg(projectId));
        co_return;
    }
    QCoro::Task<void> republishNow() override {
        m_journal->append(QStringLiteral("republishNow"));
        co_return;
    }

    // Discovery counts as started by default; a test for the opposite case sets this to false.
    bool started = true;
    bool failPause = false;
    bool failResume = false;
    bool failEnsureServer = false;
    std::optional<QString> announcementId;
    QList<Peer> peerList;

private:
    CallJournal m_journal;
};

// Offers the search state in two ways, as a value to read now and as a stream of changes.
// Assigning searching directly sets up a starting state without announcing it.
class FakeDiscoveryActivity final : public DiscoveryActivity {
public:
    bool isSearching() const override { return searching; }
    Stream<bool> searchingChanges() const override { return controller.stream(); }

    // Sets the state and announces it, as the state holder does.
    void emitSearching(bool value) {
        // Set before the change is announced, so a subscriber that reads isSearching on delivery
        // finds the latest state. After true, false, true in one turn that is already true for all
        // three deliveries.
        searching = value;
        controller.add(value);
    }

    bool searching = false;
    StreamController<bool> controller;
};

// Unlike the coroutine fakes, start and stop are plain functions, so a scripted failure is thrown
// straight at the caller.
class RecordingSyncRequestHandler final : public SyncRequestHandler {
public:
    explicit RecordingSyncRequestHandler(CallJournal journal) : m_journal(std::move(journal)) {}

    bool isListening() const override { return listening; }
    void start() override {
        // Written before the failure check, so counting these entries gives attempts: one failure
        // followed by a success leaves two.
        m_journal->append(QStringLiteral("syncRequestHandler.start"));
        // Counts down with each failure. With failStarts at 1 the first start throws and leaves 0,
        // and the second one sets listening.
        if (failStarts > 0) {
            --failStarts;
            throw StateError(QStringLiteral("port in use"));
        }
        listening = true;
    }
    void stop() override {
        m_journal->append(QStringLiteral("syncRequestHandler.stop"));
        listening = false;
    }
    Stream<std::optional<QString>> onIncomingSyncStarted() const override { return started.stream(); }
    Stream<SyncIncomingApplied> onIncomingDataApplied() const override { return applied.stream(); }

    bool listening = false;
    // This many starts fail before one succeeds.
    int failStarts = 0;
    // Public so that a test can announce incoming sync events itself; start and stop send nothing
    // on these streams.
    StreamController<std::optional<QString>> started;
    StreamController<SyncIncomingApplied> applied;

private:
    CallJournal m_journal;
};

// Journals the calls by name. The flag behind activeTask is separate: starting or stopping a task
// does not change it, so a test sets it by hand.
class RecordingForegroundTaskManager final : public ForegroundTaskManager {
public:
    explicit RecordingForegroundTaskManager(CallJournal journal) : m_journal(std::move(journal)) {}

    void initialize() override { m_journal->append(QStringLiteral("initialize")); }
    bool activeTask() const override { return active; }
    // The task type is not recorded, so the journal cannot tell two kinds of task apart.
    QCoro::Task<void> startTask(ForegroundTaskType) override { return record(QStringLiteral("startTask")); }
    QCoro::Task<void> stopTask() override { return record(QStringLiteral("stopTask")); }
    QCoro::Task<void> startBackgroundMode() override { return record(QStringLiteral("startBackgroundMode")); }
    QCoro::Task<void> stopBackgroundMode() override {
        // Journaled before the wait, so a test can see that the stop has begun while the gate
        // still holds it.
        m_journal->append(QStringLiteral("stopBackgroundMode"));
        // Holds the caller until released, when a test wants to act mid-transition.
        Completer<void> gate = stopGate;
        // Waits on the local copy, which lives in the coroutine frame. Assigning another completer
        // to stopGate meanwhile affects later calls and not this wait.
        co_await gate.future();
    }
    QCoro::Task<void> startPairedKeepAlive() override { return record(QStringLiteral("startPairedKeepAlive")); }
    QCoro::Task<void> stopPairedKeepAlive() override { return record(QStringLiteral("stopPairedKeepAlive")); }

    bool active = false;
    // Completed from the beginning, so stopping passes straight through by default. A test that
    // wants to hold the transition assigns a fresh completer before the call and completes it
    // later.
    Completer<void> stopGate = [] {
        Completer<void> open;
        open.complete();
        return open;
    }();

private:
    // Takes the name by value because a coroutine keeps its parameters in its frame, where a
    // reference could outlive the text it refers to.
    QCoro::Task<void> record(QString name) {
        m_journal->append(name);
        co_return;
    }

    CallJournal m_journal;
};

// Only the transfer flag matters to the lifecycle; the sharing operations answer as if nothing is shared.
class FakeInitialSyncRepository final : public InitialSyncRepository {
public:
    // Follows the field below, which a test switches to act out a running transfer.
    bool isTransferActive() const override { return transferActive; }
    bool transferActive = false;

    Stream<InitialSyncEvent> listenForJoiner(const QrPayload&) override { return {}; }
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString, QString, QString, QString) override {
        co_return FailureOr<QrPayload>::left(Failure(QStringLiteral("not shared")));
    }
    // Stopping and cancelling succeed, as there is nothing to end, while the calls that would need
    // a shared project answer with a failure.
    QCoro::Task<FailureOr<Unit>> stopSharing() override { co_return FailureOr<Unit>::right(Unit{}); }
    Stream<InitialSyncEvent> backgroundSyncNotifications() const override { return {}; }
    FailureOr<QrPayload> parseQrCode(const QString&) override {
        return FailureOr<QrPayload>::left(Failure(QStringLiteral("not shared")));
    }
    Stream<InitialSyncEvent> connectAndJoin(const QrPayload&, QString, QString, QString) override { return {}; }
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() override {
        co_return FailureOr<Unit>::left(Failure(QStringLiteral("not shared")));
    }
    QCoro::Task<FailureOr<Unit>> cancelJoin() override { co_return FailureOr<Unit>::right(Unit{}); }
};

// Keeps the functions it is given and runs no timer, so a test calls them itself at the moment it
// wants to check.
class RecordingPinStateProbeService final : public PinStateProbeService {
public:
    void startPeriodic(LocalDeviceIdFn id, PeersFn peerList, ShouldProbeFn should) override {
        // Counts each call, also repeated ones; a second call replaces the functions stored by the
        // first.
        ++starts;
        localDeviceId = std::move(id);
        peers = std::move(peerList);
        shouldProbe = std::move(should);
    }
    QCoro::Task<void> probePeers(QList<Peer>, std::optional<QString>) override { co_return; }

    int starts = 0;
    // Set by startPeriodic, so a test should check starts before it calls any of the three
    // functions.
    LocalDeviceIdFn localDeviceId;
    PeersFn peers;
    ShouldProbeFn shouldProbe;
};

} // namespace tovrin::test
