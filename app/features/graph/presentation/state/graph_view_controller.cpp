#include "features/graph/presentation/state/graph_view_controller.h"

#include "core/util/wall_clock.h"

namespace tovrin {

GraphViewController::GraphViewController(std::shared_ptr<WallClock> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)) {}

GraphViewController::~GraphViewController() = default;

} // namespace tovrin
