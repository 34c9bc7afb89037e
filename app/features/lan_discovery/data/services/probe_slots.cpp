#include "features/lan_discovery/data/services/probe_slots.h"

#include <algorithm>

namespace tovrin {

void ProbeSlots::State::release() {
    // A freed slot goes straight to the next waiter, so a newcomer cannot overtake the queue.
    while (!waiting.empty()) {
        const std::shared_ptr<Waiter> next = waiting.front();
        waiting.pop_front();
        if (!next->granted.isCompleted()) {
            next->granted.complete(true);
            return;
        }
    }
    --inUse;
}

ProbeSlots::Slot::~Slot() {
    if (m_state) {
        m_state->release();
    }
}

ProbeSlots::Slot& ProbeSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (m_state) {
            m_state->release();
        }
        m_state = std::move(other.m_state);
    }
    return *this;
}

ProbeSlots::ProbeSlots(int capacity) : m_state(std::make_shared<State>()) {
    m_state->capacity = capacity;
}

ProbeSlots::~ProbeSlots() {
    m_state->closed = true;
    std::deque<std::shared_ptr<Waiter>> waiting;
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
    if (state->inUse < state->capacity) {
        ++state->inUse;
        co_return Slot(state);
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->tag = std::move(tag);
    state->waiting.push_back(waiter);
    auto turn = waiter->granted.future();
    const bool granted = co_await std::move(turn);
    co_return granted ? Slot(state) : Slot();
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
