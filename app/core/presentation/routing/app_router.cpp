/*
 * Turns locations into pages and keeps the navigator's stack in step with them. go(), replace(),
 * push(), pushForResult() and refresh() lead to navigate(), which resolves the location through
 * the route table and its redirects, builds the page or a fallback, puts it on the stack and then
 * tells the observer. A gate, when there is one, acts as the table's top-level redirect, and its
 * changed signal runs refresh(). The navigator sits in a QPointer because the window may destroy
 * it first, so the navigation methods check it. m_started keeps start() from opening the initial
 * location twice.
 */
#include "core/presentation/routing/app_router.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/app_router_codec.h"
#include "core/infrastructure/routing/app_routes.h"
#include "core/infrastructure/routing/route_gate.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/logging_navigator_observer.h"
#include "core/util/json.h"
#include "core/util/translations.h"

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> routerLog() {
    return AppLogger::tag(QStringLiteral("AppRouter"));
}

// Dynamic property in which navigate() leaves the route's name on the page widget itself.
const char* kRouteNameProperty = "routeName";

} // namespace

// A service that is not registered stays null, which the router accepts: a null gate redirects
// nothing and a null observer is skipped. pageBuilders stays empty for the caller to fill.
AppRouter::Dependencies AppRouter::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    if (locator.isRegistered<FeatureFlagService>()) {
        dependencies.featureFlags = locator.get<FeatureFlagService>();
    }
    if (locator.isRegistered<RouteGate>()) {
        dependencies.gate = locator.get<RouteGate>();
    }
    if (locator.isRegistered<LoggingNavigatorObserver>()) {
        dependencies.observer = locator.get<LoggingNavigatorObserver>();
    }
    return dependencies;
}

// The initializers rely on the declaration order in the class: m_dependencies must come first,
// because the table and the builders are filled from it. The navigator starts without a parent,
// which is how the destructor later tells whether it still has to delete it.
AppRouter::AppRouter(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)),
      m_table(AppRoutes::table(AppRoutes::syncFlag(m_dependencies.featureFlags))),
      m_builders(m_dependencies.pageBuilders), m_navigator(new AppNavigator) {
    m_navigator->setRouter(this);
    // Installed before any navigation, so even the first resolve asks the gate. The captured this
    // stays valid because the table is a member of the router.
    m_table.setTopLevelRedirect([this](const QString& location) { return topLevelRedirect(location); });
    if (m_dependencies.gate) {
        connect(m_dependencies.gate.get(), &RouteGate::changed, this, &AppRouter::refresh);
    }
    // Back visibility depends on the depth, not on the page, so it is set anew on each change of
    // the top: at depth 1 the button is hidden, at depth 2 it shows. This happens before
    // locationChanged, so listeners find the page already adjusted.
    connect(m_navigator, &AppNavigator::topChanged, this, [this] {
        // A fallback as the only page has nowhere to go back to.
        if (auto* fallback = qobject_cast<RouteFallbackPage*>(m_navigator->topPage())) {
            fallback->setBackVisible(canPop());
        }
        Q_EMIT locationChanged(currentLocation());
    });
}

AppRouter::~AppRouter() {
    // The window owns the navigator once it is placed; before that it is ours.
    if (m_navigator) {
        // A navigator placed in a window can outlive the router, so its pointer back is cleared
        // first.
        m_navigator->setRouter(nullptr);
        if (m_navigator->parent() == nullptr) {
            delete m_navigator;
        }
    }
}

// Looks for the navigator around the widget first and falls back to the registered router, so a
// widget outside any navigator can still navigate. Fetching the registered one may throw; that is
// logged and ends in null, so callers must check the result.
AppRouter* AppRouter::of(const QWidget* context) {
    if (AppRouter* router = AppNavigator::routerOf(context)) {
        return router;
    }
    if (sl().isRegistered<AppRouter>()) {
        try {
            return sl().get<AppRouter>().get();
        } catch (const std::exception& error) {
            routerLog()->w(QStringLiteral("No router to navigate with"), Json{{"error", error.what()}});
        }
    }
    return nullptr;
}

