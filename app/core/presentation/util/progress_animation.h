#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include <chrono>
#include <functional>

namespace tovrin {

// A position between 0 (hidden, off) and 1 (shown, on) that a widget animates and draws from. Every
// change, animated or set directly, goes to the step callback, which relays out and repaints.
class ProgressAnimation final : public QVariantAnimation {
    Q_OBJECT
public:
    ProgressAnimation(qreal initial, std::function<void()> onStep, QObject* parent);

    qreal progress() const { return m_progress; }
    // Stops a run and puts the position at `progress` at once (a drag).
    void setProgress(qreal progress);
    // Runs from the current position, wherever a previous run left it, to `target`.
    void animateTo(qreal target, std::chrono::milliseconds duration, const QEasingCurve& easing = QEasingCurve());
    // Jumps a running animation to its end.
    void finish();

private:
    void step(qreal progress);

    qreal m_progress;
    std::function<void()> m_onStep;
};

} // namespace tovrin
