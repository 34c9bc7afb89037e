/*
 * Picks a mobile or desktop layout by width and limits how wide content and dialogs get.
 * FormFactorContext and AppOverlaySizes measure the top-level window around a widget, while
 * AppLayoutBuilder measures itself and swaps its body when a resize crosses the breakpoint.
 */
#include "core/presentation/adaptive/form_factor.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin {

namespace {

// A null widget counts as width 0, which leads to the mobile form and the smallest dialog inset.
qreal windowWidth(const QWidget* widget) {
    const QWidget* window = widget != nullptr ? widget->window() : nullptr;
    return window != nullptr ? window->width() : 0;
}

} // namespace

FormFactor formFactorForWidth(qreal width) {
    return width >= kDesktopBreakpoint ? FormFactor::desktop : FormFactor::mobile;
}

FormFactor FormFactorContext::formFactor(const QWidget* widget) {
    return formFactorForWidth(windowWidth(widget));
}

AppLayoutBuilder::AppLayoutBuilder(Builder mobile, Builder desktop, QWidget* parent)
    : AppLayoutBuilder(std::move(mobile), std::move(desktop), 0, parent) {}

AppLayoutBuilder::AppLayoutBuilder(Builder mobile, Builder desktop, int initialWidth, QWidget* parent)
    : QWidget(parent), m_mobile(std::move(mobile)), m_desktop(std::move(desktop)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a positive initial width this uses the size the widget has before any layout; the
    // first resize event corrects a wrong choice.
    rebuild(formFactorForWidth(initialWidth > 0 ? initialWidth : width()));
}

void AppLayoutBuilder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const FormFactor wanted = formFactorForWidth(event->size().width());
    if (wanted != m_current) {
        rebuild(wanted);
    }
}

void AppLayoutBuilder::rebuild(FormFactor layout) {
    if (m_body != nullptr) {
        // Deletion waits for the event loop, since the resize may have been set off by code still
        // running inside the old body.
        m_body->deleteLater();
        this->layout()->removeWidget(m_body);
        m_body = nullptr;
    }
    // Set before the builder runs, so a builder that asks currentLayout() gets the new layout.
    m_current = layout;
    const Builder& builder = layout == FormFactor::desktop ? m_desktop : m_mobile;
    // An empty builder, or one that returns null, leaves the area blank.
    m_body = builder ? builder(this) : nullptr;
    if (m_body != nullptr) {
        this->layout()->addWidget(m_body);
    }
}

AppContentConstraints::AppContentConstraints(int maxWidth, QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    if (child != nullptr) {
        child->setMaximumWidth(maxWidth);
        // The factor 1000 against 1 and 1 gives the child nearly all the width until it reaches
        // its maximum; the stretches then share the rest equally.
        layout->addWidget(child, 1000);
    }
    layout->addStretch(1);
}

QMargins AppOverlaySizes::dialogInsetPaddingForWidth(qreal screenWidth) {
    // A width of 1000 gives (1000 - 480) / 2 = 260 on each side; a width of 500 gives 10, which is
    // raised to 40.
    const int horizontal = static_cast<int>(std::floor(std::max<qreal>(40, (screenWidth - kOverlayMaxWidth) / 2)));
    return QMargins(horizontal, 24, horizontal, 24);
}

QMargins AppOverlaySizes::dialogInsetPadding(const QWidget* widget) {
    return dialogInsetPaddingForWidth(windowWidth(widget));
}

} // namespace tovrin
