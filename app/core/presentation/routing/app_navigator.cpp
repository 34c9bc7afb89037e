#include "core/presentation/routing/app_navigator.h"

#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/window_close_guard.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tovrin {

AppNavigator::AppNavigator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appNavigator"));
    // Pages sliding past the edges must not draw outside the navigator.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // On the application rather than on each page: it sees the mouse's back button before any widget
    // of a page can swallow it, and key presses as they reach the window after the page left them.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

AppNavigator::~AppNavigator() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    // Whoever awaits a page's result hears "none" rather than waiting for ever.
    QList<Entry> entries = std::move(m_entries);
    m_entries.clear();
    for (Entry& entry : entries) {
        disconnect(entry.page, &QObject::destroyed, this, nullptr);
        completeResult(entry, std::nullopt);
    }
}

AppRouter* AppNavigator::routerOf(const QWidget* context) {
    for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
        if (const auto* navigator = qobject_cast<const AppNavigator*>(w)) {
            return navigator->router();
        }
    }
    return nullptr;
}

QWidget* AppNavigator::topPage() const {
    return m_entries.isEmpty() ? nullptr : m_entries.last().page;
}

QList<QWidget*> AppNavigator::pages() const {
    QList<QWidget*> pages;
    for (const Entry& entry : m_entries) {
        pages.append(entry.page);
    }
    return pages;
}

const RouteMatch* AppNavigator::topMatch() const {
    return m_entries.isEmpty() ? nullptr : &m_entries.last().match;
}

const RouteMatch* AppNavigator::matchOf(const QWidget* page) const {
    for (const Entry& entry : m_entries) {
        if (entry.page == page) {
            return &entry.match;
        }
    }
    return nullptr;
}

void AppNavigator::completeResult(Entry& entry, Result result) {
    if (!entry.result.isCompleted()) {
        entry.result.complete(std::move(result));
    }
}

void AppNavigator::adopt(QWidget* page) {
    page->setParent(this);
    page->setAutoFillBackground(true);
    page->setGeometry(rect());
    connect(page, &QObject::destroyed, this, &AppNavigator::onPageDestroyed);
}

void AppNavigator::push(QWidget* page, RouteMatch match, Completer<Result> result) {
    if (page == nullptr) {
        return;
    }
    finishTransition();
    QWidget* covered = topPage();
    adopt(page);
    m_entries.append(Entry{page, std::move(match), std::move(result)});
    startTransition(page, covered, true);
    Q_EMIT topChanged();
}

bool AppNavigator::pop(Result result) {
    if (m_entries.size() <= 1) {
        return false;
    }
    return remove(topPage(), std::move(result));
}

bool AppNavigator::remove(QWidget* page, Result result) {
    finishTransition();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].page != page) {
            continue;
        }
        const bool wasTop = i == m_entries.size() - 1;
        Entry entry = m_entries.takeAt(i);
        disconnect(entry.page, &QObject::destroyed, this, nullptr);
        completeResult(entry, std::move(result));
        m_leaving.append(entry.page);
        if (wasTop) {
            startTransition(entry.page, topPage(), false);
            Q_EMIT topChanged();
        } else {
            onTransitionFinished();
        }
        return true;
    }
    return false;
}

void AppNavigator::discard(QList<Entry> entries) {
    for (Entry& entry : entries) {
        disconnect(entry.page, &QObject::destroyed, this, nullptr);
        completeResult(entry, std::nullopt);
        m_leaving.append(entry.page);
    }
}

void AppNavigator::replaceTop(QWidget* page, RouteMatch match) {
    if (page == nullptr) {
        return;
    }
    finishTransition();
    QList<Entry> old;
    if (!m_entries.isEmpty()) {
        old.append(m_entries.takeLast());
    }
    QWidget* covered = old.isEmpty() ? topPage() : old.first().page;
    discard(std::move(old));
    adopt(page);
    m_entries.append(Entry{page, std::move(match), {}});
    startTransition(page, covered, true);
    Q_EMIT topChanged();
}

void AppNavigator::replaceAll(QWidget* page, RouteMatch match) {
    if (page == nullptr) {
        return;
    }
    finishTransition();
    QWidget* covered = topPage();
    QList<Entry> old = std::move(m_entries);
    m_entries.clear();
    discard(std::move(old));
    adopt(page);
    m_entries.append(Entry{page, std::move(match), {}});
    startTransition(page, covered, true);
    Q_EMIT topChanged();
}

void AppNavigator::startTransition(QWidget* top, QWidget* covered, bool forward) {
    m_transition = AppPageTransitions::cupertino(this, top, covered, forward);
    if (m_transition) {
        connect(m_transition, &QAbstractAnimation::finished, this, &AppNavigator::onTransitionFinished);
    } else {
        onTransitionFinished();
    }
}

QVariantAnimation* AppNavigator::transition() const {
    return m_transition;
}

void AppNavigator::finishTransition() {
    if (m_transition && m_transition->state() != QAbstractAnimation::Stopped) {
        // Setting the end time stops the animation, which runs the finish handler.
        m_transition->setCurrentTime(m_transition->totalDuration());
        if (m_transition && m_transition->state() != QAbstractAnimation::Stopped) {
            m_transition->stop();
        }
    }
}

