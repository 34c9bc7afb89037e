#pragma once

#include "adapter_lookup.h"
#include "coalescing_timer.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace tovrin::host {

// The event time as the channel writes it: UTC, milliseconds, "Z" ("2025-03-07T09:05:01.042Z").
QString formatEventTimestamp(const QDateTime& time);

// Turns bursts of interface and address notifications into one event map per changed interface:
// indices are kept in ordered sets and flushed 250 ms after the last notification of a burst.
class NetworkEventCoalescer {
public:
    static constexpr std::chrono::milliseconds kCoalesceDelay{250};

    using Emit = std::function<void(const QVariantMap& event)>;

    NetworkEventCoalescer(std::shared_ptr<AdapterLookup> lookup, std::unique_ptr<CoalescingTimer> timer,
                          std::function<QDateTime()> now, QString platform, Emit emit);

    void noteInterface(std::uint32_t index);
    void noteAddress(std::uint32_t index);

    // Drops what is pending and stops the countdown; nothing is emitted.
    void clear();

    // Interface changes first, then address-only changes, each in ascending index order.
    void flush();

    // The event map of one interface (address-only: an address change of an interface that is up).
    QVariantMap eventFor(std::uint32_t index, bool addressOnly);

    bool hasPending() const { return !m_pendingInterfaces.empty() || !m_pendingAddresses.empty(); }

private:
    void note(std::set<std::uint32_t>& pending, std::uint32_t index);

    std::shared_ptr<AdapterLookup> m_lookup;
    std::unique_ptr<CoalescingTimer> m_timer;
    std::function<QDateTime()> m_now;
    QString m_platform;
    Emit m_emit;
    std::set<std::uint32_t> m_pendingInterfaces;
    std::set<std::uint32_t> m_pendingAddresses;
};

} // namespace tovrin::host
