#pragma once

#include "core/shared/logger/categorized_logger.h"

#include <QHash>
#include <QString>

#include <memory>

namespace tovrin {

// Counts state changes per state-holder type and warns when one type changes state very often.
// Counts live as long as the monitor; they are never reset.
class AppPerformanceMonitor {
public:
    static constexpr qint64 kWarningFloor = 100;
    static constexpr qint64 kWarningInterval = 50;

    AppPerformanceMonitor();

    // Warns at 150, 200, 250, … changes of one type.
    void recordTransition(const QString& typeName);

    qint64 transitionCount(const QString& typeName) const { return m_counts.value(typeName, 0); }

private:
    std::shared_ptr<CategorizedLogger> m_logger;
    QHash<QString, qint64> m_counts;
};

} // namespace tovrin
