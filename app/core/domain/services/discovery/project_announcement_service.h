#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The part of this device's announcement that follows the projects it holds: what a feature that
// removes a project asks of discovery, without depending on discovery itself.
class ProjectAnnouncementService {
public:
    virtual ~ProjectAnnouncementService() = default;

    // Withdraws a project (and its change-record count) from this device's announcement.
    virtual QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) = 0;
    // Publishes the current announcement shortly, when it changed; completes after publishing and
    // never fails.
    virtual QCoro::Task<void> republishNow() = 0;
};

} // namespace tovrin
