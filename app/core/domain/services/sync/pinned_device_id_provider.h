#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tovrin {

// Project id → pinned peer id, one entry per project with a pin, in the order the pins were stored.
using PinnedDevicesByProject = QList<std::pair<QString, QString>>;

// Read access to the pins. Reads are immediate: they look at the stored values as they are now.
class PinnedDeviceIdProvider {
public:
    virtual ~PinnedDeviceIdProvider() = default;

    // The global pin of the older single-pin model.
    virtual std::optional<QString> getPinnedDeviceId() const = 0;
    virtual std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const = 0;
    virtual PinnedDevicesByProject getAllPinnedDevicesByProject() const = 0;
};

// The project's own pin; the global pin only while no project has a pin of its own; otherwise none.
// getPinnedDeviceIdForProject would fall back to the global pin even when the global pin belongs to
// another project, which the pairing checks must not take for this project's peer.
std::optional<QString> strictPinForProject(const PinnedDeviceIdProvider& provider, const QString& projectId);

} // namespace tovrin
