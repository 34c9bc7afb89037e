#pragma once

#include "core/util/subscription.h"
#include "features/synced_devices/domain/entities/synced_devices_notification.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

struct PairRequestEvent;
struct PairRevokedEvent;
class TaggedLogger;
class WallClock;

// Answers the pair requests other devices send to this device, whatever screen is open: declines by
// itself while its dialog is open or any sync holds its lock, otherwise asks the user; on acceptance
// pins the requester, provisions the pair key and sends the answer carrying it, in that order. Also
// unpins on a peer's revocation and shows the paired-devices feature's pairing notices as toasts.
// Every service is looked up in the registry when used; one that is not registered skips its step.
// Nothing escapes: a failure anywhere in the flow declines the request.
class PairRequestAppListener final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kRevocationDedupWindowMs = 500;

    // How the listener reaches the window; replaced in tests.
    struct Presentation {
        // The navigator the dialogs and toasts go over, or null while there is none.
        std::function<QWidget*()> navigator;
        std::function<QCoro::Task<std::optional<bool>>(QWidget* context, bool hasCurrentPairing,
                                                       std::optional<QString> projectName, QString deviceName)>
            showDialog;
        std::function<void(QWidget* overlay, const QString& title, const QString& message)> showWarningToast;
        std::shared_ptr<const WallClock> clock;
    };

    // Over the registry's router, the pair-request dialog and the application's toasts.
    explicit PairRequestAppListener(QObject* parent = nullptr);
    PairRequestAppListener(Presentation presentation, QObject* parent = nullptr);
    ~PairRequestAppListener() override;

    bool isDialogShowing() const { return m_dialogShowing; }

    // The heading key of a declined pair request's notice for the peer's reason.
    static QString pairRejectedTitleKey(const QString& reason);

private:
    void onPairRequest(const PairRequestEvent& event);
    QCoro::Task<void> showPairDialog(PairRequestEvent event);
    QCoro::Task<void> runPairDialog(PairRequestEvent event);
    void onPairRevoked(const PairRevokedEvent& event);
    void onOutgoingNotification(const SyncedDevicesNotification& notification);

    QString resolvePeerName(const QString& deviceId) const;
    QWidget* resolveDialogContext() const;
    QWidget* resolveOverlay() const;

    Presentation m_presentation;
    std::shared_ptr<TaggedLogger> m_logger;
    bool m_dialogShowing = false;
    // "<device>:<project>" → when a revocation of that pairing was last handled (epoch milliseconds).
    QHash<QString, qint64> m_revocationTimes;
    Subscription m_requests;
    Subscription m_revocations;
    Subscription m_notifications;
};

} // namespace tovrin
