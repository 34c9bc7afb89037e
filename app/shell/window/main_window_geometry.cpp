/*
 * Reads a window's rectangle and maximised flag from the preferences, fits them to the present
 * screens and later writes them back. An instance is an event filter on the window: moves,
 * resizes, state changes and showing start a delayed save, while closing, hiding and quitting save
 * at once. Both ways end in save(), which leaves the stored values alone until the window has
 * shown.
 */
#include "shell/window/main_window_geometry.h"

#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tovrin {

const QString MainWindowGeometry::kXKey = QStringLiteral("main_window_x");
const QString MainWindowGeometry::kYKey = QStringLiteral("main_window_y");
const QString MainWindowGeometry::kWidthKey = QStringLiteral("main_window_width");
const QString MainWindowGeometry::kHeightKey = QStringLiteral("main_window_height");
const QString MainWindowGeometry::kMaximizedKey = QStringLiteral("main_window_maximized");

namespace {

bool isNormalState(Qt::WindowStates states) {
    // Tests the three flags rather than comparing with no state, since an active window also
    // carries Qt::WindowActive.
    return (states & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) == 0;
}

// How much of the window's top edge shows on the screen.
int visibleTopEdge(const QRect& window, const QRect& screen) {
    // A window 800 wide at x = -700 on a screen starting at 0 shows columns 0 to 99, so the result
    // is 100: just enough for kVisibleEdge.
    const QRect edge(window.left(), window.top(), window.width(), MainWindowGeometry::kTitleBarHeight);
    const QRect shown = edge.intersected(screen);
    return shown.isEmpty() ? 0 : shown.width();
}

} // namespace

std::optional<MainWindowGeometry::Stored> MainWindowGeometry::read(const PreferenceStore& store) {
    const std::optional<qint64> x = store.getInt(kXKey);
    const std::optional<qint64> y = store.getInt(kYKey);
    const std::optional<qint64> width = store.getInt(kWidthKey);
    const std::optional<qint64> height = store.getInt(kHeightKey);
    // A hand-edited or half-written file: out-of-range numbers count as none.
    const auto fits = [](const std::optional<qint64>& value, qint64 low) {
        // The limit also keeps the int casts exact and the rectangle's far edges, at most about
        // 2,000,000, within an int.
        return value && *value >= low && *value <= 1'000'000;
    };
    if (!fits(x, -1'000'000) || !fits(y, -1'000'000) || !fits(width, 1) || !fits(height, 1)) {
        return std::nullopt;
    }
    Stored stored;
    stored.normal =
        QRect(static_cast<int>(*x), static_cast<int>(*y), static_cast<int>(*width), static_cast<int>(*height));
    stored.maximized = store.getBool(kMaximizedKey).value_or(false);
    return stored;
}

QRect MainWindowGeometry::fitToScreens(const QRect& stored, const QList<QRect>& screens) {
    // Raised to the minimum first, so the screen test below uses the size the window will have:
    // 300 x 200 becomes 800 x 600.
    QRect fitted(stored.topLeft(), stored.size().expandedTo(kMinimumSize));
    if (screens.isEmpty()) {
        return fitted;
    }
    const int needed = std::min(kVisibleEdge, fitted.width());
    // The first screen showing enough of the top edge wins, so the primary one is preferred when
    // the window straddles two.
    for (const QRect& screen : screens) {
        if (visibleTopEdge(fitted, screen) >= needed) {
            // Where the user left it, no larger than that screen (a screen that got smaller since).
            fitted.setSize(fitted.size().boundedTo(screen.size()).expandedTo(kMinimumSize));
            return fitted;
        }
    }
    // Off every screen (a screen unplugged, the layout changed): centred on the primary one.
    const QRect primary = screens.first();
    // The minimum is applied last and so wins over a screen that is smaller than it.
    fitted.setSize(fitted.size().boundedTo(primary.size()).expandedTo(kMinimumSize));
    fitted.moveCenter(primary.center());
    // Centring a window larger than the screen pushes its top left corner off: 600 high on a
    // screen of 500 from 0 would start at -50, and is moved back to 0.
    fitted.moveTop(std::max(fitted.top(), primary.top()));
    fitted.moveLeft(std::max(fitted.left(), primary.left()));
    return fitted;
}

