#pragma once

#include <QString>

#include <memory>

class QObject;

namespace tovrin {

class SettingsNavigator;

// What the drawer's entries do: close the drawer, then open the settings screen. It keeps no state, so
// one instance serves every drawer.
class SettingsNavigationInteractor {
public:
    static constexpr const char* kDiagnosticLogsRoute = "diagnosticLogs";
    static constexpr const char* kStorageFolderRoute = "storageFolder";
    static constexpr const char* kPrivacyPolicyRoute = "privacyPolicy";

    explicit SettingsNavigationInteractor(std::shared_ptr<SettingsNavigator> navigator);

    void openDiagnosticLogs(QObject* context) const;
    void openStorageFolder(QObject* context) const;
    void openPrivacyPolicy(QObject* context) const;

private:
    void closeDrawerAndOpen(QObject* context, const QString& routeName) const;

    std::shared_ptr<SettingsNavigator> m_navigator;
};

} // namespace tovrin
