#pragma once

#include "core/infrastructure/routing/route_definition.h"
#include "core/infrastructure/routing/route_match.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <optional>

namespace tovrin {

// Where a navigation ends after its redirects: the match, or why there is none.
struct RouteResolution {
    std::optional<RouteMatch> match;
    // Set when there is no match: no route for the location, too many redirects, a failing redirect.
    QString error;
    // The locations redirected to, in order.
    QStringList redirects;
};

// The route table: matches locations (path and query) against path patterns in table order, builds
// locations of named routes and runs the redirects.
class RouteTable {
public:
    // More redirects in a row than this end the navigation with an error rather than looping.
    static constexpr int kRedirectLimit = 5;

    using TopLevelRedirect = std::function<std::optional<QString>(const QString& location)>;

    explicit RouteTable(QList<RouteDefinition> routes, TopLevelRedirect topLevelRedirect = {});

    const QList<RouteDefinition>& routes() const { return m_routes; }
    const RouteDefinition* findByName(const QString& name) const;
    const RouteDefinition* findByPattern(const QString& pattern) const;

    void setTopLevelRedirect(TopLevelRedirect redirect) { m_topLevelRedirect = std::move(redirect); }

    // The first route whose pattern matches the location's path, without redirects.
    std::optional<RouteMatch> match(const QString& location, std::any extra = {}) const;

    // The named route's location: each ":param" replaced by its encoded value, then the query. None when
    // the name is unknown or a parameter is missing.
    std::optional<QString> locationFor(const QString& name, const QMap<QString, QString>& params = {},
                                       const QMap<QString, QString>& query = {}) const;

    // Runs the top-level redirect, then the matched route's own, until neither redirects, and matches.
    // The extra travels with the redirects.
    RouteResolution resolve(const QString& location, std::any extra = {}) const;

    // "a=1&b=x%20y" → {a: "1", b: "x y"}; the first value of a repeated key wins.
    static QMap<QString, QString> parseQuery(const QString& query);

private:
    QList<RouteDefinition> m_routes;
    TopLevelRedirect m_topLevelRedirect;
};

} // namespace tovrin
