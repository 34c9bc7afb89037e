#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;

namespace tovrin {

class AppSwitch;
class DrawerEntryTile;
class FeatureFlagService;
class ServiceLocator;
class SettingsNavigationInteractor;
class SvgIconButton;
struct LogSessionContext;

// The side drawer of the home screen: the settings entries, the sync switch and the program's version.
// It is built at each opening and reads the sync flag then.
class AppDrawerWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 304;

    struct Dependencies {
        std::shared_ptr<FeatureFlagService> featureFlags;
        // Null until a router provides the navigation; the entries then only log.
        std::shared_ptr<SettingsNavigationInteractor> navigation;
        // Null when start-up could not describe the session; no version is shown then.
        std::shared_ptr<const LogSessionContext> sessionContext;

        // What the registry holds; missing services stay null.
        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    // Takes its services from the registry.
    explicit AppDrawerWidget(QWidget* parent = nullptr);
    explicit AppDrawerWidget(Dependencies dependencies, QWidget* parent = nullptr);

    // "v<version> (<build>)", "unknown" standing in for a part that could not be read; empty without a
    // session context.
    static QString versionText(const LogSessionContext* context);

    bool syncEnabled() const { return m_syncEnabled; }
    AppSwitch* syncSwitch() const { return m_syncSwitch; }
    QLabel* versionLabel() const { return m_versionLabel; }
    SvgIconButton* closeButton() const { return m_closeButton; }
    DrawerEntryTile* diagnosticLogsEntry() const { return m_diagnosticLogs; }
    DrawerEntryTile* storageFolderEntry() const { return m_storageFolder; }
    DrawerEntryTile* privacyPolicyEntry() const { return m_privacyPolicy; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The close button was pressed. When nothing is connected, the nearest ancestor with an invokable
    // closeDrawer() is asked instead.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSyncSection();
    void requestClose();
    void onSyncSwitchTapped(bool value);
    QCoro::Task<void> toggleSync(bool value);

    Dependencies m_dependencies;
    bool m_syncEnabled = false;
    bool m_syncWritePending = false;
    SvgIconButton* m_closeButton = nullptr;
    DrawerEntryTile* m_diagnosticLogs = nullptr;
    DrawerEntryTile* m_storageFolder = nullptr;
    DrawerEntryTile* m_privacyPolicy = nullptr;
    AppSwitch* m_syncSwitch = nullptr;
    QLabel* m_versionLabel = nullptr;
};

} // namespace tovrin
