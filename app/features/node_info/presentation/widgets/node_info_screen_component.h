#pragma once

#include "core/domain/entities/node_info_tab.h"
#include "core/infrastructure/routing/node_info_route_data.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class EventsCubit;
class EventsTabWidget;
class GeneralDataCubit;
class ImagePickerCubit;
class ImageSelectionCubit;
class InfoActionsInteractor;
class InfoActionsService;
class MaintenanceDataCubit;
class MediaDataCubit;
class MediaDataInteractor;
class MediaImagePickerInteractor;
class NameplateTabWidget;
class NodeInfoAppBarWidget;
class NodeInfoPageView;
class NodeInfoSyncReactivityCoordinator;
class NodeInfoTabBarWidget;
class NodeInfoTabCubit;
class PerformanceDataCubit;
class PerformanceEditCubit;
class PerformanceTabWidget;
class RemarksCubit;
class Scheduler;
class SearchCubit;
class ServiceLocator;
class SyncAppliedChangesSource;
class UserCubit;

// The body of the node-details screen. It takes the state holders of the three tabs, starts their first
// loads without waiting for them, hands them to the tabs with the search hand-off for the tab it opened
// on, keeps the tab bar and the pages in step, reloads what a sync of the node's project changed, and
// closes every holder it took (all but the shared UserCubit) when it goes.
class NodeInfoScreenComponent final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        NodeInfoRouteData route;
        // Made for this screen; the nameplate side goes to its info-actions service, which closes it.
        std::shared_ptr<GeneralDataCubit> generalDataCubit;
        std::shared_ptr<MaintenanceDataCubit> maintenanceDataCubit;
        std::shared_ptr<RemarksCubit> remarksCubit;
        // Shared with the rest of the application; never closed here.
        std::shared_ptr<UserCubit> userCubit;
        std::shared_ptr<MediaDataCubit> mediaDataCubit;
        std::shared_ptr<ImagePickerCubit> imagePickerCubit;
        std::shared_ptr<ImageSelectionCubit> imageSelectionCubit;
        std::shared_ptr<SearchCubit> searchCubit;
        // Made for this screen; closed with it.
        std::shared_ptr<PerformanceDataCubit> performanceDataCubit;
        std::shared_ptr<EventsCubit> eventsCubit;
        // Finished syncs; without one the screen does not react to syncs.
        std::shared_ptr<SyncAppliedChangesSource> syncAppliedChanges;
        // Times the page slides and the nameplate table's focus; the registry's (or Qt's) when not given.
        std::shared_ptr<Scheduler> scheduler;

        // The registry's shared services and new holders from its factories, in the screen's order.
        static Dependencies fromRegistry(ServiceLocator& locator, const NodeInfoRouteData& route);
    };

    explicit NodeInfoScreenComponent(Dependencies dependencies, QWidget* parent = nullptr);
    ~NodeInfoScreenComponent() override;

    const NodeInfoRouteData& route() const { return m_dependencies.route; }
    const std::shared_ptr<InfoActionsService>& infoActionsService() const { return m_infoActionsService; }
    const std::shared_ptr<InfoActionsInteractor>& infoActionsInteractor() const { return m_infoActionsInteractor; }
    const std::shared_ptr<MediaDataInteractor>& mediaDataInteractor() const { return m_mediaDataInteractor; }
    const std::shared_ptr<PerformanceDataCubit>& performanceDataCubit() const {
        return m_dependencies.performanceDataCubit;
    }
    const std::shared_ptr<EventsCubit>& eventsCubit() const { return m_dependencies.eventsCubit; }
    const std::shared_ptr<PerformanceEditCubit>& performanceEditCubit() const { return m_performanceEditCubit; }
    const std::shared_ptr<NodeInfoTabCubit>& tabCubit() const { return m_tabCubit; }
    NodeInfoAppBarWidget* appBar() const { return m_appBar; }
    NodeInfoTabBarWidget* tabBar() const { return m_tabBar; }
    NodeInfoPageView* pageView() const;
    NameplateTabWidget* nameplateTab() const;
    PerformanceTabWidget* performanceTab() const;
    EventsTabWidget* eventsTab() const;
    // The page of a tab.
    QWidget* page(NodeInfoTab tab) const;

    // What of the route's search hand-off the tab was given: only the tab the screen opened on gets it.
    std::optional<QString> focusEntityIdFor(NodeInfoTab tab) const;
    std::optional<QString> highlightQueryFor(NodeInfoTab tab) const;

    // The id of the loaded user, read afresh at each call; none while no user is loaded.
    std::optional<QString> currentUserId() const;

    // Pushes the parameter's timeline and reloads the performance data when it comes back with true.
    QCoro::Task<void> openPerformanceTimeline(QString parameterId, QString parameterName);

private:
    QWidget* buildNameplatePage();
    QWidget* buildPerformancePage();
    QWidget* buildEventsPage();
    void startSyncReactivity();

    Dependencies m_dependencies;
    std::shared_ptr<InfoActionsService> m_infoActionsService;
    std::shared_ptr<InfoActionsInteractor> m_infoActionsInteractor;
    std::shared_ptr<MediaImagePickerInteractor> m_mediaImagePickerInteractor;
    std::shared_ptr<MediaDataInteractor> m_mediaDataInteractor;
    std::shared_ptr<PerformanceEditCubit> m_performanceEditCubit;
    std::shared_ptr<NodeInfoTabCubit> m_tabCubit;
    std::unique_ptr<NodeInfoSyncReactivityCoordinator> m_syncReactivity;
    NodeInfoAppBarWidget* m_appBar = nullptr;
    NodeInfoTabBarWidget* m_tabBar = nullptr;
    QPointer<NodeInfoPageView> m_pageView;
    QPointer<NameplateTabWidget> m_nameplateTab;
    QPointer<PerformanceTabWidget> m_performanceTab;
    QPointer<EventsTabWidget> m_eventsTab;
};

} // namespace tovrin
