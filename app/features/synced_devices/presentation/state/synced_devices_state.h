#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/date_time.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tovrin {

// Before the first load.
struct SyncedDevicesLoading {
    bool operator==(const SyncedDevicesLoading&) const = default;
};

// The devices the paired-devices screen shows, the device paired for the holder's project and the one
// an operation is running for.
struct SyncedDevicesLoaded {
    QList<Peer> peers;
    std::optional<QString> pairedDeviceId;
    std::optional<QString> localDeviceId;
    bool isAutoSyncEnabled = true;
    std::optional<DateTime> localPinSetAt;
    // A pair request, pairing or unpairing is under way for this device (its card shows connecting).
    std::optional<QString> pendingDeviceId;
    std::optional<QString> activeProjectId;

    bool operator==(const SyncedDevicesLoaded&) const = default;

    // The peer's pin as this view reads it: per project with an active project, else the global pin.
    std::optional<QString> remotePinOf(const Peer& peer) const;
    bool isPaired(const QString& deviceId) const { return pairedDeviceId == deviceId; }
    // Paired here and the peer pins this device.
    bool isMutuallyPaired(const Peer& peer) const;
    // The peer pins a third device.
    bool isBusy(const Peer& peer) const;
    // Mutually paired first, busy last, the rest in list order.
    QList<Peer> sortedPeers() const;
    // "Paired", "Paired(half)", "Busy" or "Found"; for the logs.
    QString statusLabel(const Peer& peer) const;
};

// The first load failed; the message is the display text of "failedToLoadSyncedDevices".
struct SyncedDevicesError {
    QString message;
    bool operator==(const SyncedDevicesError&) const = default;
};

// The states of the paired-devices holder.
class SyncedDevicesState {
public:
    SyncedDevicesState() : m_value(SyncedDevicesLoading{}) {}
    SyncedDevicesState(SyncedDevicesLoading value) : m_value(value) {}           // NOLINT
    SyncedDevicesState(SyncedDevicesLoaded value) : m_value(std::move(value)) {} // NOLINT
    SyncedDevicesState(SyncedDevicesError value) : m_value(std::move(value)) {}  // NOLINT

    bool isLoaded() const { return std::holds_alternative<SyncedDevicesLoaded>(m_value); }
    // Null unless loaded.
    const SyncedDevicesLoaded* loaded() const { return std::get_if<SyncedDevicesLoaded>(&m_value); }
    const SyncedDevicesError* error() const { return std::get_if<SyncedDevicesError>(&m_value); }

    // "SyncedDevicesLoading", "SyncedDevicesLoaded" or "SyncedDevicesError".
    QString typeName() const;
    QString toString() const;

    bool operator==(const SyncedDevicesState&) const = default;

private:
    std::variant<SyncedDevicesLoading, SyncedDevicesLoaded, SyncedDevicesError> m_value;
};

} // namespace tovrin
