/*
 * Lets a test script a pin store's answers through public fields, which the getters read again at
 * each call, so a change made mid-test shows at once. A project's own pin goes before the global
 * one, and baselines sit in two maps, one by project and one by project and peer.
 * setPeerLastSyncedAt is the one override that writes, into the map that getPeerLastSyncedAt
 * reads.
 */
#pragma once

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "support/fake_wall_clock.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin::test {

// Pins, baselines and gaps a test sets by hand: the global pin answers for a project with no pin of
// its own; per-peer baselines are kept under "project/peer". Everything else is the inert store's.
class ScriptedPinStore final : public NoOpPinnedDeviceStorage {
public:
    // The clock goes straight to the base class; a test that has to move time passes its own clock
    // in and keeps a pointer to it.
    explicit ScriptedPinStore(std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>())
        : NoOpPinnedDeviceStorage(std::move(wall)) {}

    bool isAutoSyncEnabled() const override { return autoSync; }
    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    // The first entry for the project decides. With A pinned to X and globalPin Y, A gives X and
    // an unlisted B gives Y.
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        for (const auto& [project, device] : projectPins) {
            if (project == projectId) {
                return device;
            }
        }
        return globalPin;
    }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return projectPins; }
    // One time answers for whichever project is asked; the id is ignored.
    std::optional<DateTime> lastPinnedAtForProject(const QString&) const override { return pinnedAt; }
    // Looking for the key first keeps "no baseline set" apart from a default-made time, which
    // value() would give for a missing key.
    std::optional<DateTime> getLastSyncedAt(const QString& projectId) const override {
        return lastSynced.contains(projectId) ? std::optional<DateTime>(lastSynced.value(projectId)) : std::nullopt;
    }
    std::optional<DateTime> getPeerLastSyncedAt(const QString& projectId, const QString& peerId) const override {
        const QString key = projectId + QLatin1Char('/') + peerId;
        return peerBaselines.contains(key) ? std::optional<DateTime>(peerBaselines.value(key)) : std::nullopt;
    }
    // The key must be built just as getPeerLastSyncedAt builds it. A second time for the same pair
    // replaces the first.
    QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) override {
        peerBaselines.insert(projectId + QLatin1Char('/') + peerId, time);
        co_return;
    }
    // A single gap stands for all projects and peers; clearing the field takes it away for all of
    // them.
    std::optional<VclockGapRecord> getVclockGap(const QString&, const QString&) const override { return gap; }

    bool autoSync = true;
    std::optional<QString> globalPin;
    PinnedDevicesByProject projectPins;
    std::optional<DateTime> pinnedAt;
    QMap<QString, DateTime> lastSynced;
    QMap<QString, DateTime> peerBaselines; // "project/peer"
    std::optional<VclockGapRecord> gap;
};

} // namespace tovrin::test
