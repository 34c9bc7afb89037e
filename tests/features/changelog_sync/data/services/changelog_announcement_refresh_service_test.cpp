// The announcement's change-record metadata kept current, in virtual time, over fakes of the data
// source, the announcement and the device-info provider: the bootstrap, the 3 s throttle with one
// follow-up, the device-info retries, the published values and a refresh that fails.

#include "core/error/exceptions.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/services/changelog_announcement_refresh_service_impl.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_changelog_datasource.h"
#include "support/stub_discovery_repository.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Tests the refresh service through its effects on fakes. A test sets counts in CountingDatasource
// and calls start(); each later setCount() signals the project's watch, and the service decides
// when to refresh. A refresh reads the own indexes and clocks from the data source, gives the
// values to the device-info provider and sends an updated announcement to AnnouncingRepository,
// which notes the virtual time. Timers fire only when a test moves the shared scheduler, with
// advanceTo() to reach a given time or flush() to run what is already due.
const QString kProjectA = QStringLiteral("project-A");
const QString kProjectB = QStringLiteral("project-B");
const QString kProjectC = QStringLiteral("project-C");
const QString kDeviceId = QStringLiteral("DEVICE-CURRENT");
const QString kLegacyId = QStringLiteral("DEVICE-LEGACY");

// Counts per project that the test sets; a project without a count yet fails its watch's reading.
class CountingDatasource final : public test::StubChangelogDatasource {
public:
    // The count is stored before the signal goes out, because the signal makes the watch read the
    // map again. Setting an equal count signals as well.
    void setCount(const QString& projectId, qint64 count) {
        counts[projectId] = count;
        updates(projectId).add(QSet<QString>{QStringLiteral("changelogs")});
    }

    std::map<QString, qint64> counts;
    // A project missing here has no index at all, which is not the same as index 0.
    std::map<QString, std::map<QString, qint64>> localMaxByDevice; // device → project → index
    std::map<QString, SyncVclock> vclocks;
    // Device ids in the order they were asked for, recorded even when the read then fails.
    std::vector<QString> localMaxQueries;
    bool failIndexReads = false;

    // The query is read again when the project's stream names the changelogs table, the same name
    // setCount() sends. The closure holds the project id by value because it outlives this call.
    std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(QString projectId) override {
        return std::make_unique<db::WatchedQuery<qint64>>(
            updates(projectId).stream(), QSet<QString>{QStringLiteral("changelogs")}, [this, projectId]() {
                const auto found = counts.find(projectId);
                if (found == counts.end()) {
                    // Stands for a count that does not arrive: the watch gets an error in place of
                    // a value.
                    throw StateError(QStringLiteral("no count yet"));
                }
                return found->second;
            });
    }
    QCoro::Task<std::map<QString, qint64>> getLocalMaxIndexPerProject(QString deviceId,
                                                                      QStringList projectIds) override {
        localMaxQueries.push_back(deviceId);
        if (failIndexReads) {
            // Inside a coroutine the exception is kept in the task and reaches the service where
            // it awaits the result.
            throw StateError(QStringLiteral("database is locked"));
        }
        std::map<QString, qint64> answer;
        for (const auto& [project, index] : localMaxByDevice[deviceId]) {
            // Projects without an entry are left out of the answer rather than reported as 0. With
            // the fixture's data, project C is missing from the result.
            if (projectIds.contains(project)) {
                answer[project] = index;
            }
        }
        co_return answer;
    }
    QCoro::Task<std::map<QString, SyncVclock>> getLocalMaxIndexVclockPerProject(QStringList projectIds) override {
        std::map<QString, SyncVclock> answer;
        for (const auto& [project, clock] : vclocks) {
            if (projectIds.contains(project)) {
                answer[project] = clock;
            }
        }
        co_return answer;
    }

private:
    // Creates the stream on first use, whether by a watch or by setCount(), so both sides get the
    // same one in either order. Each is held by pointer, so the returned reference stays good as
    // the map grows.
    StreamController<QSet<QString>>& updates(const QString& projectId) {
        auto& slot = m_updates[projectId];
        if (!slot) {
            slot = std::make_unique<StreamController<QSet<QString>>>();
        }
        return *slot;
    }
    std::map<QString, std::unique_ptr<StreamController<QSet<QString>>>> m_updates;
};

