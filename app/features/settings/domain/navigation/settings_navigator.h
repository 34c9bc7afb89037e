#pragma once

#include <QString>

class QObject;

namespace tovrin {

// The two router operations the settings entries need. The router implements it; the context is the
// widget asking, which locates the navigator it belongs to. back() must not destroy the context
// synchronously (deleteLater), because a push from the same context follows it.
class SettingsNavigator {
public:
    virtual ~SettingsNavigator() = default;

    // One step back from the context's place; from an open drawer this closes the drawer.
    virtual void back(QObject* context) = 0;
    // Opens the named route on top of the current one.
    virtual void pushNamed(QObject* context, const QString& routeName) = 0;
};

} // namespace tovrin
