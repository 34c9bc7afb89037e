/*
 * Hands out a bounded number of slots, at most one per tag, and queues the callers that cannot
 * have one yet. acquire takes a slot at once or parks a waiter; release, run by a Slot's
 * destructor or move assignment, passes the freed room on to the queue. Slots and suspended waits
 * share ownership of the State, so it can outlive the ProbeSlots object.
 */
#include "features/lan_discovery/data/services/probe_slots.h"

#include <algorithm>

namespace tovrin {

void ProbeSlots::State::take(const QString& tag) {
    ++inUse;
    holders.insert(tag);
}

void ProbeSlots::State::release(const QString& tag) {
    --inUse;
    holders.remove(tag);
    // Freed room goes to the first waiters whose device holds no slot, so a newcomer cannot overtake them.
    for (auto next = waiting.begin(); next != waiting.end() && inUse < capacity;) {
        const std::shared_ptr<Waiter> waiter = *next;
        if (waiter->granted.isCompleted()) {
            next = waiting.erase(next);
            continue;
        }
        if (holders.contains(waiter->tag)) {
            ++next;
            continue;
        }
        next = waiting.erase(next);
        // Booked before the waiter is woken, so nobody can take the room in between. With capacity
        // 2, a still holding a slot and a, b queued, a stays in line and b gets the room.
        take(waiter->tag);
        waiter->granted.complete(true);
    }
}

ProbeSlots::Slot::~Slot() {
    if (m_state) {
        m_state->release(m_tag);
    }
}

ProbeSlots::Slot& ProbeSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (m_state) {
            m_state->release(m_tag);
        }
        m_state = std::move(other.m_state);
        m_tag = std::move(other.m_tag);
    }
    return *this;
}

ProbeSlots::ProbeSlots(int capacity) : m_state(std::make_shared<State>()) {
    m_state->capacity = capacity;
}

ProbeSlots::~ProbeSlots() {
    m_state->closed = true;
    std::deque<std::shared_ptr<Waiter>> waiting;
    // The queue is emptied before the waits are ended, so code resumed by a completion does not
    // change a queue that is being walked.
    waiting.swap(m_state->waiting);
    for (const auto& waiter : waiting) {
        waiter->granted.complete(false);
    }
}

QCoro::Task<ProbeSlots::Slot> ProbeSlots::acquire(QString tag) {
    const std::shared_ptr<State> state = m_state;
    if (state->closed) {
        co_return Slot();
    }
    // Every waiter left could not take a slot: the queue holds nobody this one would overtake.
    if (state->isFreeFor(tag)) {
        state->take(tag);
        co_return Slot(state, std::move(tag));
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->tag = tag;
    state->waiting.push_back(waiter);
    auto turn = waiter->granted.future();
    const bool granted = co_await std::move(turn);
    co_return granted ? Slot(state, std::move(tag)) : Slot();
}

void ProbeSlots::cancel(const QString& tag) {
    auto& waiting = m_state->waiting;
    const auto first = std::stable_partition(waiting.begin(), waiting.end(),
                                             [&](const std::shared_ptr<Waiter>& waiter) { return waiter->tag != tag; });
    std::deque<std::shared_ptr<Waiter>> cancelled(first, waiting.end());
    waiting.erase(first, waiting.end());
    for (const auto& waiter : cancelled) {
        waiter->granted.complete(false);
    }
}

} // namespace tovrin
