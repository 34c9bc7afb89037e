#pragma once

#include "core/shared/logger/breadcrumb.h"

#include <QList>

#include <deque>
#include <mutex>

namespace tovrin {

class BreadcrumbBuffer {
public:
    virtual ~BreadcrumbBuffer() = default;
    virtual void add(Breadcrumb breadcrumb) = 0;
    // A copy, oldest first.
    virtual QList<Breadcrumb> snapshot() const = 0;
};

// A ring of the last kCapacity breadcrumbs.
class BreadcrumbBufferImpl final : public BreadcrumbBuffer {
public:
    static constexpr int kCapacity = 30;

    void add(Breadcrumb breadcrumb) override;
    QList<Breadcrumb> snapshot() const override;

private:
    mutable std::mutex m_mutex; // breadcrumbs are added and read from any thread
    std::deque<Breadcrumb> m_items;
};

} // namespace tovrin