void AppRouter::setPageBuilder(const QString& routeName, PageBuilder builder) {
    // Names are checked against the table because buildPage() looks builders up by the name of a
    // route definition; an entry under another name would never be found.
    if (m_table.findByName(routeName) == nullptr) {
        routerLog()->w(QStringLiteral("Page builder for an unknown route ignored"), Json{{"route", routeName}});
        return;
    }
    m_builders.insert(routeName, std::move(builder));
}

// Returning nothing lets the location stand; a value sends the table on to that location instead.
std::optional<QString> AppRouter::topLevelRedirect(const QString& location) const {
    if (!m_dependencies.gate) {
        return std::nullopt;
    }
    return m_dependencies.gate->redirectFor(location);
}

void AppRouter::start() {
    if (m_started) {
        return;
    }
    // Set before navigating, so that a push() or replace() made in reaction to this first
    // navigation does not open the initial location again.
    m_started = true;
    navigate(QLatin1String(kInitialLocation), {}, Mode::replaceAll);
}

QString AppRouter::currentLocation() const {
    const RouteMatch* match = m_navigator ? m_navigator->topMatch() : nullptr;
    return match != nullptr ? match->location : QString();
}

std::optional<RouteMatch> AppRouter::currentMatch() const {
    const RouteMatch* match = m_navigator ? m_navigator->topMatch() : nullptr;
    return match != nullptr ? std::optional<RouteMatch>(*match) : std::nullopt;
}

int AppRouter::depth() const {
    return m_navigator ? m_navigator->depth() : 0;
}

bool AppRouter::canPop() const {
    return depth() > 1;
}

void AppRouter::go(const QString& location, std::any extra) {
    // No initial page is opened underneath, since the whole stack is replaced anyway; marking the
    // router as started keeps a later start() from throwing this page away.
    m_started = true;
    navigate(location, std::move(extra), Mode::replaceAll);
}

void AppRouter::replace(const QString& location, std::any extra) {
    // On a router not yet started this opens the initial page, which the next line then replaces.
    start();
    navigate(location, std::move(extra), Mode::replaceTop);
}

void AppRouter::push(const QString& location, std::any extra) {
    // Puts the initial page underneath when nothing was started yet: a first push("/a") leaves two
    // entries, so there is a page to go back to.
    start();
    navigate(location, std::move(extra), Mode::push);
}

// The location is taken by value because the coroutine can outlive the caller's string while it
// waits for the page to go.
QCoro::Task<std::optional<QVariant>> AppRouter::pushForResult(QString location, std::any extra) {
    // Checked here as well as in navigate(), which would return without pushing: nothing would
    // then complete the result and the await would not end.
    if (!m_navigator) {
        routerLog()->w(QStringLiteral("Navigation after the navigator is gone"), Json{{"location", location}});
        co_return std::nullopt;
    }
    start();
    // The navigator completes it when the page goes, whichever way.
    Completer<std::optional<QVariant>> result;
    navigate(location, std::move(extra), Mode::push, result);
    QCoro::Task<std::optional<QVariant>> future = result.future();
    co_return co_await std::move(future);
}

// True means that the location could be built and was pushed; the page shown may still be a
// fallback.
bool AppRouter::pushNamed(const QString& name, const QMap<QString, QString>& params, std::any extra,
                          const QMap<QString, QString>& query) {
    const std::optional<QString> location = m_table.locationFor(name, params, query);
    if (!location) {
        // Only the parameter names are logged, not their values.
        routerLog()->e(QStringLiteral("Cannot build the location of a named route"),
                       Json{{"route", name}, {"params", QStringList(params.keys()).join(QLatin1Char(','))}});
        return false;
    }
    push(*location, std::move(extra));
    return true;
}

