#pragma once

#include "core/domain/services/sync/pinned_device_id_provider.h"

#include <QString>

#include <optional>

namespace tovrin::test {

// Pins this device holds, as the test sets them: a project without a pin of its own falls back to the
// global one.
class FixedPinnedDevices final : public PinnedDeviceIdProvider {
public:
    std::optional<QString> getPinnedDeviceId() const override { return global; }
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        for (const auto& [project, device] : byProject) {
            if (project == projectId) {
                return device;
            }
        }
        return global;
    }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return byProject; }

    std::optional<QString> global;
    PinnedDevicesByProject byProject;
};

} // namespace tovrin::test
