#pragma once

#include "core/util/date_time.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class JoinSyncStreamHandler;
class TaggedLogger;
class WallClock;

// Turns each event of a running join into the joining device's state: the stale and duplicate rules, the
// error codes of network failures, the rejection text with its clock hint and the pace of progress states.
// Owned by its stream handler, whose working data it reads and writes.
class JoinEventRouter {
public:
    using Emit = std::function<void(JoinProjectState)>;
    using ReadState = std::function<JoinProjectState()>;

    // Progress states are shown at most this often, except the finished one.
    static constexpr std::chrono::milliseconds kProgressInterval{100};
    // An offer's lifetime; a larger gap between the clocks earns a hint in an "expired" rejection.
    static constexpr std::chrono::seconds kClockSkewTolerance{900};

    JoinEventRouter(JoinSyncStreamHandler& handler, Emit emit, ReadState readState,
                    std::shared_ptr<const WallClock> wallClock, std::shared_ptr<TaggedLogger> log);

    void route(const InitialSyncEvent& event);

    // Set at each scan: this device's time minus the offer's creation. Kept across joins.
    void setQrClockSkew(std::optional<DateTime::Duration> skew) { m_qrClockSkew = skew; }
    const std::optional<DateTime::Duration>& qrClockSkew() const { return m_qrClockSkew; }

    // "ConnectionRetryingEvent", …
    static QString eventName(const InitialSyncEvent& event);
    // The code of a transfer error from the operating-system error number in its text.
    static JoinProjectErrorCode mapErrorToCode(const std::optional<QString>& error);
    // 60 and 110 time-outs; 64, 65, 101 and 113 unreachable; 111 refused; anything else unknown.
    static JoinProjectErrorCode codeForOsError(std::optional<qint64> osError);
    // The first "errno = N" in the text.
    static std::optional<qint64> osErrorNumber(const QString& text);
    // What a rejection shows: the owner's message, or for an expired code "qrCodeHasExpired" and maybe a
    // line with the clock hint.
    static std::optional<QString> messageForRejection(const std::optional<DateTime::Duration>& skew,
                                                      const std::optional<QString>& message, const QString& reason);
    // Whole hours of a skew beyond the tolerance (minutes truncated, then rounded half away from zero).
    static std::optional<qint64> clockSkewHintHours(const std::optional<DateTime::Duration>& skew);
    static QString titleKeyForRejection(const QString& reason);

private:
    void onRetrying(const ConnectionRetryingEvent& event);
    void onEstablished();
    void onConnectTimeout();
    void onAccepted(const JoinAcceptedEvent& event);
    void onRejected(const JoinRejectedEvent& event);
    void onProgress(const ChunkProgressEvent& event);
    void onPaused();
    void onResumed();
    void onReconnecting(const ReconnectingEvent& event);
    void onOwnerDisconnected(const OwnerDisconnectedEvent& event);
    void onSyncError(const SyncErrorEvent& event);
    void onSyncComplete(const SyncCompleteEvent& event);

    JoinSyncStreamHandler& m_handler;
    Emit m_emit;
    ReadState m_readState;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
    std::optional<DateTime> m_lastProgressEmittedAt;
    std::optional<DateTime::Duration> m_qrClockSkew;
};

} // namespace tovrin
