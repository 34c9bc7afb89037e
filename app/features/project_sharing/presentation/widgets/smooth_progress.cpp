/*
 * Turns jumps in a progress value into a run of frames for the builder. setValue() starts an
 * animation towards the new target, and each frame passes through show(), which records the shown
 * value before handing it on.
 */
#include "features/project_sharing/presentation/widgets/smooth_progress.h"

#include "core/presentation/state/scheduled_animation.h"
#include "core/util/uncaught_error.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

qreal clampedSmoothProgress(qreal value) {
    // A value that is not a number shows as nothing done rather than poisoning the animation.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp<qreal>(value, 0, 1);
}

} // namespace

SmoothProgress::SmoothProgress(qreal value, std::function<void(qreal)> builder, std::chrono::milliseconds duration,
                               QEasingCurve curve, QObject* parent)
    : QObject(parent), m_value(clampedSmoothProgress(value)), m_animated(m_value), m_builder(std::move(builder)),
      m_duration(duration), m_curve(std::move(curve)), m_animation(std::make_unique<ScheduledAnimation>()) {
    show(m_animated);
}

SmoothProgress::~SmoothProgress() {
    m_animation->stop();
}

void SmoothProgress::setValue(qreal value) {
    const qreal target = clampedSmoothProgress(value);
    // Compared with the last target, not the shown value, so repeating a target does not restart
    // its animation.
    if (target == m_value) {
        return;
    }
    m_value = target;
    // Starts from what is on screen: with 0.4 showing and a target of 0.8, an eased value of 0.5
    // shows 0.6.
    const qreal from = m_animated;
    m_animation->start(m_duration, m_curve,
                       [this, from, target](qreal eased) { show(from + (target - from) * eased); });
}

void SmoothProgress::show(qreal animated) {
    m_animated = animated;
    if (m_builder) {
        // The copy keeps the callable alive should the builder replace or delete this object
        // during the call.
        const std::function<void(qreal)> builder = m_builder;
        runGuarded(QStringLiteral("smooth progress frame"), [&builder, animated] { builder(animated); });
    }
}

} // namespace tovrin
