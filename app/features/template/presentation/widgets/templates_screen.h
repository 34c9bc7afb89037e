#pragma once

#include "core/util/scheduler.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class BaseAppBar;
class CreateTemplateCubit;
class CreateTemplateListener;
class ScanQrFabWidget;
class ServiceLocator;
class TemplateActionsInteractor;
class TemplateCubit;
class TemplatesBodyComponent;
class UserCubit;
class UserReadyListener;

// The home page: the app bar with the drawer button, the templates body and the scan button. It owns
// none of the state holders it shows; once the owner user is loaded it asks for the owner's list.
// It is its own scaffold: the drawer opens over it through openDrawer()/closeDrawer().
class TemplatesScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<TemplateCubit> templateCubit;
        std::shared_ptr<CreateTemplateCubit> createTemplateCubit;
        std::shared_ptr<UserCubit> userCubit;
        // Built over the three state holders when not given.
        std::shared_ptr<TemplateActionsInteractor> interactor;
        // Builds the drawer at each opening; the application drawer when not given.
        std::function<QWidget*()> buildDrawer;
        // Times the cards' long press; the registry's (or Qt's) when not given.
        std::shared_ptr<Scheduler> scheduler;

        // The registry's state holders and a new interactor (the registered factory when there is one).
        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    static constexpr int kFabMargin = 24;

    // Takes everything from the registry.
    explicit TemplatesScreen(QWidget* parent = nullptr);
    explicit TemplatesScreen(Dependencies dependencies, QWidget* parent = nullptr);

    Q_INVOKABLE void openDrawer();
    Q_INVOKABLE void closeDrawer();
    bool isDrawerOpen() const;
    // The open drawer, or null.
    QWidget* drawer() const;

    BaseAppBar* appBar() const { return m_appBar; }
    TemplatesBodyComponent* body() const { return m_body; }
    CreateTemplateListener* listener() const { return m_listener; }
    ScanQrFabWidget* scanButton() const { return m_scanButton; }
    UserReadyListener* userReadyListener() const { return m_userReady; }
    const std::shared_ptr<TemplateActionsInteractor>& interactor() const { return m_dependencies.interactor; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOverlays();

    Dependencies m_dependencies;
    BaseAppBar* m_appBar = nullptr;
    TemplatesBodyComponent* m_body = nullptr;
    CreateTemplateListener* m_listener = nullptr;
    ScanQrFabWidget* m_scanButton = nullptr;
    UserReadyListener* m_userReady = nullptr;
    QWidget* m_drawerOverlay = nullptr;
    QWidget* m_drawer = nullptr;
};

} // namespace tovrin
