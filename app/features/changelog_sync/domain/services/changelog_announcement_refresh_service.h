#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// Keeps this device's announced change-record counts in step with the database.
class ChangelogAnnouncementRefreshService {
public:
    virtual ~ChangelogAnnouncementRefreshService() = default;

    // (Re)starts watching exactly these projects; returns at once, the first refresh follows.
    virtual void start(const QStringList& projectIds) = 0;
    // Stops all watching and forgets the counts.
    virtual void stop() = 0;
    // Stops watching the project's change-record count (a deleted project). Synchronous; the caller
    // republishes the announcement.
    virtual void removeProject(const QString& projectId) = 0;
};

} // namespace tovrin
