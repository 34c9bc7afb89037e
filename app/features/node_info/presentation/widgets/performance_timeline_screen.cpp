/*
 * Wraps the timeline body in a margin-free page and hands the back action to that body, which does
 * the closing.
 */
#include "features/node_info/presentation/widgets/performance_timeline_screen.h"

#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QVBoxLayout>

namespace tovrin {

PerformanceTimelineScreen::PerformanceTimelineScreen(PerformanceTimelineBodyComponent::Dependencies dependencies,
                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kScreen));
    // Read before the next statement moves the dependencies into the body; afterwards the name
    // could be gone.
    setAccessibleName(dependencies.parameterName);
    m_body = new PerformanceTimelineBodyComponent(std::move(dependencies), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_body);
}

bool PerformanceTimelineScreen::handleBack() {
    // The return value is true whatever the body does with the request.
    m_body->requestClose();
    return true;
}

} // namespace tovrin
