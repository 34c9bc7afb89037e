#pragma once

#include "core/infrastructure/routing/route_match.h"
#include "core/util/completer.h"

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QKeyEvent;
class QVariantAnimation;

namespace tovrin {

class AppRouter;

// The stack of pages the router shows. Only the top page is visible; covered pages stay alive and keep
// their state. Every page carries the completer its pusher may await; it completes with what the page
// is popped with, or none when the page goes any other way.
// The stack is also where "back" is handled for every page at once: Escape and Alt+Left that no widget
// of the page used, and the mouse's back button anywhere over the pages, pop the top page (through the
// router when there is one). The root page has nothing to pop; there they do nothing.
class AppNavigator final : public QWidget {
    Q_OBJECT
public:
    using Result = std::optional<QVariant>;

    explicit AppNavigator(QWidget* parent = nullptr);
    ~AppNavigator() override;

    AppRouter* router() const { return m_router; }
    void setRouter(AppRouter* router) { m_router = router; }
    // The router of the navigator that holds `context`, or null.
    static AppRouter* routerOf(const QWidget* context);

    int depth() const { return static_cast<int>(m_entries.size()); }
    QWidget* topPage() const;
    // Bottom first.
    QList<QWidget*> pages() const;
    const RouteMatch* topMatch() const;
    // The match of the page, or null when it is not in the stack.
    const RouteMatch* matchOf(const QWidget* page) const;

    // Takes ownership of the page and slides it in over the current top.
    void push(QWidget* page, RouteMatch match, Completer<Result> result = {});
    // Takes the top page off, completing its result; false (nothing done) when it is the only page.
    bool pop(Result result = std::nullopt);
    // Takes a page off wherever it is; the top page goes with the back transition.
    bool remove(QWidget* page, Result result = std::nullopt);
    // Puts the page in place of the top page.
    void replaceTop(QWidget* page, RouteMatch match);
    // Puts the page in place of the whole stack.
    void replaceAll(QWidget* page, RouteMatch match);

    // The transition running now, if any (so tests can stop it midway).
    QVariantAnimation* transition() const;
    // Jumps a running transition to its end.
    void finishTransition();

    // Pops the top page as the user's "back" does; false (nothing done) on the root page. A top page
    // with an invokable `bool handleBack()` is asked first; when it answers true nothing is popped.
    bool goBack();
    // Escape, Alt+Left or the keyboard's Back key.
    static bool isBackKey(const QKeyEvent& event);

    // Whether the main window may close: every page, the top one first, and every widget in it that is a
    // WindowCloseGuard is asked in turn until one answers no. Pages that go meanwhile are not asked.
    QCoro::Task<bool> mayCloseWindow();

Q_SIGNALS:
    // The top page changed.
    void topChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Entry {
        QWidget* page = nullptr;
        RouteMatch match;
        Completer<Result> result;
    };

    void adopt(QWidget* page);
    // Takes the entries out of the stack (their results complete with none) and deletes their pages once
    // the transition is over.
    void discard(QList<Entry> entries);
    void startTransition(QWidget* top, QWidget* covered, bool forward);
    void onTransitionFinished();
    void layoutPages();
    void onPageDestroyed(QObject* page);
    static void completeResult(Entry& entry, Result result);
    // The topmost dialog or sheet shown over the pages (an embedded dialog of the window), if any.
    QWidget* openOverlay() const;

    // Cleared by the router when it goes first.
    AppRouter* m_router = nullptr;
    QList<Entry> m_entries;
    QList<QPointer<QWidget>> m_leaving;
    QPointer<QVariantAnimation> m_transition;
};

} // namespace tovrin
