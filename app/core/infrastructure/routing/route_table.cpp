/*
 * Finds the route for a location, builds locations from route names and follows redirects to a
 * final match. resolve() drives the rest: in each round it asks the top-level redirect, then calls
 * match(), then asks the matched route's own redirect, and starts again whenever the target
 * changes. Values are encoded and decoded through RoutePaths, so a location from locationFor()
 * reads back through match() with the same ids.
 */
#include "core/infrastructure/routing/route_table.h"

#include "core/infrastructure/routing/route_paths.h"

namespace tovrin {

namespace {

// Empty parts are dropped, so "/" has no segments and "/node/7/" equals "/node/7".
QStringList segments(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Matches the path's segments against the pattern's; fills params on success.
bool matchPath(const QString& pattern, const QString& path, QMap<QString, QString>& params) {
    const QStringList expected = segments(pattern);
    const QStringList actual = segments(path);
    if (expected.size() != actual.size()) {
        return false;
    }
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i].startsWith(QLatin1Char(':'))) {
            // Decoding comes after the split, so an encoded slash stays inside its value:
            // "/node/a%2Fb" gives nodeId "a/b". Literal segments are compared as written, without
            // decoding.
            found.insert(expected[i].mid(1), RoutePaths::decodeSegment(actual[i]));
        } else if (expected[i] != actual[i]) {
            return false;
        }
    }
    // Written only on a full match, so a failed attempt leaves the caller's map untouched.
    params = std::move(found);
    return true;
}

} // namespace

RouteTable::RouteTable(QList<RouteDefinition> routes, TopLevelRedirect topLevelRedirect)
    : m_routes(std::move(routes)), m_topLevelRedirect(std::move(topLevelRedirect)) {}

const RouteDefinition* RouteTable::findByName(const QString& name) const {
    for (const RouteDefinition& route : m_routes) {
        if (route.name == name) {
            // Points into m_routes, so it must not outlive the table.
            return &route;
        }
    }
    return nullptr;
}

const RouteDefinition* RouteTable::findByPattern(const QString& pattern) const {
    for (const RouteDefinition& route : m_routes) {
        if (route.path == pattern) {
            return &route;
        }
    }
    return nullptr;
}

QMap<QString, QString> RouteTable::parseQuery(const QString& query) {
    QMap<QString, QString> values;
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        // Only the first "=" splits: "q=a=b" gives q the value "a=b", and a bare "flag" is a key
        // with an empty value.
        QString key = equals < 0 ? pair : pair.left(equals);
        QString value = equals < 0 ? QString() : pair.mid(equals + 1);
        // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a+b%2Bc"
        // gives "a b+c".
        key = RoutePaths::decodeSegment(key.replace(QLatin1Char('+'), QLatin1Char(' ')));
        value = RoutePaths::decodeSegment(value.replace(QLatin1Char('+'), QLatin1Char(' ')));
        if (!values.contains(key)) {
            values.insert(key, value);
        }
    }
    return values;
}

std::optional<RouteMatch> RouteTable::match(const QString& location, std::any extra) const {
    QString rest = location;
    // The fragment goes first, because a "?" inside it does not start a query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    const QString path = question < 0 ? rest : rest.left(question);
    const QString query = question < 0 ? QString() : rest.mid(question + 1);
    // segments() ignores the leading slash, so without this check "node/7" would match like
    // "/node/7".
    if (!path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    for (const RouteDefinition& route : m_routes) {
        QMap<QString, QString> params;
        if (matchPath(route.path, path, params)) {
            RouteMatch match;
            match.name = route.name;
            match.pattern = route.path;
            match.location = location;
            match.path = path;
            match.pathParams = std::move(params);
            match.queryParams = parseQuery(query);
            // Moving inside the loop is fine because the function returns right after.
            match.extra = std::move(extra);
            return match;
        }
    }
    return std::nullopt;
}

std::optional<QString> RouteTable::locationFor(const QString& name, const QMap<QString, QString>& params,
                                               const QMap<QString, QString>& query) const {
    const RouteDefinition* route = findByName(name);
    if (route == nullptr) {
        return std::nullopt;
    }
    QStringList built;
    for (const QString& segment : segments(route->path)) {
        if (segment.startsWith(QLatin1Char(':'))) {
            const auto it = params.find(segment.mid(1));
            if (it == params.end()) {
                return std::nullopt;
            }
            built.append(RoutePaths::encodeSegment(*it));
        } else {
            built.append(segment);
        }
    }
    // A pattern without segments leaves built empty and gives "/".
    QString location = QLatin1Char('/') + built.join(QLatin1Char('/'));
    QStringList pairs;
    // QMap iterates in key order, so the same query gives the same text: b=2 and a=1 become
    // "?a=1&b=2".
    for (auto it = query.begin(); it != query.end(); ++it) {
        pairs.append(RoutePaths::encodeSegment(it.key()) + QLatin1Char('=') + RoutePaths::encodeSegment(it.value()));
    }
    if (!pairs.isEmpty()) {
        location += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    return location;
}

RouteResolution RouteTable::resolve(const QString& location, std::any extra) const {
    RouteResolution resolution;
    QString current = location;
    // Counts a hop and reports whether the limit still allows it.
    const auto hop = [&resolution](const QString& target) {
        resolution.redirects.append(target);
        // The target is recorded before the check, so five hops pass and the sixth ends the
        // navigation, with its target included in the message.
        if (resolution.redirects.size() > kRedirectLimit) {
            resolution.error =
                QStringLiteral("Too many redirects: %1").arg(resolution.redirects.join(QStringLiteral(" -> ")));
            return false;
        }
        return true;
    };
    try {
        for (;;) {
            if (m_topLevelRedirect) {
                const std::optional<QString> target = m_topLevelRedirect(current);
                // An answer equal to the current location counts as staying, so a redirect may
                // name the page it is already on.
                if (target && *target != current) {
                    if (!hop(*target)) {
                        return resolution;
                    }
                    current = *target;
                    continue;
                }
            }
            // The extra is copied, not moved, since a later round may need it again.
            std::optional<RouteMatch> found = match(current, extra);
            if (!found) {
                resolution.error = QStringLiteral("No route for %1").arg(current);
                return resolution;
            }
            // The match holds no redirect, so the row is looked up again. The first row with this
            // pattern is also the first that matched, so both are the same route.
            const RouteDefinition* route = findByPattern(found->pattern);
            if (route != nullptr && route->redirect) {
                const std::optional<QString> target = route->redirect(*found);
                if (target && *target != current) {
                    if (!hop(*target)) {
                        return resolution;
                    }
                    current = *target;
                    // Starting over puts the route's chosen target through the top-level redirect
                    // as well.
                    continue;
                }
            }
            resolution.match = std::move(found);
            return resolution;
        }
    } catch (const std::exception& error) {
        // Redirects followed before the exception stay in the result, and match stays empty.
        resolution.error = QStringLiteral("Redirect failed: %1").arg(QString::fromUtf8(error.what()));
    }
    return resolution;
}

} // namespace tovrin
