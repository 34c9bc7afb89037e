/*
 * Keeps one focus flag and a list of weakly held regions. unfocus() only emits a request and
 * leaves the flag alone; the flag falls when setHasFocus(false) is called.
 */
#include "features/graph/presentation/state/graph_search_focus_node.h"

namespace tovrin {

void GraphSearchFocusNode::setHasFocus(bool hasFocus) {
    if (m_disposed || m_hasFocus == hasFocus) {
        return;
    }
    m_hasFocus = hasFocus;
    Q_EMIT focusChanged();
}

void GraphSearchFocusNode::unfocus() {
    if (m_disposed || !m_hasFocus) {
        return;
    }
    Q_EMIT unfocusRequested();
}

void GraphSearchFocusNode::addRegion(QObject* region) {
    // A QPointer turns null when its object is destroyed, so dead entries are dropped here before
    // the list can grow.
    m_regions.removeIf([](const QPointer<QObject>& kept) { return kept.isNull(); });
    if (region != nullptr && !m_regions.contains(region)) {
        m_regions.append(region);
    }
}

bool GraphSearchFocusNode::isInRegion(const QObject* object) const {
    // Climbs the QObject parents, the object itself first; a null object skips the loop and gives
    // false.
    for (const QObject* step = object; step != nullptr; step = step->parent()) {
        for (const QPointer<QObject>& region : m_regions) {
            if (region.data() == step) {
                return true;
            }
        }
    }
    return false;
}

QList<QObject*> GraphSearchFocusNode::regions() const {
    QList<QObject*> alive;
    for (const QPointer<QObject>& region : m_regions) {
        if (region) {
            alive.append(region.data());
        }
    }
    return alive;
}

void GraphSearchFocusNode::dispose() {
    m_disposed = true;
    m_regions.clear();
}

} // namespace tovrin
