/*
 * Animates widgets by setting opacity, scale, offset and height on a SharingTransformEffect
 * attached to them. The entrance functions each create a runner that plays once on its target,
 * while the two transition builders only set the pose for a given progress and leave the timing to
 * the caller. KeyedStepSwitcher is such a caller: it swaps one child view for another when the key
 * changes and drives both poses from a single animation. It also reports a height that follows the
 * transition, so the layout around it moves along.
 */
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"

#include "core/presentation/state/scheduled_animation.h"
#include "features/project_sharing/presentation/widgets/sharing_transform_effect.h"

#include <QEvent>
#include <QPointF>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

enum class SharingEntranceKind { icon, button, text, shake };

// Runs one entrance on one widget: waits for the widget's first showing, then steps the widget's effect
// over the delay and the duration. It lives as a child of the widget and goes when done.
class SharingEntranceRunner final : public QObject {
public:
    // The target is the parent, so the runner cannot outlive it. A negative delay counts as none.
    SharingEntranceRunner(QWidget* target, SharingEntranceKind kind, std::chrono::milliseconds delay)
        : QObject(target), m_target(target), m_kind(kind), m_delay(std::max(delay, std::chrono::milliseconds(0))),
          m_animation(nullptr) {
        // Out of sight (or in its start pose) until it runs.
        apply(0);
        if (target->isVisible()) {
            start();
        } else {
            target->installEventFilter(this);
        }
    }

protected:
    // Only the first showing starts the entrance: the filter is taken off and the flag is set, so
    // hiding and showing the widget again does not replay it. The event is still passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target && event->type() == QEvent::Show && !m_started) {
            m_target->removeEventFilter(this);
            start();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::chrono::milliseconds duration() const {
        return m_kind == SharingEntranceKind::shake ? SharingAnimationConstants::kShakeDuration
                                                    : SharingAnimationConstants::kEntranceDuration;
    }

    void start() {
        m_started = true;
        // Delay and movement run as one linear animation. With a delay of 100 ms and a movement of
        // 300 ms the total is 400, so progress 0.25 means 100 ms elapsed and the movement is just
        // beginning.
        const auto total = m_delay + duration();
        m_animation.start(
            total, QEasingCurve(QEasingCurve::Linear),
            [this, total](qreal progress) { apply(progress * static_cast<qreal>(total.count())); },
            [this] { deleteLater(); });
    }

    // `elapsed` in milliseconds since the start, delay included.
    void apply(qreal elapsed) {
        SharingTransformEffect* effect = SharingTransformEffect::on(m_target);
        if (effect == nullptr) {
            return;
        }
        // Time within the movement alone, from 0 to 1. During the delay the fraction is negative
        // and is clamped to 0, which holds the start pose.
        const qreal local = std::clamp<qreal>(
            (elapsed - static_cast<qreal>(m_delay.count())) / static_cast<qreal>(duration().count()), 0, 1);
        if (m_kind == SharingEntranceKind::shake) {
            // Three swings that die out, back in place at the end.
            constexpr qreal kAmplitude = 8;
            // The sine passes through three full periods while the factor (1 - local) shrinks to
            // zero. At local = 1/12 the sine is 1 and the offset is 8 * 11/12, about 7.3. Opacity
            // is not touched, so a widget waiting to shake stays visible.
            effect->setOffsetX(kAmplitude * (1 - local) * std::sin(local * 6 * std::numbers::pi));
            return;
        }
        // The easing is fast at first: halfway through, the eased value is already 0.875, so an
        // eighth of the slide or growth is left.
        const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(local);
        effect->setOpacity(eased);
        switch (m_kind) {
        case SharingEntranceKind::icon:
            effect->setScale(SharingAnimationConstants::kIconStartScale +
                             (1 - SharingAnimationConstants::kIconStartScale) * eased);
            break;
        case SharingEntranceKind::button:
            effect->setOffsetYFactor(SharingAnimationConstants::kButtonSlide * (1 - eased));
            break;
        case SharingEntranceKind::text:
            effect->setOffsetYFactor(SharingAnimationConstants::kTextSlide * (1 - eased));
            break;
        // Already handled above; the case is listed so that the switch names each kind.
        case SharingEntranceKind::shake:
            break;
        }
    }

