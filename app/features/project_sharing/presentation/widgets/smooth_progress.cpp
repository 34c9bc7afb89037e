#include "features/project_sharing/presentation/widgets/smooth_progress.h"

#include <algorithm>

namespace tovrin {

SmoothProgress::SmoothProgress(qreal value, std::function<void(qreal)> builder, std::chrono::milliseconds duration,
                               QEasingCurve curve, QObject* parent)
    : QObject(parent), m_value(std::clamp<qreal>(value, 0, 1)), m_animated(m_value), m_builder(std::move(builder)),
      m_duration(duration), m_curve(std::move(curve)) {
    if (m_builder) {
        m_builder(m_animated);
    }
}

void SmoothProgress::setValue(qreal value) {
    m_value = std::clamp<qreal>(value, 0, 1);
    m_animated = m_value;
    if (m_builder) {
        m_builder(m_animated);
    }
}

} // namespace tovrin
