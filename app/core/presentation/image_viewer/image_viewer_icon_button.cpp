/*
 * Paints a round button in layers: the disc, the focus ring, then either a spinner or a glyph. The
 * setters store what paintEvent() reads and ask for a repaint. While busy, the button is disabled
 * and an endless animation turns the spinner. Paging keys are passed on to the parent, and the
 * focus mark is kept apart from the focus itself, as it depends on how the focus came.
 */
#include "core/presentation/image_viewer/image_viewer_icon_button.h"

#include "core/presentation/image_viewer/image_viewer_images.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tovrin {

ImageViewerIconButton::ImageViewerIconButton(const QString& objectName, int diameter, QWidget* parent)
    : QAbstractButton(parent), m_diameter(diameter) {
    setObjectName(objectName);
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the viewer's buttons; a click does not leave a focus mark on them.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);

    m_spinner = new QVariantAnimation(this);
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    // One turn takes 900 ms, and the loop count of -1 repeats it until setBusy(false) stops it.
    m_spinner->setDuration(900);
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_spinnerAngle = value.toReal();
        update();
    });
}

void ImageViewerIconButton::setIconAsset(const QString& assetPath, int iconSize) {
    m_glyph = Glyph::svg;
    m_assetPath = assetPath;
    m_iconSize = iconSize;
    update();
}

void ImageViewerIconButton::setCloseGlyph(int iconSize) {
    m_glyph = Glyph::close;
    m_iconSize = iconSize;
    update();
}

void ImageViewerIconButton::setColors(const QColor& foreground, const QColor& fill, const QColor& hoverFill) {
    m_foreground = foreground;
    m_fill = fill;
    m_hoverFill = hoverFill;
    update();
}

void ImageViewerIconButton::setBusy(bool busy) {
    // The viewer passes the busy state at each render, so a repeated value ends here.
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    setEnabled(!busy);
    if (busy) {
        m_spinner->start();
    } else {
        m_spinner->stop();
    }
    update();
}

QSize ImageViewerIconButton::sizeHint() const {
    return {m_diameter, m_diameter};
}

void ImageViewerIconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageViewerIconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ImageViewerIconButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Paging keys belong to the viewer, whichever of its buttons has the focus.
        event->ignore();
        // QAbstractButton would use the arrow keys to move the focus between buttons, so it is not
        // called; the ignored event goes on to the parent.
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the number pad comes with KeypadModifier, so that one is let through.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            event->accept();
            click();
            return;
        }
        break;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

void ImageViewerIconButton::focusInEvent(QFocusEvent* event) {
    // Tab gives true and a click false. When the window becomes active again the old value stays,
    // which focusOutEvent() kept for this case alone.
    m_focusMark =
        event->reason() != Qt::MouseFocusReason && (event->reason() != Qt::ActiveWindowFocusReason || m_focusMark);
    QAbstractButton::focusInEvent(event);
    update();
}

void ImageViewerIconButton::focusOutEvent(QFocusEvent* event) {
    m_focusMark = event->reason() == Qt::ActiveWindowFocusReason && m_focusMark;
    QAbstractButton::focusOutEvent(event);
    update();
}

void ImageViewerIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();

    QColor fill = m_fill;
    // isDown() covers a press with the space bar while the pointer is elsewhere.
    if (isEnabled() && (m_hovered || isDown())) {
        fill = m_hoverFill;
    }
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(bounds);
    }

    if (showsFocusMark()) {
        painter.setPen(QPen(m_foreground, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 pixel pen is centred on its path, so an inset of 1 puts its outer edge on the
        // widget's edge.
        painter.drawEllipse(bounds.adjusted(1, 1, -1, -1));
    }

    const QRectF box(bounds.center().x() - m_iconSize / 2.0, bounds.center().y() - m_iconSize / 2.0, m_iconSize,
                     m_iconSize);
    if (m_busy) {
        paintSpinner(painter, QRectF(bounds.center().x() - 10, bounds.center().y() - 10, 20, 20));
        // Returns before the opacity below, so the spinner keeps full strength although a busy
        // button is disabled.
        return;
    }
    if (!isEnabled()) {
        painter.setOpacity(0.38);
    }
    if (m_glyph == Glyph::close) {
        paintCross(painter, box);
    } else {
        ImageViewerImages::paintIcon(painter, m_assetPath, box, m_foreground);
    }
}

void ImageViewerIconButton::paintCross(QPainter& painter, const QRectF& box) const {
    // The usual close cross: two strokes across the middle 7/12 of the box.
    const qreal inset = box.width() * 5 / 24;
    // For a box of 24 the inset is 24 * 5 / 24 = 5, so the strokes run from 5 to 19.
    const QRectF cross = box.adjusted(inset, inset, -inset, -inset);
    QPen pen(m_foreground, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
}

void ImageViewerIconButton::paintSpinner(QPainter& painter, const QRectF& box) const {
    QPen pen(m_foreground, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The arc spans 270 degrees and leaves a gap of 90. Angle 0 is at three o'clock, so a spinner
    // angle of 90 gives -1440 and starts it at six o'clock.
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    // Qt counts angles in 1/16 degree, anticlockwise; the arc turns clockwise.
    painter.drawArc(ring, static_cast<int>(-m_spinnerAngle * 16), 270 * 16);
}

} // namespace tovrin
