/*
 * Turns each drawer entry into a route name and sends it through one shared path that closes the
 * drawer and opens the screen.
 */
#include "features/settings/domain/navigation/settings_navigation_interactor.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/settings/domain/navigation/settings_navigator.h"

namespace tovrin {

SettingsNavigationInteractor::SettingsNavigationInteractor(std::shared_ptr<SettingsNavigator> navigator)
    : m_navigator(std::move(navigator)) {}

void SettingsNavigationInteractor::openDiagnosticLogs(QObject* context) const {
    closeDrawerAndOpen(context, QString::fromLatin1(kDiagnosticLogsRoute));
}

void SettingsNavigationInteractor::openStorageFolder(QObject* context) const {
    closeDrawerAndOpen(context, QString::fromLatin1(kStorageFolderRoute));
}

void SettingsNavigationInteractor::openPrivacyPolicy(QObject* context) const {
    closeDrawerAndOpen(context, QString::fromLatin1(kPrivacyPolicyRoute));
}

void SettingsNavigationInteractor::closeDrawerAndOpen(QObject* context, const QString& routeName) const {
    // Checked before anything moves: without a navigator the drawer stays open and only a warning
    // is logged.
    if (!m_navigator) {
        AppLogger::tag(QStringLiteral("SettingsNavigation"))
            ->w(QStringLiteral("No navigator to open a settings screen"), Json{{"route", routeName}});
        return;
    }
    AppLogger::navigation()->i(QStringLiteral("Opening settings screen"), Json{{"route", routeName}});
    // The drawer goes first, so that going back from the new screen lands on the closed drawer's page.
    m_navigator->back(context);
    // The same context is used again after back(), so it must still exist here; this relies on the
    // navigator not destroying it synchronously.
    m_navigator->pushNamed(context, routeName);
}

} // namespace tovrin
