#pragma once

#include "core/util/completer.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

namespace tovrin {

// The few connections that reachability probes may have open at once. Every probe that dials (a cycle's,
// a one-shot after an announcement, a check of an mDNS loss, of an inbound contact or of a sender) holds
// a slot while it runs; the others wait their turn in call order. A slot is tagged with the device it is
// for, and a device holds at most one at a time: a peer's server admits only a few connections from one
// address, and its own prober must never be the one it refuses. A wait whose device holds a slot lets
// the waits behind it pass, and the wait of a device that left the list ends without a slot. Main thread
// only.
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
        // The tags holding a slot.
        QSet<QString> holders;
        // Whether a slot for this tag may be taken now.
        bool isFreeFor(const QString& tag) const { return inUse < capacity && !holders.contains(tag); }
        void take(const QString& tag);
        void release(const QString& tag);
    };

public:
    // A held slot, given back when destroyed. Empty (false) when the wait ended without one.
    class Slot {
    public:
        Slot() = default;
        ~Slot();
        Slot(Slot&& other) noexcept : m_state(std::move(other.m_state)), m_tag(std::move(other.m_tag)) {}
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        explicit operator bool() const { return m_state != nullptr; }

    private:
        friend class ProbeSlots;
        Slot(std::shared_ptr<State> state, QString tag) : m_state(std::move(state)), m_tag(std::move(tag)) {}
        std::shared_ptr<State> m_state;
        QString m_tag;
    };

    explicit ProbeSlots(int capacity);
    // Ends every wait without a slot; slots still held are given back harmlessly.
    ~ProbeSlots();
    ProbeSlots(const ProbeSlots&) = delete;
    ProbeSlots& operator=(const ProbeSlots&) = delete;

    // A slot, at once when one is free and the tag holds none, else when one is given to this waiter.
    QCoro::Task<Slot> acquire(QString tag);
    // Ends the waits tagged so, without a slot.
    void cancel(const QString& tag);

    int inUse() const { return m_state->inUse; }
    qsizetype waiting() const { return static_cast<qsizetype>(m_state->waiting.size()); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tovrin
