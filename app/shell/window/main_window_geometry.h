#pragma once

#include "core/util/scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

class PreferenceStore;

// The main window's size, position and maximised state, kept in the preferences (so per data folder)
// from one run to the next, and the smallest size at which the screens still fit without overlapping.
//
// restore() runs before the window shows; an instance then watches the window and writes what changed
// once it has stayed so for kSaveDelay (one write for a whole drag), and at once when the window closes
// or the application quits.
class MainWindowGeometry final : public QObject {
    Q_OBJECT
public:
    // The screens' layouts need this much; a smaller request is raised to it.
    static constexpr QSize kMinimumSize{800, 600};
    static constexpr std::chrono::milliseconds kSaveDelay{500};
    // A stored position counts as on a screen when this much of the window's top edge (where the title
    // bar is taken) shows on one.
    static constexpr int kVisibleEdge = 100;
    static constexpr int kTitleBarHeight = 32;

    static const QString kXKey;
    static const QString kYKey;
    static const QString kWidthKey;
    static const QString kHeightKey;
    static const QString kMaximizedKey;

    struct Stored {
        // The window's geometry when not maximised (without the window manager's frame).
        QRect normal;
        bool maximized = false;
    };

    // What the preferences hold; nothing when no whole geometry is stored.
    static std::optional<Stored> read(const PreferenceStore& store);
    // Where a stored geometry goes on the screens there are now (their available areas, the first
    // being the primary one): at least the minimum size, no larger than the screen it lands on allows
    // (never below the minimum), and centred on the primary screen when it would lie off every screen.
    static QRect fitToScreens(const QRect& stored, const QList<QRect>& screens);
    // The available areas of the screens, the primary one first.
    static QList<QRect> availableScreenAreas();

    // Gives the window its minimum size and, when the preferences hold one, the stored geometry and
    // state. Call before the window shows.
    static void restore(QWidget& window, const PreferenceStore& store);

    // Watches the window (and lives as long as it) and writes its geometry to the store.
    MainWindowGeometry(QWidget* window, std::shared_ptr<PreferenceStore> store, std::shared_ptr<Scheduler> scheduler);

    // Writes the window's current geometry now (only the values that changed). False when a value
    // could not be saved durably (it is kept and saved with the next write).
    bool save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleSave();

    QPointer<QWidget> m_window;
    std::shared_ptr<PreferenceStore> m_store;
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_pending;
    // The last geometry seen while the window was neither maximised, minimised nor full screen: a
    // maximised window still returns to it.
    QRect m_lastNormal;
    bool m_shown = false;
};

} // namespace tovrin
