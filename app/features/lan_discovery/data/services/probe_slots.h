#pragma once

#include "core/util/completer.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

namespace tovrin {

// The few connections that reachability probes may have open at once. Every probe that dials (a cycle's,
// a one-shot after an announcement, a check of an mDNS loss, of an inbound contact or of a sender) holds
// a slot while it runs; the others wait their turn in call order. A wait is tagged with the device it is
// for, so that the wait of a device that left the list ends without a slot. Main thread only.
class ProbeSlots {
    struct Waiter {
        QString tag;
        Completer<bool> granted;
    };
    struct State {
        int capacity = 0;
        int inUse = 0;
        bool closed = false;
        std::deque<std::shared_ptr<Waiter>> waiting;
        void release();
    };

public:
    // A held slot, given back when destroyed. Empty (false) when the wait ended without one.
    class Slot {
    public:
        Slot() = default;
        ~Slot();
        Slot(Slot&& other) noexcept : m_state(std::move(other.m_state)) {}
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        explicit operator bool() const { return m_state != nullptr; }

    private:
        friend class ProbeSlots;
        explicit Slot(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    explicit ProbeSlots(int capacity);
    // Ends every wait without a slot; slots still held are given back harmlessly.
    ~ProbeSlots();
    ProbeSlots(const ProbeSlots&) = delete;
    ProbeSlots& operator=(const ProbeSlots&) = delete;

    // A slot, at once when one is free, else when one is given back to this waiter.
    QCoro::Task<Slot> acquire(QString tag);
    // Ends the waits tagged so, without a slot.
    void cancel(const QString& tag);

    int inUse() const { return m_state->inUse; }
    qsizetype waiting() const { return static_cast<qsizetype>(m_state->waiting.size()); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tovrin
