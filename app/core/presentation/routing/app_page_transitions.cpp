/*
 * Slides one page over another by animating a single number from 0 to 1 and working out the place
 * of both pages and an edge shadow from it at each step. The widgets are first shown and stacked,
 * then put at their starting places, and only then does the animation run. A null result means
 * that nothing will run or signal an end, so the caller does its own finishing. The on/off switch
 * is one flag for the whole process, read as a transition starts.
 */
#include "core/presentation/routing/app_page_transitions.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace tovrin {

namespace {

bool g_animationsEnabled = true;

// The soft shadow the sliding page throws onto the page it covers.
class EdgeShadow final : public QWidget {
public:
    static constexpr int kWidth = 14;

    explicit EdgeShadow(QWidget* parent) : QWidget(parent) {
        // The shadow lies over the covered page, so clicks pass through it and no background is
        // filled in behind the gradient.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor dark = widgetColorTokens(this).shadow;
        dark.setAlphaF(0.12);
        QColor clear = dark;
        clear.setAlphaF(0.0);
        QLinearGradient gradient(0, 0, width(), 0);
        gradient.setColorAt(0.0, clear);
        gradient.setColorAt(1.0, dark);
        painter.fillRect(rect(), gradient);
    }
};

} // namespace

void AppPageTransitions::setAnimationsEnabled(bool enabled) {
    g_animationsEnabled = enabled;
}

bool AppPageTransitions::animationsEnabled() {
    return g_animationsEnabled;
}

QVariantAnimation* AppPageTransitions::cupertino(QWidget* host, QWidget* top, QWidget* covered, bool forward) {
    if (host == nullptr || top == nullptr) {
        return nullptr;
    }
    // Places both pages for a share `shown` (0..1) of the top page being in view.
    const auto place = [host = QPointer<QWidget>(host), top = QPointer<QWidget>(top),
                        covered = QPointer<QWidget>(covered)](double shown, QWidget* shadow) {
        // Guarded pointers: a page deleted during the slide is skipped while the other moves on.
        if (!host) {
            return;
        }
        const int width = host->width();
        const int height = host->height();
        // With width 900 and shown 0.25, the top page is at x = 675, the covered one at -75 and
        // the shadow at 661.
        const int topX = static_cast<int>(std::lround(width * (1.0 - shown)));
        if (top) {
            top->setGeometry(topX, 0, width, height);
        }
        if (covered) {
            covered->setGeometry(static_cast<int>(std::lround(-width * kCoveredShift * shown)), 0, width, height);
        }
        if (shadow != nullptr) {
            shadow->setGeometry(topX - EdgeShadow::kWidth, 0, EdgeShadow::kWidth, height);
        }
    };

    top->show();
    if (covered != nullptr) {
        covered->show();
        covered->stackUnder(top);
    }
    top->raise();
    // The first page of a stack has nothing to slide over: it is simply there.
    if (!g_animationsEnabled || covered == nullptr) {
        place(forward ? 1.0 : 0.0, nullptr);
        return nullptr;
    }

    auto* shadow = new EdgeShadow(host);
    shadow->show();
    // Directly under the top page means above the covered one, which was stacked lower before.
    shadow->stackUnder(top);
    auto* animation = new QVariantAnimation(host);
    animation->setDuration(forward ? kForwardMilliseconds : kReverseMilliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(curve());
    // The shadow is the context object, so the connection ends with it and no step uses a deleted
    // shadow.
    QObject::connect(animation, &QVariantAnimation::valueChanged, shadow,
                     [place, shadow, forward](const QVariant& value) {
                         const double progress = value.toDouble();
                         place(forward ? progress : 1.0 - progress, shadow);
                     });
    QObject::connect(animation, &QVariantAnimation::finished, shadow, &QObject::deleteLater);
    place(forward ? 0.0 : 1.0, shadow);
    // The animation deletes itself once stopped, so a caller keeping the pointer needs a guarded
    // one.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace tovrin
