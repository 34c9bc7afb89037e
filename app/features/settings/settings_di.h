#pragma once

namespace tovrin {

class ServiceLocator;

// The settings module's registrations: the drawer's navigation (one shared instance, built at first use
// from the registered SettingsNavigator) and the privacy policy source.
class SettingsDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
