#pragma once

#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"

namespace tovrin {

// The watcher while sync is off: watches nothing.
class NoOpChangelogAnnouncementRefreshService final : public ChangelogAnnouncementRefreshService {
public:
    void start(const QStringList&) override {}
    void stop() override {}
    void removeProject(const QString&) override {}
};

} // namespace tovrin