void AppNavigator::onTransitionFinished() {
    m_transition = nullptr;
    QList<QPointer<QWidget>> leaving = std::move(m_leaving);
    m_leaving.clear();
    for (const QPointer<QWidget>& page : leaving) {
        if (page) {
            page->hide();
            page->deleteLater();
        }
    }
    layoutPages();
}

void AppNavigator::layoutPages() {
    if (m_transition) {
        return;
    }
    QWidget* top = topPage();
    for (const Entry& entry : m_entries) {
        entry.page->setGeometry(rect());
        entry.page->setVisible(entry.page == top);
    }
    if (top != nullptr) {
        top->raise();
    }
}

void AppNavigator::onPageDestroyed(QObject* page) {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].page == page) {
            const bool wasTop = i == m_entries.size() - 1;
            Entry entry = m_entries.takeAt(i);
            completeResult(entry, std::nullopt);
            layoutPages();
            if (wasTop) {
                Q_EMIT topChanged();
            }
            return;
        }
    }
}

bool AppNavigator::isBackKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
    case Qt::Key_Escape:
        return modifiers == Qt::NoModifier;
    case Qt::Key_Left:
        return modifiers == Qt::AltModifier;
    case Qt::Key_Back:
        return true;
    default:
        return false;
    }
}

bool AppNavigator::goBack() {
    // A page with steps of its own (a second view over its first) takes "back" first, through an
    // invokable `bool handleBack()` that answers whether it used it.
    if (QWidget* top = topPage(); top != nullptr && top->metaObject()->indexOfMethod("handleBack()") >= 0) {
        bool handled = false;
        if (QMetaObject::invokeMethod(top, "handleBack", Qt::DirectConnection, Q_RETURN_ARG(bool, handled)) &&
            handled) {
            return true;
        }
    }
    if (depth() <= 1) {
        return false;
    }
    // The router's pop tells its observer; a bare navigator pops by itself.
    if (m_router != nullptr) {
        return m_router->pop();
    }
    return pop();
}

QCoro::Task<bool> AppNavigator::mayCloseWindow() {
    // Gathered before the first question: the stack may change while the user answers.
    QList<QPointer<QWidget>> guards;
    for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry) {
        QList<QWidget*> widgets{entry->page};
        widgets += entry->page->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            if (dynamic_cast<WindowCloseGuard*>(widget) != nullptr) {
                guards << widget;
            }
        }
    }
    for (const QPointer<QWidget>& widget : guards) {
        auto* guard = dynamic_cast<WindowCloseGuard*>(widget.data());
        if (guard == nullptr) {
            continue;
        }
        auto asking = guard->mayCloseWindow();
        const bool may = co_await std::move(asking);
        if (!may) {
            co_return false;
        }
    }
    co_return true;
}

bool AppNavigator::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::BackButton || !watched->isWidgetType()) {
            break;
        }
        // Only over the pages: a sheet or dialog over them is a child of the window, not of the stack.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != this && !isAncestorOf(widget)) {
            break;
        }
        if (openOverlay() != nullptr) {
            // The pages wait under a dialog: none goes from beneath it.
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            goBack();
        }
        // Press, release and double click alike: no page reacts to the back button on its own.
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || !isBackKey(*key) || !isVisible() || !watched->isWidgetType()) {
            break;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (QWidget* overlay = openOverlay(); overlay != nullptr) {
            if (widget == overlay || overlay->isAncestorOf(widget)) {
                break;
            }
            // A dialog is open over the pages but the keyboard is elsewhere (its focused control went
            // away, or the window got the keyboard back from another): back is the dialog's, as though
            // it had the keyboard, and never pops the page from under it.
            if (widget == window() || widget == this || isAncestorOf(widget)) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(overlay, &escape);
                return true;
            }
            break;
        }
        if (widget == window()) {
            // Reached the window: nothing on the way used it, or nothing has the keyboard. The keyboard in
            // a sheet or dialog over the pages is not on the page, though.
            QWidget* focus = QApplication::focusWidget();
            if (focus != nullptr && focus != widget && focus != this && !isAncestorOf(focus)) {
                break;
            }
        } else if (key->key() == Qt::Key_Escape || (widget != this && !isAncestorOf(widget))) {
            // Escape goes to the page first: a drawer, a menu or a field may use it. Alt+Left and Back
            // mean nothing else, and buttons would take Left for moving the focus, so they act at once.
            break;
        }
        if (goBack()) {
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* AppNavigator::openOverlay() const {
    QWidget* top = window();
    if (top == nullptr || top == this) {
        return nullptr;
    }
    const QList<QDialog*> dialogs = top->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    // Later children lie above earlier ones.
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
        if ((*it)->isVisible() && !(*it)->isWindow()) {
            return *it;
        }
    }
    return nullptr;
}

void AppNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_transition) {
        // The slide keeps its place on the next frame; only the sizes follow now.
        for (const Entry& entry : m_entries) {
            entry.page->resize(size());
        }
        return;
    }
    layoutPages();
}

void AppNavigator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).background);
}

} // namespace tovrin
