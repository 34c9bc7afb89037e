#pragma once

#include "core/shared/logger/categorized_logger.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tovrin {

// Turns state-holder events into breadcrumbs and log lines. State changes and errors always leave a
// breadcrumb; the debug lines for creation, changes and closing are written only when verbose.
class AppLifecycleObserver {
public:
    static constexpr qsizetype kBreadcrumbStateLength = 120;

    explicit AppLifecycleObserver(bool verbose);

    bool verbose() const { return m_verbose; }

    void onCreate(const QString& typeName, const QString& initialState);
    void onChange(const QString& typeName, const QString& currentState, const QString& nextState);
    void onError(const QString& typeName, std::exception_ptr error, const std::optional<QString>& stackTrace);
    void onClose(const QString& typeName);

private:
    bool m_verbose;
    std::shared_ptr<CategorizedLogger> m_logger;
};

} // namespace tovrin
