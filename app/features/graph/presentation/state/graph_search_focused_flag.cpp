#include "features/graph/presentation/state/graph_search_focused_flag.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

void GraphSearchFocusedFlag::setValue(bool value) {
    if (m_disposed) {
        // Whoever still writes here outlived the screen that owned the flag.
        AppLogger::tag(QStringLiteral("GraphSearchFocusedFlag"))->e(QStringLiteral("Flag set after dispose"));
        return;
    }
    if (m_value == value) {
        return;
    }
    m_value = value;
    Q_EMIT valueChanged();
}

} // namespace tovrin
