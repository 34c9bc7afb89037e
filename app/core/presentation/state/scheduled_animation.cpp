#include "core/presentation/state/scheduled_animation.h"

#include "core/infrastructure/app/service_locator.h"

#include <QCoreApplication>
#include <QPointF>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

std::shared_ptr<Scheduler> qtSchedulerForAnimations() {
    // Lives as long as the application object; its timers stop with it.
    static QPointer<QtScheduler> scheduler;
    if (scheduler == nullptr) {
        scheduler = new QtScheduler(QCoreApplication::instance());
    }
    return std::shared_ptr<Scheduler>(scheduler.data(), [](Scheduler*) {});
}

} // namespace

ScheduledAnimation::ScheduledAnimation(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(schedulerOr(std::move(scheduler))) {}

ScheduledAnimation::~ScheduledAnimation() = default;

std::shared_ptr<Scheduler> ScheduledAnimation::schedulerOr(std::shared_ptr<Scheduler> given) {
    if (given) {
        return given;
    }
    if (sl().isRegistered<Scheduler>()) {
        return sl().get<Scheduler>();
    }
    return qtSchedulerForAnimations();
}

QEasingCurve ScheduledAnimation::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void ScheduledAnimation::start(std::chrono::milliseconds duration, const QEasingCurve& curve, Step onStep,
                               Done onDone) {
    stop();
    m_duration = duration;
    m_elapsed = std::chrono::milliseconds(0);
    m_curve = curve;
    m_onStep = std::move(onStep);
    m_onDone = std::move(onDone);
    m_running = true;
    if (duration.count() <= 0) {
        complete();
        return;
    }
    m_ticker = m_scheduler->periodic(kFrame, [this] { tick(); });
    // The last frame lands on the end of the duration rather than up to a frame after it.
    m_finisher = m_scheduler->singleShot(duration, [this] { complete(); });
}

void ScheduledAnimation::stop() {
    m_ticker.cancel();
    m_finisher.cancel();
    m_running = false;
    m_onStep = {};
    m_onDone = {};
}

void ScheduledAnimation::finish() {
    if (m_running) {
        complete();
    }
}

void ScheduledAnimation::tick() {
    m_elapsed += kFrame;
    if (m_elapsed >= m_duration) {
        complete();
        return;
    }
    const qreal t = static_cast<qreal>(m_elapsed.count()) / static_cast<qreal>(m_duration.count());
    // The step may start another run of this animation: call a copy.
    const Step step = m_onStep;
    if (step) {
        step(m_curve.valueForProgress(t));
    }
}

void ScheduledAnimation::complete() {
    m_ticker.cancel();
    m_finisher.cancel();
    m_running = false;
    // The callbacks may start a new run, or end the owner: take them off first.
    const Step step = std::exchange(m_onStep, {});
    const Done done = std::exchange(m_onDone, {});
    if (step) {
        step(1.0);
    }
    if (done) {
        done();
    }
}

} // namespace tovrin
