/*
 * Passes sync progress on as `SyncInProgress` after checking it against the last accepted progress
 * and the highest session number seen. The session check comes first, then the zero-reset and
 * phase checks, and the first failing one drops the progress with a debug log. `close` clears both
 * memories, so the next progress starts afresh.
 */
#include "features/changelog_sync/presentation/state/sync_progress_manager_impl.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"

namespace tovrin {

namespace {

// "transferring" of "SyncPhase.transferring".
QString syncProgressPhaseName(SyncPhase phase) {
    const QString full = syncPhaseToString(phase);
    // Without a dot `indexOf` gives -1, so the cut starts at 0 and the full text is returned.
    return full.mid(full.indexOf(QLatin1Char('.')) + 1);
}

} // namespace

SyncProgressManagerImpl::SyncProgressManagerImpl(Publish publish, std::shared_ptr<SyncWatchdogService> watchdog,
                                                 std::shared_ptr<CategorizedLogger> log)
    : m_publish(std::move(publish)), m_watchdog(std::move(watchdog)), m_log(std::move(log)) {}

void SyncProgressManagerImpl::emitInProgress(const SyncProgress& progress) {
    if (!passes(progress)) {
        return;
    }
    // Stored before publishing, so a progress that arrives from within the callback is already
    // compared with this one.
    m_last = progress;
    m_publish(SyncInProgress{progress});
}

bool SyncProgressManagerImpl::passes(const SyncProgress& progress) {
    if (progress.sessionId) {
        // With session 5 active, 4 is dropped, 5 goes on to the next checks and 6 becomes the
        // active number. The number stays raised even if a later check drops the progress.
        if (m_activeSessionId && *progress.sessionId < *m_activeSessionId) {
            m_log->d(QStringLiteral("Dropping progress from older session (F6 filter)"),
                     Json{{"nextSessionId", *progress.sessionId}, {"activeSessionId", *m_activeSessionId}});
            return false;
        }
        if (!m_activeSessionId || *progress.sessionId > *m_activeSessionId) {
            m_activeSessionId = progress.sessionId;
        }
    } else if (m_last && progress.startedAt.isBefore(m_last->startedAt)) {
        // Progress without a session number is judged by its start time; an equal start passes.
        m_log->d(QStringLiteral("Dropping progress from older session (F6 filter, startedAt)"),
                 Json{{"nextStartedAt", progress.startedAt.toIso8601String()},
                      {"prevStartedAt", m_last->startedAt.toIso8601String()}});
        return false;
    }
    if (!m_last) {
        return true;
    }
    // After a total of 120, (0, 0) in a transfer phase is dropped; after a total of 0 it passes.
    if (progress.total == 0 && progress.applied == 0 && m_last->total > 0 &&
        (progress.phase == SyncPhase::transferring || progress.phase == SyncPhase::fileTransferring)) {
        m_log->d(QStringLiteral("Dropping (0,0) zero-reset progress mid-transfer (F4 filter)"),
                 Json{{"phase", syncProgressPhaseName(progress.phase)}});
        return false;
    }
    // Compares the numeric order of `SyncPhase`, so reordering that enum changes what is dropped.
    // An equal phase passes.
    if (progress.phase != SyncPhase::connecting && progress.phase != SyncPhase::fileTransferring &&
        static_cast<int>(progress.phase) < static_cast<int>(m_last->phase)) {
        m_log->d(QStringLiteral("Dropping backward phase transition (F5 filter)"),
                 Json{{"from", syncProgressPhaseName(m_last->phase)}, {"to", syncProgressPhaseName(progress.phase)}});
        return false;
    }
    return true;
}

QCoro::Task<void> SyncProgressManagerImpl::close() {
    if (m_watchdog) {
        m_watchdog->cancelTrailingProgressEmit();
    }
    m_last.reset();
    m_activeSessionId.reset();
    co_return;
}

} // namespace tovrin
