#pragma once

#include "core/util/scheduler.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

namespace tovrin {

class CategorizedLogger;

// The service instances an mDNS back-end holds anything about, in the order they were last heard of.
// A neighbour that announces made-up instances by the thousand must not make the back-end hold one
// entry for each: past the limit the instances heard of longest ago are forgotten, those never resolved
// before those resolved, and never those of devices the peer list still shows. Forgetting over the limit
// is logged at most once a minute.
class MdnsInstanceRoster {
public:
    // Twice what the peer list holds of devices not paired or pinned (512): the instances of listed devices
    // are kept, so room must remain above them for the others to come and go.
    static constexpr int kMaxInstances = 1024;
    // Once over the limit, a sixteenth of it more (at most this many) is forgotten, so that the peer list is
    // not read for every new name.
    static constexpr int kForgetBatch = 64;
    static constexpr std::chrono::seconds kLogInterval{60};

    // The device ids the peer list shows.
    using ListedDeviceIds = std::function<QSet<QString>()>;
    // The device ids an instance is known by: that of its last TXT record and that its name carries.
    using DeviceIdsOf = std::function<QStringList(const QString& name)>;
    // Forgets everything the back-end holds about an instance; whether it held anything.
    using Forget = std::function<bool(const QString& name)>;
    // Whether the instance's record was resolved (its TXT attributes are held).
    using IsResolved = std::function<bool(const QString& name)>;

    MdnsInstanceRoster(DeviceIdsOf deviceIdsOf, IsResolved isResolved, Forget forget,
                       std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> logger,
                       int limit = kMaxInstances);

    // None: no instance is kept for the peer list's sake.
    void setListedDeviceIds(ListedDeviceIds listed) { m_listed = std::move(listed); }

    // The instance was heard of now. Past the limit the oldest others are forgotten; this one never is.
    void touch(const QString& name);
    // The instance is gone and its owner forgot it.
    void remove(const QString& name);
    // Keeps only the instances the back-end still holds anything about, in their order.
    void retainIf(const std::function<bool(const QString& name)>& holds);
    void clear();

    int size() const { return static_cast<int>(m_positions.size()); }
    int limit() const { return m_limit; }
    bool contains(const QString& name) const { return m_positions.contains(name); }

private:
    void forgetOverLimit();
    void writeForgottenLine();

    DeviceIdsOf m_deviceIdsOf;
    IsResolved m_isResolved;
    Forget m_forget;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
    int m_limit;
    ListedDeviceIds m_listed;
    // Oldest first.
    std::list<QString> m_order;
    QHash<QString, std::list<QString>::iterator> m_positions;
    // Forgotten over the limit since the last line about it; the quiet minute after a line.
    int m_forgottenSinceLog = 0;
    int m_keptForPeerList = 0;
    QString m_lastForgotten;
    Timer m_logQuiet;
};

} // namespace tovrin
