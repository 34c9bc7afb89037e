#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/date_time.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class CircularProgressIndicator;
class NetworkQualityIndicatorWidget;
class SyncedDevicePlatformIconWidget;

// How long after this device pinned a peer its card shows "paired" before the peer pins back.
inline constexpr qint64 kSyncedDeviceLocalPinGraceMs = 5000;

// The status a peer's card shows: the peer's own status unless it is online; online peers show paired
// when the pairing is mutual, or for a short while after this device pinned them, else online.
PeerStatus computeSyncedDevicePairCardStatus(bool isMutuallyPaired, bool isPaired,
                                             const std::optional<DateTime>& localPinSetAt, const Peer& peer,
                                             const DateTime& now);

// The small "connecting" badge of a card whose pair request is under way: a spinner and the word.
class SyncedDevicesConnectingBadgeWidget final : public QWidget {
    Q_OBJECT
public:
    explicit SyncedDevicesConnectingBadgeWidget(QColor color, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

// The badge on the right of a card: an icon, a label and, when the quality is known, the small network
// quality bars. An offline peer gets no badge at all (the widget stays empty and hidden).
class PairStatusBadgeWidget final : public QWidget {
    Q_OBJECT
public:
    PairStatusBadgeWidget(PeerStatus status, std::optional<double> networkQuality, bool isBusyOnline,
                          QWidget* parent = nullptr);

    // The label's key for a status ("" for offline, which shows nothing).
    static QString labelKeyFor(PeerStatus status, bool isBusyOnline);
    static QString iconFor(PeerStatus status, bool isBusyOnline);
    static QColor colorFor(PeerStatus status, bool isBusyOnline, const QWidget* widget);

    PeerStatus status() const { return m_status; }
    bool isBusyOnline() const { return m_busyOnline; }
    // Null for an offline peer.
    QLabel* label() const { return m_label; }
    QString iconAsset() const { return m_icon; }
    NetworkQualityIndicatorWidget* qualityIndicator() const { return m_quality; }

private:
    PeerStatus m_status;
    bool m_busyOnline;
    QString m_icon;
    QLabel* m_label = nullptr;
    NetworkQualityIndicatorWidget* m_quality = nullptr;
};

// One device of the paired-devices list: platform icon, name, whom it is busy with, and its badge. The
// whole card is one button that acts only when it has a tap action (mouse, Space, Enter or assistive
// technology's press), and takes the keyboard only then; it is dimmed while a request to another device
// runs.
class SyncedDevicePairCardWidget final : public QAbstractButton {
    Q_OBJECT
public:
    struct Inputs {
        Peer peer;
        bool isPaired = false;
        bool isBusy = false;
        std::optional<QString> busyWithDeviceName;
        bool isMutuallyPaired = false;
        bool isPending = false;
        bool hasOtherPending = false;
        std::optional<DateTime> localPinSetAt;
        bool canPair = false;
        // Absent: the card cannot be tapped.
        std::function<void()> onTap;
    };

    static constexpr qreal kDimmedOpacity = 0.5;
    static constexpr int kRadius = 12;

    SyncedDevicePairCardWidget(Inputs inputs, const DateTime& now, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    PeerStatus effectiveStatus() const { return m_status; }
    bool isTappable() const { return static_cast<bool>(m_inputs.onTap); }
    bool isDimmed() const { return m_inputs.hasOtherPending; }
    QColor borderColor() const;
    QLabel* nameLabel() const { return m_name; }
    QLabel* busyWithLabel() const { return m_busyWith; }
    // Null while the connecting badge shows.
    PairStatusBadgeWidget* statusBadge() const { return m_badge; }
    SyncedDevicesConnectingBadgeWidget* connectingBadge() const { return m_connecting; }
    SyncedDevicePlatformIconWidget* platformIcon() const { return m_platform; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;

    Inputs m_inputs;
    PeerStatus m_status;
    QLabel* m_name;
    QLabel* m_busyWith = nullptr;
    PairStatusBadgeWidget* m_badge = nullptr;
    SyncedDevicesConnectingBadgeWidget* m_connecting = nullptr;
    SyncedDevicePlatformIconWidget* m_platform;
};

} // namespace tovrin
