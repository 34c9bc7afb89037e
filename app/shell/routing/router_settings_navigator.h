#pragma once

#include "features/settings/domain/navigation/settings_navigator.h"

#include <QPointer>

namespace tovrin {

class AppRouter;

// The settings entries' navigation over the router: back closes the drawer the context sits in, or
// pops; pushNamed opens the named route. The router of the context's navigator wins over the one given.
class RouterSettingsNavigator final : public SettingsNavigator {
public:
    explicit RouterSettingsNavigator(AppRouter* router);

    void back(QObject* context) override;
    void pushNamed(QObject* context, const QString& routeName) override;

private:
    AppRouter* routerFor(QObject* context) const;

    QPointer<AppRouter> m_router;
};

} // namespace tovrin
