/*
 * Shows a notice card over an overlay widget, slides and fades it in, and takes it away on
 * request. One progress value, running from 0 to 1 and back, drives position, scale and opacity;
 * each animation step calls relayout() and repaints. A sibling widget of the same geometry paints
 * the shadow by reading the toast's state. A tap or an upward flick only emits dismissRequested();
 * startDismiss() plays the exit and schedules removeNow(), which reports removed() and deletes the
 * toast later.
 */
#include "core/presentation/toast/animated_toast.h"

#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/bottom_sheet/asset_icon.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/progress_animation.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace tovrin {

namespace {

constexpr int kPadding = 16;
constexpr int kIconSize = 24;
constexpr int kIconGap = 12;
constexpr int kTitleGap = 2;
constexpr qreal kCornerRadius = 12;
constexpr qreal kStartScale = 0.95;
constexpr int kShadowSpread = 10;
constexpr int kShadowDrop = 3;
constexpr qreal kStartOffsetShare = -0.3;
// Pointer speed is measured over the last stretch of a drag.
constexpr quint64 kVelocityWindowMs = 100;

QEasingCurve cubicBezier(qreal x1, qreal y1, qreal x2, qreal y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // An easing spline starts implicitly at (0,0) and has to end at (1,1), so only the two control
    // points vary.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

const QEasingCurve& easeIn() {
    static const QEasingCurve curve = cubicBezier(0.42, 0, 1, 1);
    return curve;
}

const QEasingCurve& easeOut() {
    static const QEasingCurve curve = cubicBezier(0, 0, 0.58, 1);
    return curve;
}

QFont titleFont(const QFont& base) {
    return Font().w500().s18().toFont(base);
}

QFont messageFont(const QFont& base) {
    return Font().w400().s16().toFont(base);
}

// Lines break at word boundaries, and inside a word only when the word alone is too wide.
std::unique_ptr<QTextLayout> wrapped(const QFont& font, const QString& text, int width) {
    // Measuring and painting both go through this function, so the line breaks that set the card's
    // height are the ones drawn.
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // At least one pixel, so that a card without room for text still gives the line a positive
        // width.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

// The bar across the top of what the overlay shows (the screen's app bar), found from the overlay's top
// edge: the largest widget there that spans most of the width and is no taller than a bar. None under a
// sheet, dialog or viewer that covers the window.
std::optional<QRect> topBarIn(const QWidget* overlay) {
    // The limit shrinks with a low window: 160 for a height of 600, but 100 for a height of 300.
    const int maxBarHeight = std::min(160, overlay->height() / 3);
    std::optional<QRect> bar;
    // Three probes along the top edge, since a single one may hit a gap between the bar's parts.
    // From each hit the loop climbs towards the overlay, because childAt() returns the innermost
    // widget, such as a button inside the bar.
    for (const int x : {overlay->width() / 2, overlay->width() / 4, overlay->width() * 3 / 4}) {
        const QWidget* widget = overlay->childAt(QPoint(x, 1));
        for (; widget != nullptr && widget != overlay; widget = widget->parentWidget()) {
            const QRect area(widget->mapTo(overlay, QPoint(0, 0)), widget->size());
            // Once an ancestor is taller than a bar it is taken for a page or container, and the
            // climb from this probe ends.
            if (area.height() > maxBarHeight) {
                break;
            }
            if (area.top() <= 1 && area.width() >= overlay->width() / 2 && (!bar || area.bottom() > bar->bottom())) {
                bar = area;
            }
        }
    }
    return bar;
}

int wrappedHeight(const QFont& font, const QString& text, int width) {
    // Zero tells layoutFor() that this text is absent, which also drops the gap between title and
    // message.
    if (text.isEmpty() || width <= 0) {
        return 0;
    }
    return static_cast<int>(std::ceil(wrapped(font, text, width)->boundingRect().height()));
}

} // namespace

// The card's soft shadow, painted behind the card by a widget of its own that lets every press through:
// only the card itself takes pointer input.
class AnimatedToast::Shadow final : public QWidget {
public:
    Shadow(AnimatedToast* toast, QWidget* overlay) : QWidget(overlay), m_toast(toast) {
        setObjectName(QStringLiteral("appToastShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_toast == nullptr) {
            return;
        }
        const qreal opacity = m_toast->shownOpacity();
        // This rectangle is in the toast's coordinates but fits here too, because relayout() gives
        // both widgets the same geometry.
        const QRectF card = m_toast->cardRectInWidget();
        if (card.isEmpty() || opacity <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        m_toast->applyScale(painter, card);
        // Many faint layers, each a little wider, so it fades out from the card's edge.
        QColor shade = AppColorTokens::of(this).shadow;
        // In the light theme this makes about 0.012 per layer (10/255 × 0.3). The layers overlap
        // and add up near the card, while only the widest reaches the outer edge.
        shade.setAlphaF(shade.alphaF() * 0.3F);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        for (int grow = 1; grow <= kShadowSpread; ++grow) {
            painter.drawRoundedRect(card.adjusted(-grow, -grow + kShadowDrop, grow, grow + kShadowDrop),
                                    kCornerRadius + grow, kCornerRadius + grow);
        }
    }

private:
    QPointer<AnimatedToast> m_toast;
};

AnimatedToast::AnimatedToast(const QString& title, const QString& message, ToastType type,
                             std::shared_ptr<Scheduler> scheduler, QWidget* overlay)
    : QWidget(overlay), m_title(title), m_message(message), m_type(type), m_scheduler(std::move(scheduler)) {
    setObjectName(QStringLiteral("appToast"));
    setFocusPolicy(Qt::NoFocus);
    // Read out as a notice; pressing it does what a click does: sends it away.
    setAccessibleName(m_title.isEmpty() ? m_message : m_title);
    setAccessibleDescription(m_title.isEmpty() ? QString() : m_message);
    AccessibleSemantics::set(this, QAccessible::Notification, {{QAccessibleActionInterface::pressAction(), [this] {
                                                                    if (!m_dismissing) {
                                                                        Q_EMIT dismissRequested();
                                                                    }
                                                                }}});
    // The overlay's resizes and new children matter to the toast, see eventFilter(). The shadow is
    // a child of the overlay, not of the toast, because a child would be clipped by the toast's
    // mask and painted above the card.
    if (overlay != nullptr) {
        overlay->installEventFilter(this);
        m_shadow = new Shadow(this, overlay);
    }

    // Must exist before the first relayout(), which reads progress() from it.
    m_animation = new ProgressAnimation(
        0,
        [this] {
            relayout();
            update();
        },
        this);

    relayout();
    raiseWithShadow();
    if (m_shadow != nullptr) {
        m_shadow->show();
    }
    show();
    // The entrance starts as soon as the card is up.
    m_animation->animateTo(1, kEntranceDuration);
}

AnimatedToast::~AnimatedToast() {
    // The overlay is the shadow's parent, so the shadow would otherwise outlive the toast.
    // Deleting null, when there is no overlay, does nothing.
    delete m_shadow.data();
}

void AnimatedToast::raiseWithShadow() {
    // Raise first, then tuck the shadow directly beneath, so that both end up above the overlay's
    // other children.
    raise();
    if (m_shadow != nullptr) {
        m_shadow->stackUnder(this);
    }
}

qreal AnimatedToast::shownOpacity() const {
    const qreal t = std::clamp<qreal>(progress(), 0, 1);
    // On exit the progress runs backwards, so the curve changes too: halfway, the opacity is about
    // 0.68 when entering and 0.32 when leaving.
    return (m_dismissing ? easeIn() : easeOut()).valueForProgress(t);
}

void AnimatedToast::applyScale(QPainter& painter, const QRectF& card) const {
    const qreal t = std::clamp<qreal>(progress(), 0, 1);
    // Same curves as in relayout(), so scale and slide move together. At half progress the motion
    // is 0.875 on entry, a scale of about 0.994, and 0.125 on exit, a scale of about 0.956.
    const qreal motion =
        QEasingCurve(m_dismissing ? QEasingCurve::InCubic : QEasingCurve::OutCubic).valueForProgress(t);
    const qreal scale = kStartScale + (1 - kStartScale) * motion;
    // Moving the origin to the card's centre and back makes the card shrink around its middle
    // rather than towards the widget's corner.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());
}

void AnimatedToast::finishAnimation() {
    m_animation->finish();
}

qreal AnimatedToast::progress() const {
    return m_animation->progress();
}

void AnimatedToast::startDismiss() {
    // A second request must not restart the exit or schedule another removal.
    if (m_dismissing || m_removed) {
        return;
    }
    // Set before the animation starts, because the opacity, scale and offset curves are chosen by
    // this flag.
    m_dismissing = true;
    m_animation->animateTo(0, kExitDuration);
    // Removal hangs on the scheduler's timer, not on the animation reporting its end.
    m_removeTimer = m_scheduler->singleShot(kExitDuration, [this] { removeNow(); });
}

void AnimatedToast::removeNow() {
    // Can be reached by the timer or by a direct call; the flag ensures that removed() is emitted
    // once.
    if (m_removed) {
        return;
    }
    m_removed = true;
    m_removeTimer.cancel();
    m_animation->stop();
    hide();
    if (m_shadow != nullptr) {
        m_shadow->hide();
    }
    Q_EMIT removed();
    // Deferred deletion keeps the object valid for the slots of removed() and for the callers
    // still on the stack.
    deleteLater();
}

AnimatedToast::TextLayout AnimatedToast::layoutFor(int cardWidth) const {
    TextLayout layout;
    // Text starts at 16 + 24 + 12 = 52, so a card 400 wide leaves 400 - 52 - 16 = 332 for it.
    const int textX = kPadding + kIconSize + kIconGap;
    const int textWidth = std::max(0, cardWidth - textX - kPadding);
    const int titleHeight = wrappedHeight(titleFont(font()), m_title, textWidth);
    const int messageHeight = wrappedHeight(messageFont(font()), m_message, textWidth);
    const int gap = titleHeight > 0 && messageHeight > 0 ? kTitleGap : 0;
    const int textHeight = titleHeight + gap + messageHeight;
    // The icon sets the minimum. A lone title 22 high gives a content height of 24, starts at 16 +
    // 1 = 17 and makes the card 56 high. With 22 + 2 + 19 = 43 of text the card is 75 high and the
    // icon is centred at 25.
    const int contentHeight = std::max(kIconSize, textHeight);
    const int textTop = kPadding + (contentHeight - textHeight) / 2;
    layout.icon = QRect(kPadding, kPadding + (contentHeight - kIconSize) / 2, kIconSize, kIconSize);
    layout.title = QRect(textX, textTop, textWidth, titleHeight);
    layout.message = QRect(textX, textTop + titleHeight + gap, textWidth, messageHeight);
    layout.height = contentHeight + 2 * kPadding;
    return layout;
}

QRect AnimatedToast::cardGeometry() const {
    const QWidget* overlay = parentWidget();
    // An empty rectangle leads to an empty card, which paintEvent() skips.
    if (overlay == nullptr) {
        return {};
    }
    // The side margins count towards the 480 of the widest toast.
    const int total = std::min(static_cast<int>(kOverlayMaxWidth), overlay->width());
    const int width = std::max(0, total - 2 * kSideMargin);
    // A very long text is cut rather than pushing the card off the window.
    int height = layoutFor(width).height;
    // Below the screen's app bar, so its buttons stay in view and usable; the desktop window has no top
    // safe inset.
    const std::optional<QRect> bar = topBarIn(overlay);
    // QRect::bottom() is the last row inside the bar, so one is added: a bar 56 high from row 0
    // has bottom 55, and the margin counts from 56.
    const int top = (bar ? bar->bottom() + 1 : 0) + kTopMargin;
    const int maxHeight = overlay->height() - top - kTopMargin;
    // If no room is left below the top margin, the height stays uncut instead of turning zero or
    // negative.
    if (maxHeight > 0) {
        height = std::min(height, maxHeight);
    }
    return QRect((overlay->width() - width) / 2, top, width, height);
}

QRectF AnimatedToast::cardRectInWidget() const {
    // The widget is larger than the card by the shadow margin on each side, so the card starts at
    // that offset.
    return QRectF(kShadowMargin, kShadowMargin, m_cardSize.width(), m_cardSize.height());
}

void AnimatedToast::relayout() {
    const QRect card = cardGeometry();
    m_cardSize = card.size();
    const QEasingCurve::Type motionCurve = m_dismissing ? QEasingCurve::InCubic : QEasingCurve::OutCubic;
    const qreal motion = QEasingCurve(motionCurve).valueForProgress(std::clamp<qreal>(progress(), 0, 1));
    // The card slides in from above by 30 percent of its height. For a height of 100 the offset
    // starts at -30; at half progress it is -4 on entry and -26 on exit.
    const int offset = static_cast<int>(std::round(kStartOffsetShare * card.height() * (1 - motion)));
    const QRect area =
        card.translated(0, offset).adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin);
    // The toast and its shadow must share this rectangle, as both paint with the same card
    // coordinates.
    setGeometry(area);
    // Presses outside the card reach whatever lies under the toast.
    setMask(QRegion(cardRectInWidget().toAlignedRect()));
    if (m_shadow != nullptr) {
        m_shadow->setGeometry(area);
        m_shadow->update();
    }
}

bool AnimatedToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
    } else if (watched == parentWidget() && event->type() == QEvent::ChildAdded &&
               static_cast<QChildEvent*>(event)->child() != this) {
        // A sheet or dialog opened after the toast raises itself; the notice stays above it.
        QMetaObject::invokeMethod(this, &AnimatedToast::raiseWithShadow, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void AnimatedToast::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = AppColorTokens::of(this);
    const qreal opacity = shownOpacity();
    const QRectF card = cardRectInWidget();
    if (card.isEmpty() || opacity <= 0) {
        return;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity);
    // Applied before anything is drawn, so background, icon and text scale as one.
    applyScale(painter, card);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.surface);
    painter.drawRoundedRect(card, kCornerRadius, kCornerRadius);

    // The rectangles from layoutFor() are relative to the card's corner, hence the shift of the
    // origin.
    painter.translate(card.topLeft());
    const TextLayout layout = layoutFor(static_cast<int>(card.width()));
    // cardGeometry() may have cut the height, while layoutFor() still returns the full text; the
    // clip keeps the rest from being drawn past the card.
    painter.setClipRect(QRectF(0, 0, card.width(), card.height()));
    AssetIcon::paint(painter, QRectF(layout.icon), toastTypeIconPath(m_type));
    painter.setPen(tokens.textPrimary);
    if (!m_title.isEmpty()) {
        wrapped(titleFont(font()), m_title, layout.title.width())->draw(&painter, layout.title.topLeft());
    }
    if (!m_message.isEmpty()) {
        wrapped(messageFont(font()), m_message, layout.message.width())->draw(&painter, layout.message.topLeft());
    }
}

void AnimatedToast::trackPointer(const QMouseEvent* event) {
    m_samples.push_back({event->timestamp(), event->globalPosition()});
    // Only the recent stretch matters for the speed.
    while (m_samples.size() > 2 && m_samples.back().timestamp - m_samples.front().timestamp > kVelocityWindowMs) {
        m_samples.erase(m_samples.begin());
    }
    // Past the drag distance the press is no longer a tap; up or down that far it is a vertical drag.
    const QPointF moved = event->globalPosition() - m_pressPosition;
    const int slop = QApplication::startDragDistance();
    // Both flags stay set until the next press, so returning to the start does not turn a drag
    // back into a tap. With a drag distance of 10, a move of (6, 6) cancels the tap, as 12 > 10,
    // but is no vertical drag.
    if (moved.manhattanLength() > slop) {
        m_tapCancelled = true;
    }
    if (std::abs(moved.y()) > slop) {
        m_verticalDrag = true;
    }
}

qreal AnimatedToast::releaseVelocity() const {
    if (m_samples.size() < 2) {
        return 0;
    }
    const Sample& last = m_samples.back();
    const Sample* first = &m_samples.front();
    // Finds the oldest sample inside the window. After a pause before the release only the last
    // sample qualifies; it is then compared with itself, and the speed is 0.
    for (const Sample& sample : m_samples) {
        if (last.timestamp - sample.timestamp <= kVelocityWindowMs) {
            first = &sample;
            break;
        }
    }
    // Events of one instant count as a flick over a millisecond.
    const qreal seconds = std::max<quint64>(1, last.timestamp - first->timestamp) / 1000.0;
    // Pixels per second, negative upwards: 30 pixels up within 50 ms gives -30 / 0.05 = -600.
    return (last.position.y() - first->position.y()) / seconds;
}

void AnimatedToast::mousePressEvent(QMouseEvent* event) {
    // Only the card takes pointer input; its shadow lets presses through.
    if (event->button() != Qt::LeftButton || !cardRectInWidget().contains(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    // A fresh press resets all drag state; samples left from an earlier one would distort the
    // speed.
    m_pressed = true;
    m_tapCancelled = false;
    m_verticalDrag = false;
    m_pressPosition = event->globalPosition();
    m_samples.clear();
    trackPointer(event);
}

void AnimatedToast::mouseMoveEvent(QMouseEvent* event) {
    // Moves that do not follow an accepted press are passed on.
    if (!m_pressed) {
        event->ignore();
        return;
    }
    event->accept();
    trackPointer(event);
}

void AnimatedToast::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed) {
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = false;
    // The release point counts as a sample too, so a quick last movement is included before tap
    // and flick are judged.
    trackPointer(event);
    // The exit is already running, so the press ends without another request.
    if (m_dismissing) {
        return;
    }
    // A press that stayed within the drag distance is a tap. Otherwise the drag must have been
    // vertical and fast enough at the end; a slow or sideways drag leaves the toast up.
    if (!m_tapCancelled) {
        Q_EMIT dismissRequested();
    } else if (m_verticalDrag && releaseVelocity() < kFlickVelocity) {
        Q_EMIT dismissRequested();
    }
}

} // namespace tovrin
