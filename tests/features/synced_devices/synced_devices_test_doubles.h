#pragma once

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/presentation/state/cubit.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"
#include "support/fake_wall_clock.h"
#include "support/stub_discovery_repository.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin::test {

// Pins and pin times a test sets by hand: a project without a pin of its own answers with the global
// one, as the real store does.
class DevicesPinStore final : public NoOpPinnedDeviceStorage {
public:
    DevicesPinStore() : NoOpPinnedDeviceStorage(std::make_shared<FakeWallClock>()) {}

    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        return projectPins.contains(projectId) ? std::optional(projectPins.value(projectId)) : globalPin;
    }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override {
        PinnedDevicesByProject all;
        for (auto it = projectPins.cbegin(); it != projectPins.cend(); ++it) {
            all.append({it.key(), it.value()});
        }
        return all;
    }
    QCoro::Task<void> migrateGlobalPinToPerProject(QStringList projectIds) override {
        if (failMigration) {
            throw std::runtime_error("preferences unreadable");
        }
        migratedWith = projectIds;
        co_return;
    }
    std::optional<DateTime> lastPinnedAt() const override { return lastPinned; }
    std::optional<DateTime> lastPinnedAtForProject(const QString&) const override { return lastPinned; }
    std::optional<DateTime> localPinSetAt() const override { return localPinSet; }
    std::optional<DateTime> localPinSetAtForProject(const QString&) const override { return localPinSet; }
    bool isAutoSyncEnabled() const override { return autoSync; }

    std::optional<QString> globalPin;
    QMap<QString, QString> projectPins;
    std::optional<DateTime> lastPinned;
    std::optional<DateTime> localPinSet;
    bool autoSync = true;
    std::optional<QStringList> migratedWith;
    bool failMigration = false;
};

// Discovery that announces a given local device and counts the refreshes asked of it.
class DevicesDiscoveryRepository final : public StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<void> forceRediscovery() override {
        ++rediscoveries;
        co_return;
    }

    void announce(const QString& deviceId, const QStringList& projectIds) {
        LocalDeviceInfo::Fields fields;
        fields.deviceId = deviceId;
        fields.availableProjectIds = projectIds;
        announcement = LocalDeviceInfo(fields);
    }

    std::optional<LocalDeviceInfo> announcement;
    int refreshes = 0;
    int rediscoveries = 0;
};

// The discovery holder's states as a test pushes them.
class DevicesDiscoveryStates final : public Cubit<DiscoveryState> {
public:
    DevicesDiscoveryStates() : Cubit<DiscoveryState>(DiscoveryState::initial()) {}
    void push(DiscoveryState state) { emitState(std::move(state)); }
};

// Records the operations asked of it; each completes at once, or fails when told to.
class RecordingOperations final : public SyncedDevicesOperationHandler {
public:
    QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId) override {
        calls.append(QStringLiteral("pair %1 %2").arg(deviceId, projectId.value_or(QStringLiteral("-"))));
        if (failPair) {
            throw std::runtime_error("pin write failed");
        }
        co_return;
    }
    QCoro::Task<void> unpairDevice(std::optional<QString> projectId) override {
        calls.append(QStringLiteral("unpair %1").arg(projectId.value_or(QStringLiteral("-"))));
        co_return;
    }
    QCoro::Task<void> clearPinAndStop(std::optional<QString> projectId) override {
        calls.append(QStringLiteral("clear %1").arg(projectId.value_or(QStringLiteral("-"))));
        co_return;
    }
    QCoro::Task<void> performAutoUnpair(std::optional<QString> projectId, bool skipBroadcast) override {
        calls.append(QStringLiteral("auto-unpair %1 %2")
                         .arg(projectId.value_or(QStringLiteral("-")),
                              skipBroadcast ? QStringLiteral("silent") : QStringLiteral("broadcast")));
        co_return;
    }
    QCoro::Task<void> toggleAutoSync(bool enabled) override {
        calls.append(QStringLiteral("auto-sync %1").arg(enabled ? QStringLiteral("on") : QStringLiteral("off")));
        co_return;
    }
    QCoro::Task<void> ensurePairedKeepAlive() override {
        calls.append(QStringLiteral("keep-alive"));
        co_return;
    }
    QCoro::Task<void> onDevicePaired(QString deviceId) override {
        calls.append(QStringLiteral("paired %1").arg(deviceId));
        co_return;
    }

    QStringList calls;
    bool failPair = false;
};

} // namespace tovrin::test
