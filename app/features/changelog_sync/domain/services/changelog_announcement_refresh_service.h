#pragma once

#include <QString>

namespace tovrin {

// Keeps this device's announced change-record counts in step with the database.
class ChangelogAnnouncementRefreshService {
public:
    virtual ~ChangelogAnnouncementRefreshService() = default;

    // Stops watching the project's change-record count (a deleted project). Synchronous.
    virtual void removeProject(const QString& projectId) = 0;
};

} // namespace tovrin
