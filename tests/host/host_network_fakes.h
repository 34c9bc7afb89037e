#pragma once

#include "core/infrastructure/channels/event_sink.h"
#include "network_event_channel.h"
#include "network_event_coalescer.h"

#include <QList>
#include <QMap>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin::host::test {

// Virtual time for the coalescing timer: nothing fires until the test advances it.
struct VirtualTime {
    qint64 now = 0;
    std::optional<qint64> due;
    std::function<void()> callback;
    QList<qint64> firedAt;

    void advance(std::chrono::milliseconds by) {
        const qint64 target = now + by.count();
        // A callback may arm the timer again, and that new deadline still fires within the same
        // advance. With a callback that restarts itself at 100 ms, advancing 250 from 0 fires at
        // 100 and 200, then leaves now at 250 and 300 pending.
        while (due && *due <= target) {
            now = *due;
            due.reset();
            firedAt.append(now);
            // Called through a copy, because a restart inside the callback overwrites the stored
            // function while it would still be executing.
            const auto fire = callback;
            fire();
        }
        now = target;
    }
};

class VirtualCoalescingTimer final : public CoalescingTimer {
public:
    explicit VirtualCoalescingTimer(std::shared_ptr<VirtualTime> time) : m_time(std::move(time)) {}
    void start(std::chrono::milliseconds delay, std::function<void()> onTimeout) override {
        m_time->due = m_time->now + delay.count();
        m_time->callback = std::move(onTimeout);
    }
    void stop() override { m_time->due.reset(); }

private:
    std::shared_ptr<VirtualTime> m_time;
};

// Interfaces by index; an index without an entry has vanished.
class FakeAdapterLookup final : public AdapterLookup {
public:
    AdapterSnapshot lookUp(std::uint32_t index) override {
        ++lookups;
        // A missing index yields a default-constructed snapshot, and the lookup is counted all the
        // same.
        return adapters.value(index);
    }
    void add(std::uint32_t index, const QString& name, const QString& type, const QString& state,
             const QStringList& addresses = {}) {
        adapters.insert(index, AdapterSnapshot{true, name, type, state, addresses});
    }
    QMap<std::uint32_t, AdapterSnapshot> adapters;
    int lookups = 0;
};

// A monitor the test drives by hand.
class FakeInterfaceMonitor final : public InterfaceChangeMonitor {
public:
    bool start(Callbacks newCallbacks) override {
        callbacks = std::move(newCallbacks);
        if (refuse) {
            return false;
        }
        // Only a change from stopped to running counts; starting again while running just replaces
        // the callbacks.
        if (!running) {
            ++registrations;
        }
        running = true;
        return true;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    QString failure() const override { return refuse ? QStringLiteral("socket: Permission denied") : QString(); }

    // Ignores the running flag, so a test can also deliver a late event after stop().
    void interfaceChanged(std::uint32_t index) const { callbacks.onInterface(index); }
    void addressChanged(std::uint32_t index) const { callbacks.onAddress(index); }

    Callbacks callbacks;
    bool running = false;
    bool refuse = false;
    int registrations = 0;
};

// Keeps what the producer sent, synchronously.
class RecordingSink final : public EventSink {
public:
    void success(const QVariant& event) override { events.append(event.toMap()); }
    void error(const QString&, const QString&, const QVariant&) override { ++errors; }
    void endOfStream() override { ended = true; }
    bool isActive() const override { return !ended; }

    QList<QVariantMap> events;
    int errors = 0;
    bool ended = false;
};

} // namespace tovrin::host::test