bool AppRouter::pop(std::optional<QVariant> result) {
    if (!m_navigator || !canPop()) {
        routerLog()->w(QStringLiteral("Nothing to pop"), Json{{"location", currentLocation()}});
        return false;
    }
    // Copied before the pop, which takes away the entry it is read from. The dereference relies on
    // canPop() having shown at least two entries.
    const std::optional<QString> popped = m_navigator->topMatch()->name;
    const bool done = m_navigator->pop(std::move(result));
    if (done) {
        const RouteMatch* below = m_navigator->topMatch();
        notifyObserver(QStringLiteral("pop"), popped, below ? std::optional<QString>(below->name) : std::nullopt);
    }
    return done;
}

void AppRouter::refresh() {
    if (!m_navigator || m_navigator->depth() == 0) {
        return;
    }
    // Copies: the navigation below replaces the entry they come from.
    const QString location = m_navigator->topMatch()->location;
    const std::any extra = m_navigator->topMatch()->extra;
    const RouteResolution resolution = m_table.resolve(location, extra);
    // No redirect means the current location is still allowed, so the stack and the state of its
    // pages are left alone.
    if (resolution.redirects.isEmpty()) {
        return;
    }
    routerLog()->i(QStringLiteral("Redirect after a state change"),
                   Json{{"from", location}, {"to", resolution.redirects.last()}});
    // Passes the original location, not the redirect's target, because navigate() resolves the
    // chain itself. With "/a" now redirected to "/b", the page for "/b" replaces the whole stack,
    // including pages beneath "/a".
    navigate(location, extra, Mode::replaceAll);
}

RouteInformation AppRouter::currentRouteInformation() const {
    const RouteMatch* match = m_navigator ? m_navigator->topMatch() : nullptr;
    if (match == nullptr) {
        return {};
    }
    // The extra is encoded here, so the result differs from currentMatch(), which hands out the
    // extra as it was pushed.
    return RouteInformation{match->location, AppRouterCodec::encode(match->extra)};
}

// Shows a page even when resolving fails, so a bad location leads to a fallback and not to an
// unchanged screen. The steps around the stack change are ordered: what the observer needs is
// copied before, and the observer is told after.
void AppRouter::navigate(const QString& location, std::any extra, Mode mode,
                         std::optional<Completer<std::optional<QVariant>>> result) {
    if (!m_navigator) {
        routerLog()->w(QStringLiteral("Navigation after the navigator is gone"), Json{{"location", location}});
        return;
    }
    const RouteResolution resolution = m_table.resolve(location, std::move(extra));
    QWidget* page = nullptr;
    RouteMatch match;
    if (resolution.match) {
        match = *resolution.match;
        page = buildPage(match);
    } else {
        // The entry records where the redirects ended, while the error page shows what was asked
        // for: if "/a" redirects to "/b" and "/b" has no match, currentLocation() gives "/b" and
        // the page names "/a".
        match.location = resolution.redirects.isEmpty() ? location : resolution.redirects.last();
        match.path = match.location;
        page = errorPage(location, resolution.error);
    }
    page->setProperty(kRouteNameProperty, match.name);
    connectBackSignal(page);

    const RouteMatch* before = m_navigator->topMatch();
    // Names are copied now: the stack change can remove the entry that before points to, and match
    // is moved into the navigator.
    const std::optional<QString> previous = before ? std::optional<QString>(before->name) : std::nullopt;
    const QString name = match.name;
    switch (mode) {
    case Mode::push:
        // A plain push has no completer, so it gets a fresh one that nobody waits on.
        m_navigator->push(page, std::move(match), result.value_or(Completer<std::optional<QVariant>>()));
        notifyObserver(QStringLiteral("push"), name, previous);
        break;
    case Mode::replaceTop:
        m_navigator->replaceTop(page, std::move(match));
        notifyObserver(QStringLiteral("replace"), name, previous);
        break;
    case Mode::replaceAll:
        m_navigator->replaceAll(page, std::move(match));
        notifyObserver(QStringLiteral("replace"), name, previous);
        break;
    }
}