    QWidget* m_target;
    SharingEntranceKind m_kind;
    std::chrono::milliseconds m_delay;
    ScheduledAnimation m_animation;
    bool m_started = false;
};

void startSharingEntrance(QWidget* target, SharingEntranceKind kind, std::chrono::milliseconds delay) {
    if (target == nullptr) {
        return;
    }
    // No pointer is kept, since the runner belongs to the target and deletes itself when its
    // animation ends.
    new SharingEntranceRunner(target, kind, delay);
}

} // namespace

// Starts quickly and slows to a stop. The last point must be (1, 1), where Qt expects an easing
// spline to end.
QEasingCurve SharingAnimationConstants::easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The counterpart of easeOut: it starts slowly and is fastest at the end.
QEasingCurve SharingAnimationConstants::easeIn() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void SharingAnimationConstants::iconEntrance(QWidget* target) {
    startSharingEntrance(target, SharingEntranceKind::icon, std::chrono::milliseconds(0));
}

void SharingAnimationConstants::buttonEntrance(QWidget* target, std::chrono::milliseconds delay) {
    startSharingEntrance(target, SharingEntranceKind::button, delay);
}

void SharingAnimationConstants::textEntrance(QWidget* target, std::chrono::milliseconds delay) {
    startSharingEntrance(target, SharingEntranceKind::text, delay);
}

void SharingAnimationConstants::shakeOnce(QWidget* target, std::chrono::milliseconds delay) {
    startSharingEntrance(target, SharingEntranceKind::shake, delay);
}

void SharingAnimationConstants::fadeSlideTransitionBuilder(QWidget* child, qreal animation) {
    SharingTransformEffect* effect = SharingTransformEffect::on(child);
    if (effect == nullptr) {
        return;
    }
    // Opacity follows the value directly while the slide is eased, so at 0.5 the child is half
    // opaque with only 0.125 of the slide left.
    const qreal value = std::clamp<qreal>(animation, 0, 1);
    effect->setOpacity(value);
    effect->setOffsetYFactor(kTransitionSlide * (1 - QEasingCurve(QEasingCurve::OutCubic).valueForProgress(value)));
}

void SharingAnimationConstants::heightRevealTransitionBuilder(QWidget* child, qreal animation) {
    SharingTransformEffect* effect = SharingTransformEffect::on(child);
    if (effect == nullptr) {
        return;
    }
    // One curved value drives both opacity and height. shownShare uses the same curve, and the two
    // must stay alike or the reported height would drift from the revealed part.
    const qreal curved = std::clamp<qreal>(easeOut().valueForProgress(std::clamp<qreal>(animation, 0, 1)), 0, 1);
    effect->setOpacity(curved);
    effect->setHeightFactor(curved);
}

KeyedStepSwitcher::KeyedStepSwitcher(std::chrono::milliseconds duration, QWidget* parent)
    : KeyedStepSwitcher(duration, Transition::fadeSlide, parent) {}

KeyedStepSwitcher::KeyedStepSwitcher(std::chrono::milliseconds duration, Transition transition, QWidget* parent)
    : QWidget(parent), m_duration(duration), m_transition(transition),
      m_animation(std::make_unique<ScheduledAnimation>()) {
    // The curves for entering and leaving are fixed here, since the transition kind is set once
    // for the switcher's life.
    if (transition == Transition::fadeSlide) {
        m_inCurve = ScheduledAnimation::easeInOut();
        m_outCurve = ScheduledAnimation::easeInOut();
    } else {
        m_inCurve = QEasingCurve(QEasingCurve::OutCubic);
        m_outCurve = SharingAnimationConstants::easeIn();
    }
}

