/*
 * Checks the wiring of the settings services in a fresh locator: the navigator is registered
 * first, then the settings services, and what the locator hands out is put to use. Opening one
 * entry shows that the interactor really drives the registered navigator.
 */
#include "core/infrastructure/app/service_locator.h"
#include "features/settings/data/repositories/privacy_policy_repository_impl.h"
#include "features/settings/domain/navigation/settings_navigation_interactor.h"
#include "features/settings/domain/navigation/settings_navigator.h"
#include "features/settings/settings_di.h"

#include <QObject>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class CountingNavigator final : public SettingsNavigator {
public:
    void back(QObject*) override { ++backs; }
    void pushNamed(QObject*, const QString& routeName) override { pushed.append(routeName); }
    int backs = 0;
    QStringList pushed;
};

TEST(SettingsDITest, HandsOutOneInteractorOverTheRegisteredNavigator) {
    ServiceLocator locator;
    auto navigator = std::make_shared<CountingNavigator>();
    locator.registerSingleton<SettingsNavigator>(navigator);
    SettingsDI::registerServices(locator);

    auto first = locator.get<SettingsNavigationInteractor>();
    // Comparing the two pointers shows that both lookups give the same object, not two equal ones.
    EXPECT_EQ(first, locator.get<SettingsNavigationInteractor>());
    QObject context;
    first->openStorageFolder(&context);
    EXPECT_EQ(navigator->backs, 1);
    EXPECT_EQ(navigator->pushed, QStringList{QStringLiteral("storageFolder")});

    auto repository = locator.get<PrivacyPolicyRepository>();
    // The repository is requested by its interface; the cast yields null if another implementation
    // was registered.
    EXPECT_NE(std::dynamic_pointer_cast<PrivacyPolicyRepositoryImpl>(repository), nullptr);
}

} // namespace
} // namespace tovrin
