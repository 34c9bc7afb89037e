#pragma once

#include "core/presentation/toast/toast_type.h"
#include "core/util/scheduler.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

class QPainter;

namespace tovrin {

class ProgressAnimation;

// The card of one toast, at the top centre of its overlay: the type's icon, the title and the message on
// white. It fades, grows and slides in when shown and back out when dismissed, then removes itself.
// A tap or a quick upward flick asks for dismissal (dismissRequested); the card's owner decides. It
// stands below the screen's app bar, and only the card takes pointer input: presses on its shadow and
// around it reach what lies under it.
class AnimatedToast final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEntranceDuration{450};
    static constexpr std::chrono::milliseconds kExitDuration{300};
    // An upward flick faster than this (logical pixels per second, negative = up) dismisses.
    static constexpr qreal kFlickVelocity = -100;
    static constexpr int kTopMargin = 16;
    static constexpr int kSideMargin = 16;
    static constexpr int kShadowMargin = 14;

    // The scheduler times the end of the exit, after which the card is gone.
    AnimatedToast(const QString& title, const QString& message, ToastType type, std::shared_ptr<Scheduler> scheduler,
                  QWidget* overlay);
    ~AnimatedToast() override;

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    ToastType type() const { return m_type; }
    bool isDismissing() const { return m_dismissing; }
    bool isRemoved() const { return m_removed; }
    // 0 before the entrance, 1 in full view.
    qreal progress() const;
    ProgressAnimation* animation() const { return m_animation; }
    // Jumps a running entrance or exit animation to its end (grabs and tests).
    void finishAnimation();
    // Where the card stands in full view, in the overlay's coordinates: 16 below the app bar across the
    // top of the overlay (16 below the top when there is none), centred.
    QRect cardGeometry() const;

    // Runs the exit and removes the card when it has run; a second call changes nothing.
    void startDismiss();
    // Takes the card away at once, without animation.
    void removeNow();

Q_SIGNALS:
    void dismissRequested();
    void removed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Shadow;

    struct TextLayout {
        QRect icon;
        QRect title;
        QRect message;
        int height = 0;
    };

    TextLayout layoutFor(int cardWidth) const;
    void relayout();
    QRectF cardRectInWidget() const;
    // Records a pointer position of the current press for the flick speed and the tap/drag decision.
    void trackPointer(const QMouseEvent* event);
    qreal releaseVelocity() const;
    // Raises the card above later siblings, its shadow right under it.
    void raiseWithShadow();
    // The opacity and the scale (around the card's centre) of the current animation step.
    qreal shownOpacity() const;
    void applyScale(QPainter& painter, const QRectF& card) const;

    QString m_title;
    QString m_message;
    ToastType m_type;
    std::shared_ptr<Scheduler> m_scheduler;
    ProgressAnimation* m_animation = nullptr;
    Timer m_removeTimer;
    bool m_dismissing = false;
    bool m_removed = false;
    QSize m_cardSize;
    QPointer<Shadow> m_shadow;

    struct Sample {
        quint64 timestamp;
        QPointF position;
    };
    bool m_pressed = false;
    bool m_tapCancelled = false;
    bool m_verticalDrag = false;
    QPointF m_pressPosition;
    std::vector<Sample> m_samples;
};

} // namespace tovrin
