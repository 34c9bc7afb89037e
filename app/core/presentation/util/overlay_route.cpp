#include "core/presentation/util/overlay_route.h"

#include "core/presentation/widgets/elevation_shadow.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace tovrin {

OverlayRoute::OverlayRoute(QWidget* window, QWidget* panel, Placement placement, QColor barrierColor,
                           qreal panelCornerRadius, int panelElevation)
    : QDialog(window), m_window(window), m_panel(panel), m_placement(std::move(placement)),
      m_barrierColor(std::move(barrierColor)), m_panelRadius(panelCornerRadius), m_panelElevation(panelElevation),
      m_focusBefore(QApplication::focusWidget()) {
    // Embedded in the window rather than a window of its own: it covers exactly the application,
    // moves with it and needs no compositor for its translucent barrier.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("overlayRoute"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (m_panel != nullptr) {
        m_panel->setParent(this);
        m_panel->installEventFilter(this);
    }
    if (m_window != nullptr) {
        m_window->installEventFilter(this);
    }
    connect(this, &QDialog::finished, this, [this] {
        if (m_focusBefore != nullptr && m_focusBefore->isVisible()) {
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        }
        deleteLater();
    });
    relayout();
}

void OverlayRoute::relayout() {
    if (m_window != nullptr) {
        setGeometry(m_window->rect());
    }
    if (m_panel != nullptr && m_placement) {
        m_panel->setGeometry(m_placement(size(), *m_panel));
    }
    update();
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_window && event->type() == QEvent::Resize) ||
        (watched == m_panel && event->type() == QEvent::LayoutRequest)) {
        relayout();
    }
    return QDialog::eventFilter(watched, event);
}

void OverlayRoute::showEvent(QShowEvent* event) {
    // QDialog would centre itself as a window; embedded, it only covers its window.
    QWidget::showEvent(event);
    relayout();
    raise();
    // The chosen control, else the first one of the panel takes the keyboard; Escape reaches the route
    // from there.
    if (m_initialFocus != nullptr && isAncestorOf(m_initialFocus) && m_initialFocus->isVisibleTo(this) &&
        m_initialFocus->isEnabled()) {
        m_initialFocus->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* first = nextFocusable(true)) {
        first->setFocus(Qt::PopupFocusReason);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
}

void OverlayRoute::mousePressEvent(QMouseEvent* event) {
    m_pressedOnBarrier = m_panel == nullptr || !m_panel->geometry().contains(event->position().toPoint());
    event->accept();
}

void OverlayRoute::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool onBarrier = m_panel == nullptr || !m_panel->geometry().contains(event->position().toPoint());
    if (m_barrierDismissible && m_pressedOnBarrier && onBarrier && event->button() == Qt::LeftButton) {
        reject();
    }
    m_pressedOnBarrier = false;
}

QWidget* OverlayRoute::nextFocusable(bool next) const {
    QWidget* start = QApplication::focusWidget();
    if (start == nullptr || start->window() != window()) {
        start = const_cast<OverlayRoute*>(this);
    }
    QWidget* candidate = start;
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == nullptr || candidate == start) {
            return nullptr;
        }
        // The route itself (isAncestorOf counts it) only holds the keyboard when nothing in it can.
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) != 0) {
            return candidate;
        }
    }
    return nullptr;
}

bool OverlayRoute::focusNextPrevChild(bool next) {
    // Tab stays inside the route, as in any modal dialog.
    QWidget* candidate = nextFocusable(next);
    if (candidate == nullptr) {
        return false;
    }
    candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OverlayRoute::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_barrierColor.alpha() > 0) {
        painter.fillRect(rect(), m_barrierColor);
    }
    if (m_panel == nullptr || m_panelElevation <= 0) {
        return;
    }
    paintElevationShadow(painter, QRectF(m_panel->geometry()), m_panelRadius, m_panelElevation,
                         widgetColorTokens(this).shadow);
}

} // namespace tovrin
