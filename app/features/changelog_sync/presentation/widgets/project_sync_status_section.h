#pragma once

#include "core/presentation/widgets/project_sync_status_card_factory.h"

#include <QMetaObject>
#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class PeerProvider;
class Scheduler;
class ServiceLocator;
class SyncCubit;
class SyncStatusCardComponent;
class WallClock;

// The sync status card of one project's tree screen with its own status holder: watches the project,
// starts a sync with the discovered peers that announce the project, opens the sync details, tells the
// screen about every finished sync, and closes the holder when the screen goes. Without a holder it is
// an empty box.
class ProjectSyncStatusSection final : public QWidget {
    Q_OBJECT
public:
    using OpenDetails = std::function<void(QWidget* context, const QString& projectId, const QString& projectName,
                                           std::shared_ptr<SyncCubit> holder)>;

    struct Dependencies {
        // A new holder for this screen; none: no card.
        std::shared_ptr<SyncCubit> holder;
        // The discovered peers; none: a sync-now tap has no peers to offer.
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
        // Pushes the sync details screen; by default through the router.
        OpenDetails openDetails;

        // The holder only when one is registered (a factory: each resolve makes a new one).
        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    ProjectSyncStatusSection(Dependencies dependencies, ProjectSyncStatusCardFactory::Inputs inputs,
                             QWidget* parent = nullptr);
    ~ProjectSyncStatusSection() override;

    // Null without a holder.
    SyncStatusCardComponent* card() const { return m_card; }

private:
    void onSyncNow();
    void onViewDetails();

    Dependencies m_dependencies;
    ProjectSyncStatusCardFactory::Inputs m_inputs;
    SyncStatusCardComponent* m_card = nullptr;
    QMetaObject::Connection m_completions;
};

// The factory the tree screen finds in the registry.
class ProjectSyncStatusCardFactoryImpl final : public ProjectSyncStatusCardFactory {
public:
    explicit ProjectSyncStatusCardFactoryImpl(ServiceLocator& locator) : m_locator(&locator) {}

    QWidget* create(Inputs inputs, QWidget* parent) const override;

private:
    ServiceLocator* m_locator;
};

} // namespace tovrin
