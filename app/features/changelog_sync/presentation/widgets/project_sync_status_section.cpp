/*
 * Puts a sync status card on a project's screen and ties it to a status holder of its own. The
 * constructor starts the watching, subscribes to state changes and then builds the card, whose two
 * callbacks lead to the tap handling and to the details screen. Work on the holder that may
 * outlast the widget runs in detached coroutines that share its ownership. The destructor first
 * cuts the subscription and then starts the holder's close without waiting for it.
 */
#include "features/changelog_sync/presentation/widgets/project_sync_status_section.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"

#include <QVBoxLayout>

namespace tovrin {

namespace {

// Keeps the holder alive until its close has run to the end.
QCoro::Task<void> closeSyncSectionHolder(std::shared_ptr<SyncCubit> holder) {
    co_await holder->close();
}

// Keeps the holder alive while the tap is handled, should the screen go meanwhile.
QCoro::Task<void> tapSyncSectionHolder(std::shared_ptr<SyncCubit> holder, QList<Peer> peers, QString projectId) {
    // The peers and the project id are held by value in the coroutine, so it does not depend on
    // the widget's members after a suspension.
    co_await holder->handleUnsyncedChangesTap(std::move(peers), std::move(projectId));
}

} // namespace

// A service that is not registered stays null. openDetails is left unset here, and the constructor
// fills it in.
ProjectSyncStatusSection::Dependencies ProjectSyncStatusSection::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    if (locator.isRegistered<SyncCubit>()) {
        dependencies.holder = locator.get<SyncCubit>();
    }
    if (locator.isRegistered<PeerProvider>()) {
        dependencies.peers = locator.get<PeerProvider>();
    }
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    if (locator.isRegistered<WallClock>()) {
        dependencies.wallClock = locator.get<WallClock>();
    }
    return dependencies;
}

ProjectSyncStatusSection::ProjectSyncStatusSection(Dependencies dependencies,
                                                   ProjectSyncStatusCardFactory::Inputs inputs, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("projectSyncStatusSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 0);
    layout->setSpacing(0);
    if (!m_dependencies.openDetails) {
        m_dependencies.openDetails = [](QWidget* context, const QString& projectId, const QString& projectName,
                                        std::shared_ptr<SyncCubit> holder) {
            NavigationExtensions::pushSyncDetails(context, projectId, projectName, std::move(holder));
        };
    }
    const std::shared_ptr<SyncCubit>& holder = m_dependencies.holder;
    // Without a holder there is no card and no subscription, so the callbacks below, which use the
    // holder unchecked, are not wired up. The margins are cleared so that the empty box adds no
    // padding.
    if (!holder) {
        layout->setContentsMargins(0, 0, 0, 0);
        return;
    }
    // The screen opens whatever the holder makes of it; the card then shows the holder's state as it is.
    try {
        // This comes before the subscription, so a state change signalled during the call does not
        // reach onSyncCompleted.
        holder->watchChanges(m_inputs.projectId);
    } catch (...) {
        AppLogger::sync()->w(
            QStringLiteral("Sync status card could not start watching the project"),
            Json{{"projectId", m_inputs.projectId}, {"error", describeException(std::current_exception())}});
    }
    // Every finished sync may have brought nodes: the screen loads them again.
    m_completions = connect(holder.get(), &CubitBase::stateChanged, this, [this] {
        // The signal is used only as a notice; the state is read from the holder when the handler
        // runs. The screen's callback is optional.
        if (std::holds_alternative<SyncCompleted>(m_dependencies.holder->state()) && m_inputs.onSyncCompleted) {
            m_inputs.onSyncCompleted();
        }
    });
    // The card gets this widget as parent and is deleted with it, so its callbacks may capture
    // this.
    m_card = new SyncStatusCardComponent(
        holder, [this] { onSyncNow(); }, [this] { onViewDetails(); }, m_dependencies.scheduler,
        m_dependencies.wallClock, this);
    layout->addWidget(m_card);
}

ProjectSyncStatusSection::~ProjectSyncStatusSection() {
    // Qt would drop the connection only in the QObject destructor, after the members are gone.
    // Cutting it here keeps a state change during the close from reaching a half-destroyed
    // section.
    QObject::disconnect(m_completions);
    if (m_dependencies.holder) {
        // The coroutine takes its own share of the holder, since the one in m_dependencies is
        // released as soon as this destructor ends.
        detach(closeSyncSectionHolder(m_dependencies.holder), QStringLiteral("SyncStatusCard.closeHolder"));
    }
}

void ProjectSyncStatusSection::onSyncNow() {
    QList<Peer> peers;
    // Without a peer provider the tap still goes to the holder, with an empty list, so the holder
    // decides how to answer it.
    if (m_dependencies.peers) {
        peers = m_dependencies.peers->getPeersWithProject(m_inputs.projectId);
    }
    detach(tapSyncSectionHolder(m_dependencies.holder, std::move(peers), m_inputs.projectId),
           QStringLiteral("SyncStatusCard.syncNow"));
}

void ProjectSyncStatusSection::onViewDetails() {
    // The name is asked for at the click, not at construction, so the details screen gets the one
    // current then, or an empty one if no function was given.
    const QString projectName = m_inputs.projectName ? m_inputs.projectName() : QString();
    m_dependencies.openDetails(this, m_inputs.projectId, projectName, m_dependencies.holder);
}

QWidget* ProjectSyncStatusCardFactoryImpl::create(Inputs inputs, QWidget* parent) const {
    // The registry is read at each call through a plain pointer, so the locator must outlive this
    // factory.
    return new ProjectSyncStatusSection(ProjectSyncStatusSection::Dependencies::fromRegistry(*m_locator),
                                        std::move(inputs), parent);
}

} // namespace tovrin
