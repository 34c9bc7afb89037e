/*
 * Keeps one position and reports its changes through a callback. Direct settings and the values of
 * a running animation both end in step(), which stores the position before calling back, so the
 * callback reads the new one.
 */
#include "core/presentation/util/progress_animation.h"

namespace tovrin {

ProgressAnimation::ProgressAnimation(qreal initial, std::function<void()> onStep, QObject* parent)
    : QVariantAnimation(parent), m_progress(initial), m_onStep(std::move(onStep)) {
    connect(this, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { step(value.toReal()); });
}

void ProgressAnimation::setProgress(qreal progress) {
    stop();
    step(progress);
}

void ProgressAnimation::animateTo(qreal target, std::chrono::milliseconds duration, const QEasingCurve& easing) {
    // Stopping leaves m_progress where it was: a run reversed at 0.4 starts from 0.4.
    stop();
    setStartValue(m_progress);
    setEndValue(target);
    setDuration(static_cast<int>(duration.count()));
    setEasingCurve(easing);
    start();
}

void ProgressAnimation::finish() {
    if (state() == QAbstractAnimation::Running) {
        // Reaching the full duration delivers the end value through step() and ends the run.
        setCurrentTime(duration());
    }
}

void ProgressAnimation::step(qreal progress) {
    m_progress = progress;
    if (m_onStep) {
        m_onStep();
    }
}

} // namespace tovrin
