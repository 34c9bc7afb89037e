#pragma once

#include "features/node_info/presentation/widgets/performance_timeline_body_component.h"

#include <QWidget>

namespace tovrin {

// The page of the route "/node/:nodeId/performance/:parameterId/timeline": a frame keyed
// "performanceTimelineScreen" around the timeline's body. Whichever way it is left (its close button,
// Escape, the back button) it closes with whether a value was deleted.
class PerformanceTimelineScreen final : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceTimelineScreen(PerformanceTimelineBodyComponent::Dependencies dependencies,
                                       QWidget* parent = nullptr);

    PerformanceTimelineBodyComponent* body() const { return m_body; }

    // The router's "back": a plain pop would lose the result, so the screen closes itself with it.
    Q_INVOKABLE bool handleBack();

private:
    PerformanceTimelineBodyComponent* m_body = nullptr;
};

} // namespace tovrin
