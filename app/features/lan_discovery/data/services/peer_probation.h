#pragma once

#include "core/util/date_time.h"

#include <QHash>
#include <QString>

namespace tovrin {

// Devices removed from the list as departed (an unreachable verdict, an mDNS loss with a silent probe),
// and since when. One back within kProbationSeconds is admitted pending verification; proof of life
// ends its probation. Main thread only.
class PeerProbation {
public:
    static constexpr qint64 kProbationSeconds = 120;

    // Puts the device on probation from `at`. Entries past their window decide nothing any more: dropped
    // here, so the table holds only recent ones.
    void arm(const QString& id, DateTime at);
    // The device proved it is alive.
    void clear(const QString& id);
    // Whether the device was put on probation at most kProbationSeconds before `now`; an older entry is
    // dropped.
    bool isOnProbation(const QString& id, DateTime now);
    // Whether the device has an entry, however old.
    bool hasEntry(const QString& id) const { return m_since.contains(id); }

private:
    QHash<QString, DateTime> m_since;
};

} // namespace tovrin
