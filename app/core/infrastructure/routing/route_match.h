#pragma once

#include <QMap>
#include <QString>

#include <any>

namespace tovrin {

// A location matched to a route: which route, the values of its ":param" segments and of the query
// (both decoded), and the navigation's extra.
struct RouteMatch {
    QString name;
    // The route's path pattern, e.g. "/node/:nodeId".
    QString pattern;
    // Path and query as navigated to.
    QString location;
    QString path;
    QMap<QString, QString> pathParams;
    QMap<QString, QString> queryParams;
    std::any extra;

    // The extra as T, or null when there is none or it has another type.
    template <typename T>
    const T* extraAs() const {
        return std::any_cast<T>(&extra);
    }
};

} // namespace tovrin
