#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace tovrin {

// A redirect the router asks before every navigation, ahead of each route's own. The network-access
// gate is one.
class RouteGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RouteGate() override = default;

    // Where to go instead of `location` (path and query), or none to stay.
    virtual std::optional<QString> redirectFor(const QString& location) const = 0;

Q_SIGNALS:
    // The answers may have changed; the router checks the current location again.
    void changed();
};

} // namespace tovrin