// The arguments of one setChangelogMetadata() call. An empty optional means that the service
// passed the value as absent.
struct PublishedMetadata {
    std::optional<ProjectCounts> counts;
    std::optional<QString> changelogDeviceId;
    std::optional<QString> legacyId;
    std::optional<qint64> lastChangeAt;
    std::optional<ProjectCounts> localMax;
    std::optional<ProjectVectorClocks> vclock;
};

class RecordingDeviceInfoProvider final : public LocalDeviceInfoProvider {
public:
    QCoro::Task<FailureOr<LocalDeviceInfo>> getLocalDeviceInfo(QStringList, QString) override {
        // A failure rather than made-up data, so a test would notice if the refresh began to rely
        // on this call.
        co_return Left(Failure(QStringLiteral("not used")));
    }
    QCoro::Task<QStringList> getCurrentLocalIps() override { co_return QStringList(); }
    void setChangelogMetadata(std::optional<ProjectCounts> counts, std::optional<QString> changelogDeviceId,
                              std::optional<QString> legacyId, std::optional<qint64> lastChangeAt,
                              std::optional<ProjectCounts> localMax,
                              std::optional<ProjectVectorClocks> vclock) override {
        // Appends instead of overwriting, so tests can count the publications as well as read the
        // values.
        published.push_back(PublishedMetadata{counts, changelogDeviceId, legacyId, lastChangeAt, localMax, vclock});
    }
    void setPinnedDeviceId(std::optional<QString>) override {}
    void setActiveInviteCode(std::optional<QString>) override {}
    std::optional<int> port() const override { return 8765; }
    void setPort(std::optional<int>) override {}

    std::vector<PublishedMetadata> published;
};

