#pragma once

#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "support/fake_hybrid_clock.h"

#include <memory>

namespace tovrin::test {

// The real pinned-device store over an in-memory preference file, its pin times read from the test's
// clock: a test pins at one moment and judges at another by moving `clock->current` in between (or by
// advancing the wall clock under a hybrid clock).
inline std::shared_ptr<PinnedDeviceStorage> inMemoryPinnedDeviceStorage(std::shared_ptr<Clock> clock) {
    return std::make_shared<PinnedDeviceStorageImpl>(std::make_shared<InMemoryPreferenceStore>(), std::move(clock));
}

} // namespace tovrin::test