// The order of the checks decides what the user reads: a missing builder comes before missing or
// wrong data. A null or throwing builder also ends in a fallback, so navigate() can use the
// returned page without a null check.
QWidget* AppRouter::buildPage(const RouteMatch& match) {
    const RouteDefinition* route = m_table.findByPattern(match.pattern);
    if (route == nullptr) {
        return errorPage(match.location, QStringLiteral("No route definition"));
    }
    const auto builder = m_builders.constFind(route->name);
    // An entry that holds an empty function counts as no builder.
    if (builder == m_builders.constEnd() || !*builder) {
        // Whatever data came with it: the screen itself is not there yet, and that is what the user is told.
        routerLog()->d(QStringLiteral("No screen for the route yet"), Json{{"route", route->name}});
        return new RouteFallbackPage(tovrin::tr(QStringLiteral("routeFallback.notAvailableYet")), match.location);
    }
    if (route->extra == RouteExtra::required && !match.extra.has_value()) {
        routerLog()->w(QStringLiteral("Route opened without its data"), Json{{"route", route->name}});
        return new RouteFallbackPage(route->fallbackText(), match.location);
    }
    // The types must be identical, since a builder reads the extra with the exact type it expects.
    // An optional extra that is absent passes this check, so such a builder has to cope with an
    // empty one.
    if (route->extraType && match.extra.has_value() && std::type_index(match.extra.type()) != *route->extraType) {
        // Only a programming error gets here; the screen is not built from data it cannot read.
        routerLog()->e(QStringLiteral("Route opened with data of the wrong type"), Json{{"route", route->name}});
        return new RouteFallbackPage(route->fallbackText(), match.location);
    }
    try {
        if (QWidget* page = (*builder)(match)) {
            return page;
        }
        routerLog()->e(QStringLiteral("Page builder returned nothing"), Json{{"route", route->name}});
    } catch (const std::exception& error) {
        routerLog()->e(QStringLiteral("Page builder failed"), Json{{"route", route->name}, {"error", error.what()}});
    }
    return new RouteFallbackPage(route->fallbackText(), match.location);
}

QWidget* AppRouter::errorPage(const QString& location, const QString& reason) {
    routerLog()->e(QStringLiteral("Navigation failed"), Json{{"location", location}, {"reason", reason}});
    return new RouteFallbackPage(tovrin::tr(QStringLiteral("routeFallback.cannotOpen")), location);
}

void AppRouter::connectBackSignal(QWidget* page) {
    // Screens ask to go back through a backRequested() signal rather than knowing the router.
    if (page->metaObject()->indexOfSignal("backRequested()") >= 0) {
        connect(page, SIGNAL(backRequested()), this, SLOT(onPageBackRequested()));
    }
}

void AppRouter::onPageBackRequested() {
    // sender() is set only while a slot runs because of a signal, so calling this directly does
    // nothing.
    auto* page = qobject_cast<QWidget*>(sender());
    if (page == nullptr || !m_navigator) {
        return;
    }
    if (page == m_navigator->topPage()) {
        // pop() checks the depth itself, so a request from the last page is logged and ignored.
        pop();
    } else if (m_navigator->matchOf(page) != nullptr && m_navigator->depth() > 1) {
        m_navigator->remove(page);
    }
}

void AppRouter::notifyObserver(const QString& action, const std::optional<QString>& route,
                               const std::optional<QString>& previous) {
    if (!m_dependencies.observer) {
        return;
    }
    const auto info = [](const std::optional<QString>& name) -> std::optional<RouteInfo> {
        if (!name) {
            return std::nullopt;
        }
        return RouteInfo{*name, QStringLiteral("AppPage")};
    };
    if (action == QLatin1String("push")) {
        m_dependencies.observer->didPush(info(route), info(previous));
    } else if (action == QLatin1String("pop")) {
        m_dependencies.observer->didPop(info(route), info(previous));
    } else {
        // Actions other than "push" and "pop" land here; navigate() sends "replace" for both
        // replacing the top and replacing the whole stack.
        m_dependencies.observer->didReplace(info(route), info(previous));
    }
}

} // namespace tovrin