// The announcement the refresh reads and republishes; records each update with its virtual time.
class AnnouncingRepository final : public test::StubDiscoveryRepository {
public:
    explicit AnnouncingRepository(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    // Plays out one update in a fixed order: record it, then throw, wait or refuse as the flags
    // say, and only then accept it.
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override {
        // Recorded before any outcome is decided, so updates counts attempts and includes those
        // that throw or are refused.
        updates.push_back(info);
        // The time at which the update starts, not when it ends; a held update keeps its early
        // time.
        updateTimes.push_back(m_scheduler->elapsed());
        if (throwOnUpdate) {
            throw StateError(QStringLiteral("announcer crashed"));
        }
        if (hold) {
            // The future is taken out before the wait because a test may reset hold while this
            // coroutine is suspended.
            auto released = hold->future();
            co_await std::move(released);
        }
        if (refuseUpdates) {
            co_return Left(Failure(QStringLiteral("Failed to update announcement: refused")));
        }
        // Only an accepted update becomes the current announcement, so later reads still see the
        // old one after a failure.
        announcement = info;
        co_return Right(Unit{});
    }
    QCoro::Task<void> notifyPeersOfMetadataUpdate() override {
        ++pushes;
        co_return;
    }

    // Starts with an odd project called old in its counts and indexes, so a test can tell a value
    // that was replaced from one that was left in place.
    std::optional<LocalDeviceInfo> announcement = LocalDeviceInfo(LocalDeviceInfo::Fields{
        .deviceId = QStringLiteral("ANNOUNCED-ID"),
        .userId = QStringLiteral("user-1"),
        .deviceName = QStringLiteral("Bench"),
        .localIpAddress = QStringLiteral("10.77.0.1"),
        .candidateIpAddresses = {QStringLiteral("10.77.0.1")},
        .wsPort = 8765,
        .availableProjectIds = {QStringLiteral("project-A")},
        .changelogCounts = ProjectCounts{{QStringLiteral("old"), 1}},
        .localMaxIndex = ProjectCounts{{QStringLiteral("old"), 1}},
    });
    std::vector<LocalDeviceInfo> updates;
    std::vector<std::chrono::milliseconds> updateTimes;
    bool refuseUpdates = false;
    bool throwOnUpdate = false;
    // While set, an update waits for it.
    std::optional<Completer<void>> hold;
    int pushes = 0;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

class FixedContextProvider final : public ChangelogContextProvider {
public:
    ChangelogContext getCurrentContext() override { return getContextWithProjectId(QString()); }
    ChangelogContext getContextWithProjectId(const QString& projectId) override {
        // Goes through deviceId(), so it throws too while the id is unreadable.
        return ChangelogContext{projectId, QStringLiteral("user-1"), deviceId()};
    }
    QString deviceId() override {
        // Lets a test check what is announced when the device's own id cannot be obtained.
        if (unreadable) {
            throw StateError(QStringLiteral("device id unreadable"));
        }
        return kDeviceId;
    }
    bool unreadable = false;
};

class ChangelogAnnouncementRefreshTest : public ::testing::Test {
protected:
    // Project C has no index and B has no vector clock, so the tests also cover data that exists
    // for some projects only.
    ChangelogAnnouncementRefreshTest() {
        datasource->localMaxByDevice[kDeviceId] = {{kProjectA, 7}, {kProjectB, 3}};
        datasource->vclocks[kProjectA] = SyncVclock{{kDeviceId, 7}, {QStringLiteral("PEER"), 4}};
    }

    // Takes a time since the scheduler's start, not a step. The target must not lie before the
    // time already reached, or the difference would be negative.
    void advanceTo(std::chrono::milliseconds at) { scheduler->advance(at - scheduler->elapsed()); }
    qsizetype logged(const char* message) const { return logs.withMessage(QString::fromUtf8(message)).size(); }

    // Declared first and so destroyed last, which keeps it in place while the service and the
    // fakes are taken down.
    test::UncaughtErrors uncaught;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Log entries carry virtual time, which lets the retry test measure exact gaps. The scheduler
    // has to be declared before it.
    test::LogCapture logs{scheduler->wallClock()};
    std::shared_ptr<CountingDatasource> datasource = std::make_shared<CountingDatasource>();
    std::shared_ptr<RecordingDeviceInfoProvider> deviceInfo = std::make_shared<RecordingDeviceInfoProvider>();
    std::shared_ptr<AnnouncingRepository> discovery = std::make_shared<AnnouncingRepository>(scheduler);
    std::shared_ptr<FixedContextProvider> context = std::make_shared<FixedContextProvider>();
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    // Built last and destroyed first, while the fakes it was given still exist.
    ChangelogAnnouncementRefreshServiceImpl service{
        {context, datasource, clock, deviceInfo, discovery, preferences, scheduler->wallClock(), scheduler, nullptr}};
};

TEST_F(ChangelogAnnouncementRefreshTest, ThreeCountsArrivingWithin100MsOfStartMakeOneRefreshRightAfterTheThird) {
    // Project A has its count before the start; B follows at 40 ms and C at 90 ms.
    datasource->counts[kProjectA] = 12;
    service.start({kProjectA, kProjectB, kProjectC});
    advanceTo(40ms);
    datasource->setCount(kProjectB, 5);
    advanceTo(90ms);
    // Two of three counts are in, and the refresh still waits for the last one.
    EXPECT_TRUE(discovery->updates.empty());
    // A count of 0 is an answer like any other and completes the set.
    datasource->setCount(kProjectC, 0);
    // Runs the work that is due without moving time, so the refresh is stamped 90 ms.
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    EXPECT_EQ(discovery->updateTimes[0], 90ms);
    // Goes past both the 800 ms bootstrap limit and the 3 s throttle, to show that neither adds a
    // second refresh.
    advanceTo(10s);
    EXPECT_EQ(discovery->updates.size(), 1U);
    EXPECT_EQ(discovery->pushes, 1);
    EXPECT_EQ(logged("Initial counts received for all projects, refreshing"), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Initial counts received for all projects, refreshing"))[0].data,
              (Json{{"projectIds", 3}}));
    EXPECT_EQ(logged("mDNS announcement refreshed successfully"), 1);

    const ProjectCounts counts{{kProjectA, 12}, {kProjectB, 5}, {kProjectC, 0}};
    EXPECT_EQ(discovery->updates[0].changelogCounts(), counts);
    // Project C is published with a count but gets no index, since the data source has none for
    // it.
    EXPECT_EQ(discovery->updates[0].localMaxIndex(), (ProjectCounts{{kProjectA, 7}, {kProjectB, 3}}));
    EXPECT_EQ(discovery->updates[0].localMaxIndexVclock(),
              (ProjectVectorClocks{{kProjectA, {{kDeviceId, 7}, {QStringLiteral("PEER"), 4}}}}));
    EXPECT_EQ(discovery->updates[0].changelogDeviceId(), kDeviceId);
    // With no earlier values to compare against, the first refresh takes the clock's current time
    // as the time of the last change.
    EXPECT_EQ(discovery->updates[0].lastChangeAt(), test::FakeHybridClock::kStart.millisecondsSinceEpoch());
    // The rest of the announcement stays as it was.
    EXPECT_EQ(discovery->updates[0].deviceId(), QStringLiteral("ANNOUNCED-ID"));
    EXPECT_EQ(discovery->updates[0].wsPort(), 8765);
    ASSERT_EQ(deviceInfo->published.size(), 1U);
    EXPECT_EQ(deviceInfo->published[0].counts, counts);
    EXPECT_EQ(deviceInfo->published[0].changelogDeviceId, kDeviceId);
    EXPECT_EQ(deviceInfo->published[0].legacyId, std::nullopt);
    // The counts are logged in the order they arrived.
    const auto refreshing = logs.withMessage(QStringLiteral("Refreshing mDNS announcement with changelog metadata"));
    ASSERT_EQ(refreshing.size(), 1);
    EXPECT_EQ(toJsonText(*refreshing[0].data),
              QStringLiteral("{\"changelogCounts\":{\"project-A\":12,\"project-B\":5,\"project-C\":0},"
                             "\"lastChangeAtEpochMs\":%1,\"localMaxIndex\":{\"project-A\":7,\"project-B\":3}}")
                  .arg(test::FakeHybridClock::kStart.millisecondsSinceEpoch()));
}

TEST_F(ChangelogAnnouncementRefreshTest, ACountThatNeverArrivesLetsTheFirstRefreshRunAt800MsWithPartialData) {
    datasource->counts[kProjectA] = 2;
    datasource->counts[kProjectB] = 4;
    service.start({kProjectA, kProjectB, kProjectC});
    // One millisecond short of the limit, so that the next step pins down the exact moment.
    advanceTo(799ms);
    EXPECT_TRUE(discovery->updates.empty());
    advanceTo(800ms);
    ASSERT_EQ(discovery->updates.size(), 1U);
    // The missing project is left out. Publishing it as 0 would tell peers that it is empty.
    EXPECT_EQ(discovery->updates[0].changelogCounts(), (ProjectCounts{{kProjectA, 2}, {kProjectB, 4}}));
    const auto timedOut = logs.withMessage(
        QStringLiteral("Bootstrap timed out before all counts arrived \u2014 refreshing with partial data"));
    ASSERT_EQ(timedOut.size(), 1);
    EXPECT_EQ(timedOut[0].level, LogLevel::warning);
    EXPECT_EQ(timedOut[0].data, (Json{{"projectIds", 3}, {"receivedCount", 2}}));
    // The watch that failed its reading is logged, not left unhandled.
    EXPECT_EQ(logged("Changelog count watch failed"), 1);
    EXPECT_TRUE(uncaught.messages.empty());
}

TEST_F(ChangelogAnnouncementRefreshTest, TenChangesInASecondAfterARefreshMakeOneMoreThreeSecondsAfterItsStart) {
    datasource->counts[kProjectA] = 1;
    service.start({kProjectA});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    const auto firstAt = discovery->updateTimes[0];
    for (int change = 0; change < 10; ++change) {
        // Changes come at 100 ms to 1000 ms after the first refresh and set the counts 2 to 11.
        advanceTo(firstAt + std::chrono::milliseconds(100 * (change + 1)));
        datasource->setCount(kProjectA, 2 + change);
    }
    advanceTo(firstAt + 2999ms);
    // The throttle counts from the start of the first refresh, so the ten changes do not push it
    // back.
    EXPECT_EQ(discovery->updates.size(), 1U);
    advanceTo(firstAt + 3000ms);
    ASSERT_EQ(discovery->updates.size(), 2U);
    // The follow-up carries the last value, 2 + 9 = 11; the nine counts before it are never
    // announced.
    EXPECT_EQ(discovery->updates[1].changelogCounts(), (ProjectCounts{{kProjectA, 11}}));
    // The ten changes are used up by one follow-up, and no timer is left to cause another.
    advanceTo(firstAt + 20s);
    EXPECT_EQ(discovery->updates.size(), 2U);
    EXPECT_EQ(discovery->pushes, 2);
}

TEST_F(ChangelogAnnouncementRefreshTest, ChangesDuringARefreshCollapseIntoOneFollowUpWhenItEnds) {
    datasource->counts[kProjectA] = 1;
    // Keeps the first refresh suspended inside updateAnnouncement() until the test completes it.
    discovery->hold.emplace();
    service.start({kProjectA});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    advanceTo(1s);
    datasource->setCount(kProjectA, 2);
    advanceTo(2s);
    datasource->setCount(kProjectA, 3);
    // The throttle's timer comes due at 3 s while the first refresh still runs: it only marks a follow-up.
    advanceTo(4s);
    EXPECT_EQ(discovery->updates.size(), 1U);
    discovery->hold->complete();
    // Cleared before the flush so that the follow-up does not stop at a hold as well.
    discovery->hold.reset();
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 2U);
    // The 3 s had already passed while the first refresh ran, so the follow-up starts at once at 4
    // s.
    EXPECT_EQ(discovery->updateTimes[1], 4s);
    EXPECT_EQ(discovery->updates[1].changelogCounts(), (ProjectCounts{{kProjectA, 3}}));
    advanceTo(20s);
    EXPECT_EQ(discovery->updates.size(), 2U);
}

TEST_F(ChangelogAnnouncementRefreshTest, WithoutAnAnnouncementItRetriesFiveTimes120MsApartThenGivesUp) {
    discovery->announcement.reset();
    datasource->counts[kProjectA] = 1;
    service.start({kProjectA});
    scheduler->flush();
    advanceTo(2s);
    const auto retries = logs.withMessage(QStringLiteral("Device info not ready, will retry"));
    ASSERT_EQ(retries.size(), 5);
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(retries[attempt].data, (Json{{"attempt", attempt + 1}, {"maxRetries", 5}}));
        // The attempts are logged at 0, 120, 240, 360 and 480 ms from the first.
        EXPECT_EQ(retries[attempt].timestamp.difference(retries[0].timestamp),
                  std::chrono::milliseconds(120 * attempt));
    }
    const auto gaveUp = logs.withMessage(QStringLiteral("Device info unavailable after 5 retries, giving up"));
    ASSERT_EQ(gaveUp.size(), 1);
    EXPECT_EQ(gaveUp[0].level, LogLevel::warning);
    // Giving up comes one more interval after the fifth retry, 600 ms from the first.
    EXPECT_EQ(gaveUp[0].timestamp.difference(retries[4].timestamp), std::chrono::milliseconds(120));
    EXPECT_TRUE(discovery->updates.empty());
    // Nothing reaches the device-info provider either, so its metadata is not updated without an
    // announcement to go with it.
    EXPECT_TRUE(deviceInfo->published.empty());

