/*
 * Keeps instance names in order of last contact and drops the oldest once there are too many. A
 * linked list holds the order and a hash maps each name to its list node, so both must change
 * together. A new name that exceeds the limit starts a batch eviction, which asks the owner's
 * callbacks what may go and then tells the owner to forget it. Removals the owner asks for itself
 * do not call back.
 */
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

#include <algorithm>
#include <vector>

namespace tovrin {

MdnsInstanceRoster::MdnsInstanceRoster(DeviceIdsOf deviceIdsOf, IsResolved isResolved, Forget forget,
                                       std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> logger,
                                       int limit)
    : m_deviceIdsOf(std::move(deviceIdsOf)), m_isResolved(std::move(isResolved)), m_forget(std::move(forget)),
      m_scheduler(std::move(scheduler)), m_log(std::move(logger)), m_limit(std::max(1, limit)) {}

void MdnsInstanceRoster::touch(const QString& name) {
    if (const auto found = m_positions.constFind(name); found != m_positions.cend()) {
        // Splicing moves the node without invalidating its iterator, so the hash entry stays
        // right.
        m_order.splice(m_order.end(), m_order, *found);
        return;
    }
    m_order.push_back(name);
    m_positions.insert(name, std::prev(m_order.end()));
    if (size() > m_limit) {
        forgetOverLimit();
    }
}

void MdnsInstanceRoster::remove(const QString& name) {
    if (const auto found = m_positions.constFind(name); found != m_positions.cend()) {
        m_order.erase(*found);
        m_positions.erase(found);
    }
}

void MdnsInstanceRoster::retainIf(const std::function<bool(const QString& name)>& holds) {
    for (auto it = m_order.begin(); it != m_order.end();) {
        if (holds(*it)) {
            ++it;
            continue;
        }
        // The name is read from the node here, so the hash entry must go before the node is
        // erased.
        m_positions.remove(*it);
        it = m_order.erase(it);
    }
}

void MdnsInstanceRoster::clear() {
    m_order.clear();
    m_positions.clear();
}

void MdnsInstanceRoster::forgetOverLimit() {
    // Somewhat below the limit, so that a flood reads the peer list once per batch, not once per name.
    const int target = m_limit - std::max(1, std::min(kForgetBatch, m_limit / 16));
    const QSet<QString> listed = m_listed ? m_listed() : QSet<QString>();
    // A copy, taken while the name just touched is still at the back; the scan skips it.
    const QString newest = m_order.back();
    // Oldest first, those never resolved before those resolved: a made-up name seldom gets as far as a
    // resolved record, and one that did is more likely a device in use.
    std::vector<QString> unresolved;
    std::vector<QString> resolved;
    int kept = 0;
    for (const QString& name : m_order) {
        if (name == newest) {
            continue;
        }
        const QStringList ids = m_deviceIdsOf(name);
        // One listed id is enough to keep the instance.
        if (std::any_of(ids.begin(), ids.end(), [&listed](const QString& id) { return listed.contains(id); })) {
            ++kept;
            continue;
        }
        (m_isResolved && m_isResolved(name) ? resolved : unresolved).push_back(name);
    }
    // With the limit at 1024 the target is 960, so the 1025th name makes the excess 65. Fewer are
    // chosen when listed devices fill the roster, which then stays above its target.
    const int excess = size() - target;
    QStringList chosen;
    for (const std::vector<QString>* from : {&unresolved, &resolved}) {
        for (auto it = from->begin(); it != from->end() && chosen.size() < excess; ++it) {
            chosen.append(*it);
        }
    }
    // Names leave the roster before the callbacks run, so an owner that calls remove() for the
    // same name finds nothing to do.
    for (const QString& name : chosen) {
        remove(name);
    }
    int forgotten = 0;
    for (const QString& name : chosen) {
        if (m_forget(name)) {
            ++forgotten;
        }
    }
    m_keptForPeerList = kept;
    if (forgotten > 0) {
        m_forgottenSinceLog += forgotten;
        m_lastForgotten = chosen.back();
        // While the timer runs the count only grows; the timer's own call then writes the sum.
        if (!m_logQuiet.isActive()) {
            writeForgottenLine();
        }
    }
}

void MdnsInstanceRoster::writeForgottenLine() {
    // Returning without a new timer ends the quiet period, so the next eviction is logged at once.
    if (m_forgottenSinceLog == 0) {
        return;
    }
    m_log->w(QStringLiteral("Too many mDNS service instances — forgetting those heard of longest ago"),
             Json{{"forgotten", m_forgottenSinceLog},
                  {"limit", m_limit},
                  {"keptForPeerList", m_keptForPeerList},
                  {"lastForgotten", m_lastForgotten}});
    m_forgottenSinceLog = 0;
    m_logQuiet = m_scheduler->singleShot(kLogInterval, [this] { writeForgottenLine(); });
}

} // namespace tovrin