QList<QRect> MainWindowGeometry::availableScreenAreas() {
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        areas << primary->availableGeometry();
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            areas << screen->availableGeometry();
        }
    }
    return areas;
}

void MainWindowGeometry::restore(QWidget& window, const PreferenceStore& store) {
    window.setMinimumSize(window.minimumSize().expandedTo(kMinimumSize));
    const std::optional<Stored> stored = read(store);
    if (!stored) {
        return;
    }
    // The normal rectangle is set before the maximised state, so the window has it to return to.
    window.setGeometry(fitToScreens(stored->normal, availableScreenAreas()));
    if (stored->maximized) {
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    }
}

MainWindowGeometry::MainWindowGeometry(QWidget* window, std::shared_ptr<PreferenceStore> store,
                                       std::shared_ptr<Scheduler> scheduler)
    : QObject(window), m_window(window), m_store(std::move(store)), m_scheduler(std::move(scheduler)) {
    if (m_window == nullptr) {
        return;
    }
    m_lastNormal = m_window->normalGeometry();
    // A window that is already visible may send no further Show event, so the flag starts from its
    // present state.
    m_shown = m_window->isVisible();
    m_window->installEventFilter(this);
    // Quitting by a signal closes no window: the last change is written on the way out.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { save(); });
    }
}

bool MainWindowGeometry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            scheduleSave();
            break;
        case QEvent::Show:
            m_shown = true;
            scheduleSave();
            break;
        case QEvent::Close:
        case QEvent::Hide:
            save();
            break;
        default:
            break;
        }
    }
    // The filter only watches: the base class lets the event go on to the window.
    return QObject::eventFilter(watched, event);
}

void MainWindowGeometry::scheduleSave() {
    if (!m_scheduler) {
        save();
        return;
    }
    m_pending = m_scheduler->singleShot(kSaveDelay, [this] { save(); });
}

bool MainWindowGeometry::save() {
    // A save made at once, as on closing, replaces the delayed one still waiting.
    m_pending.cancel();
    // Before the window first shows, its geometry is only what restore() gave it.
    if (m_window == nullptr || !m_store || !m_shown) {
        return true;
    }
    const Qt::WindowStates states = m_window->windowState();
    if ((states & Qt::WindowMinimized) != 0) {
        // A minimised window comes back as it was; nothing of it is worth keeping.
        return true;
    }
    // While maximised or full screen, geometry() is the enlarged rectangle, so the last normal one
    // is kept instead.
    if (isNormalState(states)) {
        m_lastNormal = m_window->geometry();
    }
    if (!m_lastNormal.isValid()) {
        m_lastNormal = m_window->normalGeometry();
    }
    if (!m_lastNormal.isValid()) {
        return true;
    }
    bool saved = true;
    const auto keep = [this, &saved](const QString& key, qint64 value) {
        if (m_store->getInt(key) != value) {
            // The write stands before "&& saved", so one failed value does not keep the later ones
            // from being written.
            saved = m_store->setInt(key, value) && saved;
        }
    };
    keep(kXKey, m_lastNormal.x());
    keep(kYKey, m_lastNormal.y());
    keep(kWidthKey, m_lastNormal.width());
    keep(kHeightKey, m_lastNormal.height());
    const bool maximized = (states & Qt::WindowMaximized) != 0;
    // A flag never stored differs from both true and false, so the first save writes it even when
    // it is false.
    if (m_store->getBool(kMaximizedKey) != maximized) {
        saved = m_store->setBool(kMaximizedKey, maximized) && saved;
    }
    if (!saved) {
        // The window opens where it was last saved; the next change tries again.
        AppLogger::tag(QStringLiteral("MainWindowGeometry"))
            ->w(QStringLiteral("The window's place could not be saved"),
                Json{{"width", m_lastNormal.width()}, {"height", m_lastNormal.height()}, {"maximized", maximized}});
    }
    return saved;
}

} // namespace tovrin
