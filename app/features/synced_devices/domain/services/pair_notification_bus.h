#pragma once

#include "core/util/stream.h"
#include "features/synced_devices/domain/entities/synced_devices_notification.h"

namespace tovrin {

// Carries the paired-devices holders' pairing notices application-wide, to the listener that shows them
// as toasts whatever screen is open. Notices are not replayed to late listeners.
class PairNotificationBus {
public:
    Stream<SyncedDevicesNotification> stream() const { return m_controller.stream(); }

    void emit(SyncedDevicesNotification notification) {
        if (!m_controller.isClosed()) {
            m_controller.add(std::move(notification));
        }
    }

private:
    StreamController<SyncedDevicesNotification> m_controller;
};

} // namespace tovrin
