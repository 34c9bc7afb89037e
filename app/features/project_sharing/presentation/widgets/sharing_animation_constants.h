#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

namespace tovrin {

class ScheduledAnimation;

// The entrance effects and the view transition the sharing screens share. Static members only. The
// effects run on the registered scheduler's frames (virtual time under test) and draw through a
// SharingTransformEffect on the target, which they leave switched off once in place.
class SharingAnimationConstants {
public:
    SharingAnimationConstants() = delete;

    static constexpr std::chrono::milliseconds kEntranceDuration{400};
    static constexpr std::chrono::milliseconds kShakeDuration{400};
    static constexpr qreal kIconStartScale = 0.5;
    static constexpr qreal kButtonSlide = 0.20;
    static constexpr qreal kTextSlide = 0.15;
    static constexpr qreal kTransitionSlide = 0.04;

    // Opacity 0 → 1 and scale 0.5 → 1.0 together, 400 ms, ease-out cubic, from when `target` is first shown.
    static void iconEntrance(QWidget* target);
    // Opacity 0 → 1 and a slide up from 20 % of its own height, both after `delay`, 400 ms, ease-out cubic.
    static void buttonEntrance(QWidget* target, std::chrono::milliseconds delay);
    // As the button entrance, sliding from 15 % of its own height.
    static void textEntrance(QWidget* target, std::chrono::milliseconds delay);
    // Places `child` at `animation` (0..1) of the fade-slide transition: its opacity is the animation, and
    // it rises from 4 % of its own height below its place along an ease-out cubic curve.
    static void fadeSlideTransitionBuilder(QWidget* child, qreal animation);
    // A short sideways shake (400 ms, dying out), after `delay` from when `target` is first shown; it
    // moves only the picture, and combines with an entrance on the same target.
    static void shakeOnce(QWidget* target, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Places `child` at `animation` (0..1) of the dialog's step transition: it fades with an ease-out curve
    // and is revealed from its top edge, the shown share of its height following the same curved value.
    static void heightRevealTransitionBuilder(QWidget* child, qreal animation);

    // The standard curves by their usual names.
    static QEasingCurve easeOut();
    static QEasingCurve easeIn();
};

// A view switcher for keyed steps and cards: a view under a new key replaces the shown one through a
// transition over `duration` (the entering view comes in, the leaving one goes out, both stacked with the
// new one on top); a view under the same key replaces it at once. The first view shows at once. The
// switcher owns the views it shows.
//
// fadeSlide (the scan overlay's cards): the fade-slide transition, both ways ease-in-out; views fill the
// switcher. heightReveal (the manual connection dialog's steps): the entering view with ease-out cubic,
// the leaving one with ease-in, each faded and revealed from its top; views keep their own height,
// aligned to the top, and the switcher is as high as the tallest shown share.
class KeyedStepSwitcher : public QWidget {
    Q_OBJECT
public:
    enum class Transition { fadeSlide, heightReveal };

    explicit KeyedStepSwitcher(std::chrono::milliseconds duration, QWidget* parent = nullptr);
    KeyedStepSwitcher(std::chrono::milliseconds duration, Transition transition, QWidget* parent = nullptr);
    ~KeyedStepSwitcher() override;

    void setStep(const QString& key, QWidget* view);
    QString currentKey() const { return m_key; }
    QWidget* currentView() const { return m_view; }
    // Whether a switch is still running (the leaving views are still there).
    bool isSwitching() const { return !m_leaving.empty(); }
    Transition transition() const { return m_transition; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Leaving {
        QPointer<QWidget> view;
        qreal startValue = 1;
        qreal value = 1;
    };

    void apply(QWidget* view, qreal value) const;
    void step(qreal progress);
    void finishSwitch();
    void placeViews();
    int viewHeight(QWidget* view, int width) const;
    qreal shownShare(qreal value) const;

    std::chrono::milliseconds m_duration;
    Transition m_transition = Transition::fadeSlide;
    QEasingCurve m_inCurve;
    QEasingCurve m_outCurve;
    QString m_key;
    QPointer<QWidget> m_view;
    qreal m_viewValue = 1;
    std::vector<Leaving> m_leaving;
    std::unique_ptr<ScheduledAnimation> m_animation;
};

} // namespace tovrin
