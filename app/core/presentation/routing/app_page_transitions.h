#pragma once

#include <QEasingCurve>

class QVariantAnimation;
class QWidget;

namespace tovrin {

// The page transition of the navigator: the new page slides in from the right over the covered page,
// which shifts left by a third of the width; going back runs the same motion the other way.
class AppPageTransitions {
public:
    static constexpr int kForwardMilliseconds = 400;
    static constexpr int kReverseMilliseconds = 350;
    // How far the covered page moves left, as a share of the width.
    static constexpr double kCoveredShift = 1.0 / 3.0;

    // Fast start, long gentle landing, like the platform's own page slide.
    static QEasingCurve curve() { return QEasingCurve(QEasingCurve::OutCubic); }

    // Off in tests that only care where navigation ends: pages then change at once.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

    // Starts the slide of `top` (the page coming in when forward, going out when not) over `covered`
    // inside `host`, and returns the running animation (owned by the host). With animations off both
    // pages are put at their end positions and null is returned.
    static QVariantAnimation* cupertino(QWidget* host, QWidget* top, QWidget* covered, bool forward);
};

} // namespace tovrin
