/*
 * Holds the latest breadcrumbs in a deque, with one mutex guarding both adding and copying out.
 */
#include "core/shared/logger/breadcrumb_buffer.h"

namespace tovrin {

void BreadcrumbBufferImpl::add(Breadcrumb breadcrumb) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // With 30 held, the 31st pushes out the first, so the size does not pass kCapacity.
    if (m_items.size() >= static_cast<std::size_t>(kCapacity)) {
        m_items.pop_front();
    }
    m_items.push_back(std::move(breadcrumb));
}

QList<Breadcrumb> BreadcrumbBufferImpl::snapshot() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return QList<Breadcrumb>(m_items.begin(), m_items.end());
}

} // namespace tovrin