KeyedStepSwitcher::~KeyedStepSwitcher() {
    // The animation's steps touch the views: stop it before they go with this widget.
    m_animation->stop();
}

void KeyedStepSwitcher::apply(QWidget* view, qreal value) const {
    if (view == nullptr) {
        return;
    }
    if (m_transition == Transition::fadeSlide) {
        SharingAnimationConstants::fadeSlideTransitionBuilder(view, value);
    } else {
        SharingAnimationConstants::heightRevealTransitionBuilder(view, value);
    }
}

// Makes the view the one shown for the key and takes it over as a child; a view that is replaced
// is deleted here, so callers must not use it again. The same key swaps the content without a
// transition, the first step and a zero duration show the view at once, and any other key starts a
// switch. A null view is allowed and leaves the step empty.
void KeyedStepSwitcher::setStep(const QString& key, QWidget* view) {
    if (view != nullptr) {
        view->setParent(this);
    }
    // The test is for a null key, so an empty but non-null key already counts as a step.
    const bool first = m_key.isNull() && m_view == nullptr && m_leaving.empty();
    if (!first && key == m_key) {
        // Same step, new content: no transition, the new view takes the old one's place and pose.
        if (m_view != nullptr && m_view != view) {
            m_view->hide();
            m_view->deleteLater();
        }
        // The value is kept, so during a running switch the new view carries on from the old one's
        // pose; the animation looks up m_view at each step and moves the new view from then on.
        m_view = view;
        apply(m_view, m_viewValue);
        placeViews();
        if (m_view != nullptr) {
            m_view->show();
            m_view->raise();
        }
        updateGeometry();
        return;
    }
    m_key = key;
    if (first || m_duration.count() <= 0) {
        if (m_view != nullptr && m_view != view) {
            m_view->hide();
            m_view->deleteLater();
        }
        m_view = view;
        m_viewValue = 1;
        apply(m_view, 1);
        placeViews();
        if (m_view != nullptr) {
            m_view->show();
        }
        updateGeometry();
        return;
    }
    // A switch still running ends for the views already leaving; the shown one leaves from where it is.
    m_animation->stop();
    for (Leaving& leaving : m_leaving) {
        if (leaving.view != nullptr) {
            leaving.view->hide();
            leaving.view->deleteLater();
        }
    }
    // After this at most the view shown until now is added, so no more than one view is leaving at
    // a time.
    m_leaving.clear();
    if (m_view != nullptr) {
        // The present value is also the start value: a view that had only come in to 0.6 leaves
        // from 0.6 instead of jumping to 1 first.
        m_leaving.push_back(Leaving{m_view, m_viewValue, m_viewValue});
    }
    m_view = view;
    m_viewValue = 0;
    // The start pose is set before the view is shown, so it does not appear at full strength for a
    // moment.
    apply(m_view, 0);
    placeViews();
    if (m_view != nullptr) {
        m_view->show();
        m_view->raise();
    }
    updateGeometry();
    m_animation->start(
        m_duration, QEasingCurve(QEasingCurve::Linear), [this](qreal progress) { step(progress); },
        [this] { finishSwitch(); });
}

// The new view follows the entering curve while the old one runs the leaving curve backwards,
// scaled by its start value. A view that starts leaving at 0.6 has 0.6 * 1 at progress 0 and 0.6 *
// 0 at progress 1.
void KeyedStepSwitcher::step(qreal progress) {
    m_viewValue = m_inCurve.valueForProgress(progress);
    apply(m_view, m_viewValue);
    for (Leaving& leaving : m_leaving) {
        leaving.value = leaving.startValue * m_outCurve.valueForProgress(1 - progress);
        apply(leaving.view, leaving.value);
    }
    // Only the height reveal changes the reported height during a switch, so a fade needs no new
    // layout at each step.
    if (m_transition == Transition::heightReveal) {
        updateGeometry();
        placeViews();
    }
}

