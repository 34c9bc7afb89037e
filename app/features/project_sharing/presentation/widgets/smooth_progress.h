#pragma once

#include <QEasingCurve>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

class ScheduledAnimation;

// A displayed value that follows a given value between 0 and 1: it starts at the clamped value, and
// whenever the value changes it animates to the new clamped value over its duration with its curve. Every
// frame (and the start) goes to the builder with the current animated value. The frames come from the
// registered scheduler (virtual time under test).
class SmoothProgress : public QObject {
    Q_OBJECT
public:
    SmoothProgress(qreal value, std::function<void(qreal)> builder, std::chrono::milliseconds duration,
                   QEasingCurve curve, QObject* parent = nullptr);
    ~SmoothProgress() override;

    void setValue(qreal value);
    qreal value() const { return m_value; }
    qreal animatedValue() const { return m_animated; }

private:
    void show(qreal animated);

    qreal m_value = 0;
    qreal m_animated = 0;
    std::function<void(qreal)> m_builder;
    std::chrono::milliseconds m_duration;
    QEasingCurve m_curve;
    std::unique_ptr<ScheduledAnimation> m_animation;
};

} // namespace tovrin
