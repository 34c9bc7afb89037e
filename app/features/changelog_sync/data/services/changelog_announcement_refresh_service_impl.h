#pragma once

#include "core/domain/entities/project_maps.h"
#include "core/infrastructure/database/watched_query.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace tovrin {

class ChangelogContextProvider;
class ChangelogDatasource;
class Clock;
class DiscoveryRepository;
class LocalDeviceInfoProvider;
class PreferenceStore;
class WallClock;

// Publishes this device's change-record metadata (per project: the logical-action count, the last
// change time, the highest own local index and the per-origin highest indexes) in its announcement.
// It watches every project's count and, at most once every 3 s, recomputes the metadata, stores it for
// later announcements, republishes and pushes the counts to the online peers.
class ChangelogAnnouncementRefreshServiceImpl final : public ChangelogAnnouncementRefreshService {
public:
    static constexpr std::chrono::milliseconds kBootstrapTimeout{800};
    static constexpr std::chrono::milliseconds kMinRefreshInterval{3000};
    static constexpr std::chrono::milliseconds kDeviceInfoRetryDelay{120};
    static constexpr int kMaxDeviceInfoRetries = 5;

    struct Dependencies {
        std::shared_ptr<ChangelogContextProvider> context;
        std::shared_ptr<ChangelogDatasource> datasource;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<LocalDeviceInfoProvider> deviceInfo;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<PreferenceStore> preferences;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit ChangelogAnnouncementRefreshServiceImpl(Dependencies dependencies);
    ~ChangelogAnnouncementRefreshServiceImpl() override;

    void start(const QStringList& projectIds) override;
    void stop() override;
    void removeProject(const QString& projectId) override;

private:
    struct Watch {
        std::unique_ptr<db::WatchedQuery<qint64>> query;
        Subscription subscription;
    };
    struct Published {
        ProjectCounts counts;
        ProjectCounts localMax;
        qint64 lastChangeAt = 0;
    };

    QCoro::Task<void> bootstrapAndRefresh(int projectCount, quint64 generation);
    void onCountChanged(const QString& projectId, qint64 count);
    void completeBootstrapWhenAllCounted();
    void scheduleRefreshRespectingThrottle();
    void scheduleRefreshIn(std::chrono::milliseconds delay);
    void triggerRefresh();
    QCoro::Task<void> runRefreshCycle(quint64 generation);
    QCoro::Task<void> refreshAnnouncement(quint64 generation);
    std::optional<QString> changelogDeviceId() const;

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;

    std::map<QString, Watch> m_watches;
    ProjectCounts m_counts;
    QStringList m_countOrder; // the projects of m_counts in the order their first count came
    std::map<QString, Completer<void>> m_firstCounts;
    // Completed with true when every first count arrived, false at the bootstrap's time-out or a stop.
    std::optional<Completer<bool>> m_bootstrapReady;
    Timer m_bootstrapTimeout;
    bool m_bootstrapping = false;
    Timer m_scheduledRefresh;
    std::optional<DateTime> m_lastRefreshStart;
    bool m_refreshing = false;
    bool m_refreshPending = false;
    int m_deviceInfoRetries = 0;
    std::optional<Published> m_lastPublished;
    // Moves on at every stop, so work begun before it ends without touching the new state.
    quint64 m_generation = 0;
    // Tasks that outlive this service find it expired and end.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

std::shared_ptr<ChangelogAnnouncementRefreshService>
createChangelogAnnouncementRefreshService(ChangelogAnnouncementRefreshServiceImpl::Dependencies dependencies);

} // namespace tovrin