void KeyedStepSwitcher::finishSwitch() {
    for (Leaving& leaving : m_leaving) {
        if (leaving.view != nullptr) {
            leaving.view->hide();
            leaving.view->deleteLater();
        }
    }
    // The list is emptied and the value set to 1 before placing, because placeViews gives the view
    // the whole area only when both hold.
    m_leaving.clear();
    m_viewValue = 1;
    apply(m_view, 1);
    placeViews();
    updateGeometry();
}

// The share of a view's height that counts towards the switcher's own height. A fading view counts
// in full from the start.
qreal KeyedStepSwitcher::shownShare(qreal value) const {
    if (m_transition == Transition::fadeSlide) {
        return 1;
    }
    return std::clamp<qreal>(SharingAnimationConstants::easeOut().valueForProgress(std::clamp<qreal>(value, 0, 1)), 0,
                             1);
}

int KeyedStepSwitcher::viewHeight(QWidget* view, int width) const {
    if (view == nullptr) {
        return 0;
    }
    if (view->hasHeightForWidth()) {
        return view->heightForWidth(width);
    }
    return view->sizeHint().height();
}

QSize KeyedStepSwitcher::sizeHint() const {
    int width = 0;
    int height = 0;
    const auto consider = [&](QWidget* view, qreal value) {
        if (view == nullptr) {
            return;
        }
        const QSize hint = view->sizeHint();
        width = std::max(width, hint.width());
        height = std::max(height, static_cast<int>(std::ceil(hint.height() * shownShare(value))));
    };
    consider(m_view, m_viewValue);
    for (const Leaving& leaving : m_leaving) {
        consider(leaving.view, leaving.value);
    }
    return QSize(width, height);
}

// Zero lets a parent layout squeeze the switcher below the size of its content.
QSize KeyedStepSwitcher::minimumSizeHint() const {
    return QSize(0, 0);
}

bool KeyedStepSwitcher::hasHeightForWidth() const {
    return true;
}

// The same rule as in sizeHint, but with each view measured at the given width, so wrapped text
// counts with its real height.
int KeyedStepSwitcher::heightForWidth(int width) const {
    int height = 0;
    const auto consider = [&](QWidget* view, qreal value) {
        if (view != nullptr) {
            height = std::max(height, static_cast<int>(std::ceil(viewHeight(view, width) * shownShare(value))));
        }
    };
    consider(m_view, m_viewValue);
    for (const Leaving& leaving : m_leaving) {
        consider(leaving.view, leaving.value);
    }
    return height;
}

void KeyedStepSwitcher::placeViews() {
    const auto place = [this](QWidget* view) {
        if (view == nullptr) {
            return;
        }
        if (m_transition == Transition::fadeSlide) {
            view->setGeometry(rect());
        } else if (view == m_view && m_leaving.empty() && m_viewValue >= 1) {
            // Shown whole: the view takes the room it was given, so one taller than a short window
            // scrolls its own content instead of being cut off.
            view->setGeometry(rect());
        } else {
            // During a height reveal the view keeps its natural height at the top edge, so its
            // content is not laid out anew at each step; the effect's height factor does the
            // revealing.
            view->setGeometry(0, 0, width(), std::max(viewHeight(view, width()), 0));
        }
    };
    for (const Leaving& leaving : m_leaving) {
        place(leaving.view);
    }
    place(m_view);
}

// The views are placed by hand, not by a QLayout, so a new size has to be passed on to them here.
void KeyedStepSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews();
}

bool KeyedStepSwitcher::event(QEvent* event) {
    // A shown view that changes its size asks its parent, this switcher, to lay out again.
    if (event->type() == QEvent::LayoutRequest) {
        // The views are placed within the present size first; updateGeometry then asks the parent
        // for a new one, which comes back through resizeEvent if the size changes.
        placeViews();
        updateGeometry();
    }
    return QWidget::event(event);
}

} // namespace tovrin
