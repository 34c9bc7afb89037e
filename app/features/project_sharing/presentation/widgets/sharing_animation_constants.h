#pragma once

#include <QString>
#include <QWidget>

#include <chrono>

namespace tovrin {

// The entrance effects and the view transition the sharing screens share. Static members only.
class SharingAnimationConstants {
public:
    SharingAnimationConstants() = delete;

    static constexpr std::chrono::milliseconds kEntranceDuration{400};

    // Opacity 0 → 1 and scale 0.5 → 1.0 together, 400 ms, ease-out cubic, from when `target` is first shown.
    static void iconEntrance(QWidget* target);
    // Opacity 0 → 1 and a slide up from 20 % of its own height, both after `delay`, 400 ms, ease-out cubic.
    static void buttonEntrance(QWidget* target, std::chrono::milliseconds delay);
    // As the button entrance, sliding from 15 % of its own height.
    static void textEntrance(QWidget* target, std::chrono::milliseconds delay);
    // Places `child` at `animation` (0..1) of the fade-slide transition: its opacity is the animation, and
    // it rises from 4 % of its own height below its place along an ease-out cubic curve.
    static void fadeSlideTransitionBuilder(QWidget* child, qreal animation);
};

// A view switcher for keyed steps and cards: a view under a new key replaces the shown one through the
// fade-slide transition over `duration` (the entering view fades and rises in, the leaving one fades and
// sinks out); a view under the same key replaces it at once. The switcher owns the views it shows.
class KeyedStepSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit KeyedStepSwitcher(std::chrono::milliseconds duration, QWidget* parent = nullptr);

    void setStep(const QString& key, QWidget* view);
    QString currentKey() const { return m_key; }
    QWidget* currentView() const { return m_view; }

private:
    std::chrono::milliseconds m_duration;
    QString m_key;
    QWidget* m_view = nullptr;
};

} // namespace tovrin