    // Still absent: the next change gives up at once. Once it is there, the next change publishes.
    datasource->setCount(kProjectA, 2);
    // Long enough for the throttle to let the refresh for this change run.
    advanceTo(6s);
    // Still five in total: the retries belong to the start and are not granted again for a later
    // change.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Device info not ready, will retry")).size(), 5);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Device info unavailable after 5 retries, giving up")).size(), 2);
    discovery->announcement = LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = QStringLiteral("LATE")});
    datasource->setCount(kProjectA, 3);
    advanceTo(10s);
    ASSERT_EQ(discovery->updates.size(), 1U);
    EXPECT_EQ(discovery->updates[0].changelogCounts(), (ProjectCounts{{kProjectA, 3}}));
}

TEST_F(ChangelogAnnouncementRefreshTest, ARefreshThatThrowsIsLoggedAndTheNextChangeRefreshesAgain) {
    discovery->throwOnUpdate = true;
    datasource->counts[kProjectA] = 1;
    service.start({kProjectA});
    scheduler->flush();
    // The attempt was recorded before the fake threw, so it counts although nothing was announced.
    ASSERT_EQ(discovery->updates.size(), 1U);
    const auto failed = logs.withMessage(QStringLiteral("Changelog announcement refresh failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::error);
    EXPECT_TRUE(uncaught.messages.empty());
    // Peers are told only after an update has succeeded.
    EXPECT_EQ(discovery->pushes, 0);

    discovery->throwOnUpdate = false;
    datasource->setCount(kProjectA, 2);
    // A failed refresh must not leave the service stuck as if one were still running; by 3 s the
    // next change has gone through.
    advanceTo(3s);
    ASSERT_EQ(discovery->updates.size(), 2U);
    // Checks the current announcement and not the list of updates, because only an accepted update
    // changes it.
    EXPECT_EQ(discovery->announcement->changelogCounts(), (ProjectCounts{{kProjectA, 2}}));
    EXPECT_EQ(discovery->pushes, 1);

    // A data source that fails is caught the same way.
    datasource->failIndexReads = true;
    datasource->setCount(kProjectA, 3);
    // From here each change is followed by a step of 4 s, which is longer than the throttle, so
    // every change gets its own refresh.
    advanceTo(7s);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Changelog announcement refresh failed")).size(), 2);
    datasource->failIndexReads = false;
    datasource->setCount(kProjectA, 4);
    advanceTo(11s);
    EXPECT_EQ(discovery->announcement->changelogCounts(), (ProjectCounts{{kProjectA, 4}}));
    EXPECT_TRUE(uncaught.messages.empty());
}

TEST_F(ChangelogAnnouncementRefreshTest, ARefusedUpdateIsLoggedAndPushesNothing) {
    // The update returns a failure instead of throwing, so it takes another path and logs another
    // message than a crash does.
    discovery->refuseUpdates = true;
    datasource->counts[kProjectA] = 1;
    service.start({kProjectA});
    scheduler->flush();
    const auto failed = logs.withMessage(QStringLiteral("Failed to refresh mDNS announcement"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].data, (Json{{"error", "Failed to update announcement: refused"}}));
    EXPECT_EQ(discovery->pushes, 0);
    EXPECT_EQ(logged("mDNS announcement refreshed successfully"), 0);
}

TEST_F(ChangelogAnnouncementRefreshTest, UnchangedCountsAndIndexesKeepTheLastChangeTimeAcrossARestart) {
    datasource->counts[kProjectA] = 1;
    service.start({kProjectA});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    const qint64 first = *discovery->updates[0].lastChangeAt();

    // This clock supplies the change time and is separate from the scheduler. Moving it makes a
    // wrongly renewed time visible.
    clock->current = clock->current.add(std::chrono::minutes(5));
    service.stop();
    service.start({kProjectA});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 2U);
    // The same count and the same index mean that nothing has changed, so the restart keeps the
    // first time despite the five minutes.
    EXPECT_EQ(discovery->updates[1].lastChangeAt(), first);

    // A new own index is a change even with the same count.
    datasource->localMaxByDevice[kDeviceId][kProjectA] = 8;
    // The count is the same as before; the call serves only to signal the watch, and the change
    // lies in the index, now 8 instead of 7.
    datasource->setCount(kProjectA, 1);
    advanceTo(10s);
    ASSERT_EQ(discovery->updates.size(), 3U);
    EXPECT_EQ(discovery->updates[2].lastChangeAt(), clock->current.millisecondsSinceEpoch());
}

TEST_F(ChangelogAnnouncementRefreshTest, TheLegacyIdsHigherIndexIsPublished) {
    // Set before the start so that the first refresh already finds the second id.
    preferences->setString(QStringLiteral("changelog_device_id_legacy"), kLegacyId);
    datasource->localMaxByDevice[kLegacyId] = {{kProjectA, 40}, {kProjectB, 1}, {kProjectC, 9}};
    datasource->counts[kProjectA] = 1;
    datasource->counts[kProjectB] = 1;
    datasource->counts[kProjectC] = 1;
    service.start({kProjectA, kProjectB, kProjectC});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    // Both ids are asked for, the current one first.
    EXPECT_EQ(datasource->localMaxQueries, (std::vector<QString>{kDeviceId, kLegacyId}));
    // The higher index wins for each project: 40 over 7 for A, 3 over 1 for B, and 9 for C, which
    // only the legacy id has.
    const ProjectCounts expected{{kProjectA, 40}, {kProjectB, 3}, {kProjectC, 9}};
    EXPECT_EQ(discovery->updates[0].localMaxIndex(), expected);
    EXPECT_EQ(discovery->updates[0].changelogDeviceIdLegacy(), kLegacyId);
    ASSERT_EQ(deviceInfo->published.size(), 1U);
    EXPECT_EQ(deviceInfo->published[0].localMax, expected);
    EXPECT_EQ(deviceInfo->published[0].legacyId, kLegacyId);
}

TEST_F(ChangelogAnnouncementRefreshTest, EmptyMapsAndAnUnreadableIdAreSentAsAbsent) {
    context->unreadable = true;
    datasource->localMaxByDevice.clear();
    datasource->vclocks.clear();
    // An entry with no projects in it, so the answer for the fallback id is empty.
    datasource->localMaxByDevice[QStringLiteral("ANNOUNCED-ID")] = {};
    datasource->counts[kProjectB] = 0;
    service.start({kProjectB});
    scheduler->flush();
    ASSERT_EQ(discovery->updates.size(), 1U);
    // The index query falls back to the announcement's id.
    EXPECT_EQ(datasource->localMaxQueries, (std::vector<QString>{QStringLiteral("ANNOUNCED-ID")}));
    ASSERT_EQ(deviceInfo->published.size(), 1U);
    EXPECT_EQ(deviceInfo->published[0].changelogDeviceId, std::nullopt);
    // An empty map is passed on as absent, not as an empty value, and the same goes for the vector
    // clocks.
    EXPECT_EQ(deviceInfo->published[0].localMax, std::nullopt);
    EXPECT_EQ(deviceInfo->published[0].vclock, std::nullopt);
    // Absent values leave the announcement's own in place.
    EXPECT_EQ(discovery->updates[0].localMaxIndex(), (ProjectCounts{{QStringLiteral("old"), 1}}));
    EXPECT_EQ(discovery->updates[0].localMaxIndexVclock(), std::nullopt);
    // A count of 0 is real data and replaces the old counts, unlike the empty index map above.
    EXPECT_EQ(discovery->updates[0].changelogCounts(), (ProjectCounts{{kProjectB, 0}}));
    const auto refreshing = logs.withMessage(QStringLiteral("Refreshing mDNS announcement with changelog metadata"));
    ASSERT_EQ(refreshing.size(), 1);
    // An absent value is left out of the log entry too, instead of appearing as an empty object.
    EXPECT_FALSE(refreshing[0].data->contains("localMaxIndex"));
}

TEST_F(ChangelogAnnouncementRefreshTest, ADecreasingCountIsWarnedAbout) {
    datasource->counts[kProjectA] = 10;
    service.start({kProjectA});
    scheduler->flush();
    datasource->setCount(kProjectA, 4);
    // The warning comes as soon as the count is read; it does not wait for the 3 s throttle that
    // delays the refresh.
    scheduler->flush();
    const auto decreased =
        logs.withMessage(QStringLiteral("Changelog count decreased \u2014 possible DB reset or reindex"));
    ASSERT_EQ(decreased.size(), 1);
    // The delta is the new count minus the previous one, 4 - 10 = -6.
    EXPECT_EQ(decreased[0].data,
              (Json{{"projectId", "project-A"}, {"previousCount", 10}, {"newCount", 4}, {"delta", -6}}));
}

TEST_F(ChangelogAnnouncementRefreshTest, RemovingAProjectStopsItsWatchAndOneNeverWatchedIsIgnored) {
    datasource->counts[kProjectA] = 1;
    datasource->counts[kProjectB] = 1;
    service.start({kProjectA, kProjectB});
    scheduler->flush();
    // Drops the entries from the start, so that the next check sees only what removing project C
    // logs.
    logs.clear();
    service.removeProject(kProjectC);
    // A project that was never watched leaves no trace, not even the removal message.
    EXPECT_TRUE(logs.entries().isEmpty());

    service.removeProject(kProjectB);
    const auto removed =
        logs.withMessage(QStringLiteral("[MDNS_HYGIENE] Removing project from changelog announcement watcher"));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].data, (Json{{"projectId", "project-B"}, {"hadSubscription", true}, {"hadCount", true}}));
    // Its count no longer reaches the announcement, nor do its changes refresh it.
    datasource->setCount(kProjectB, 9);
    advanceTo(10s);
    EXPECT_EQ(discovery->updates.size(), 1U);
    datasource->setCount(kProjectA, 2);
    advanceTo(20s);
    ASSERT_EQ(discovery->updates.size(), 2U);
    // Project B is gone altogether: its count of 1 from before the removal is not carried along
    // either.
    EXPECT_EQ(discovery->updates[1].changelogCounts(), (ProjectCounts{{kProjectA, 2}}));
}

TEST_F(ChangelogAnnouncementRefreshTest, StopEndsWatchingAndAPendingBootstrap) {
    // Project A has no count yet, so the service is still in its bootstrap when it is stopped.
    service.start({kProjectA});
    service.stop();
    EXPECT_EQ(logged("Stopping changelog announcement refresh"), 1);
    // This would complete the bootstrap if the watch were still there.
    datasource->setCount(kProjectA, 5);
    advanceTo(10s);
    EXPECT_TRUE(discovery->updates.empty());
    // The 800 ms bootstrap timer has to be cancelled by the stop. Left running, it would refresh a
    // service that is meant to be idle.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    EXPECT_TRUE(uncaught.messages.empty());
}

} // namespace
} // namespace tovrin
