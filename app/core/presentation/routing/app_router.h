#pragma once

#include "core/infrastructure/routing/route_match.h"
#include "core/infrastructure/routing/route_table.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/util/completer.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

class FeatureFlagService;
class LoggingNavigatorObserver;
class RouteGate;
class ServiceLocator;

// What a route is (location plus its extra as saved navigation state would keep it).
struct RouteInformation {
    QString location;
    std::any extra;
};

// The application's router: the route table, the redirects (network-access gate first, then each
// route's own) and the navigator widget with the stack of pages. Pages are built by pluggable builders
// keyed by route name; a route without a builder, or whose required extra is missing, shows its
// fallback page.
class AppRouter final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kInitialLocation = "/";

    // Builds the page of a matched route; the navigator takes ownership. May throw; the route's fallback
    // is shown then.
    using PageBuilder = std::function<QWidget*(const RouteMatch&)>;

    struct Dependencies {
        // Asked by the sync routes' redirect; without it the flag's default applies.
        std::shared_ptr<FeatureFlagService> featureFlags;
        // Asked before every navigation; without it nothing is gated.
        std::shared_ptr<RouteGate> gate;
        std::shared_ptr<LoggingNavigatorObserver> observer;
        // By route name.
        QHash<QString, PageBuilder> pageBuilders;

        // The registered services; the page builders are the caller's.
        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    explicit AppRouter(Dependencies dependencies, QObject* parent = nullptr);
    ~AppRouter() override;

    // The widget to put into the window. The router owns it until it gets a parent.
    AppNavigator* navigator() const { return m_navigator; }
    // The router of the navigator that holds `context`, or null.
    static AppRouter* of(const QWidget* context);

    // Later screens plug in here; a builder replaces the one before. Affects pages built afterwards.
    void setPageBuilder(const QString& routeName, PageBuilder builder);
    bool hasPageBuilder(const QString& routeName) const { return m_builders.contains(routeName); }

    const RouteTable& routes() const { return m_table; }

    // Opens the initial location when nothing is shown yet; every navigation does this first as well.
    void start();

    QString currentLocation() const;
    std::optional<RouteMatch> currentMatch() const;
    int depth() const;
    bool canPop() const;

    // Replaces the whole stack with the location's page.
    void go(const QString& location, std::any extra = {});
    // Replaces the top page.
    void replace(const QString& location, std::any extra = {});
    void push(const QString& location, std::any extra = {});
    // Completes with what the pushed page is popped with; none when it goes without a result.
    QCoro::Task<std::optional<QVariant>> pushForResult(QString location, std::any extra = {});
    // False (and logged) when the name is unknown or a parameter is missing. Parameters are encoded.
    bool pushNamed(const QString& name, const QMap<QString, QString>& params = {}, std::any extra = {},
                   const QMap<QString, QString>& query = {});
    // Takes the top page off with an optional result; false when only one page is left.
    bool pop(std::optional<QVariant> result = std::nullopt);

    // Runs the redirects again for the current location (the gate's state changed).
    void refresh();

    // The current route as saved navigation state keeps it: its extra through AppRouterCodec.
    RouteInformation currentRouteInformation() const;

Q_SIGNALS:
    void locationChanged(const QString& location);

private Q_SLOTS:
    void onPageBackRequested();

private:
    enum class Mode { push, replaceTop, replaceAll };

    // Resolves the location and shows its page; the completer (push only) gets the page's result.
    void navigate(const QString& location, std::any extra, Mode mode,
                  std::optional<Completer<std::optional<QVariant>>> result = std::nullopt);
    QWidget* buildPage(const RouteMatch& match);
    QWidget* errorPage(const QString& location, const QString& reason);
    void connectBackSignal(QWidget* page);
    void notifyObserver(const QString& action, const std::optional<QString>& route,
                        const std::optional<QString>& previous);
    std::optional<QString> topLevelRedirect(const QString& location) const;

    Dependencies m_dependencies;
    RouteTable m_table;
    QHash<QString, PageBuilder> m_builders;
    QPointer<AppNavigator> m_navigator;
    bool m_started = false;
};

} // namespace tovrin
