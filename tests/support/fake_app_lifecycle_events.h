/*
 * Holds each listener in a shared entry with an active flag, which cancelling clears and which
 * both firing and counting go by.
 */
#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/util/subscription.h"

#include <memory>
#include <vector>

namespace tovrin::test {

// Fires lifecycle states by hand, synchronously, to every listener still subscribed.
class FakeAppLifecycleEvents final : public AppLifecycleEvents {
public:
    [[nodiscard]] Subscription addListener(Listener listener) override {
        auto entry = std::make_shared<Entry>();
        entry->listener = std::move(listener);
        m_entries.push_back(entry);
        ++addedListeners;
        return Subscription(entry);
    }

    void fire(AppLifecycleState state) {
        // Iterating over a copy lets a listener subscribe during the call; the newcomer first
        // hears the next state.
        const auto entries = m_entries;
        for (const auto& entry : entries) {
            // Checked just before the call, so a listener cancelled by an earlier one in the same
            // round is skipped.
            if (entry->active) {
                entry->listener(state);
            }
        }
    }

    int liveListeners() const {
        int count = 0;
        for (const auto& entry : m_entries) {
            count += entry->active ? 1 : 0;
        }
        return count;
    }

    // Counts every registration so far; cancelling does not lower it, unlike liveListeners().
    int addedListeners = 0;

private:
    struct Entry final : Cancellable {
        Listener listener;
        bool active = true;
        void cancel() override { active = false; }
        bool isActive() const override { return active; }
    };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace tovrin::test
