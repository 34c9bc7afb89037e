/*
 * Checks whole inputs from other devices against the bounds on single values and turns the first
 * breach into a short text. List checks look at the length before the entries, map checks reduce
 * to list checks on keys or values, and the announcement check combines them all. An empty result
 * means no breach was found. PeerInputGuard takes such a result, tells the caller whether to drop
 * the input, and remembers what it has already logged.
 */
#include "features/lan_discovery/data/services/peer_input_bounds.h"

#include "core/util/json.h"

namespace tovrin {

namespace peer_bounds {

std::optional<QString> problemWithId(const std::optional<QString>& id, const QString& what) {
    // An absent id passes, since the field is optional; an id that is present but empty is a
    // problem.
    if (id && !isValidId(*id)) {
        return QStringLiteral("%1: empty or longer than %2 characters").arg(what).arg(kMaxIdLength);
    }
    return std::nullopt;
}

std::optional<QString> problemWithAddress(const QString& address, const QString& what) {
    if (!isValidAddress(address)) {
        return QStringLiteral("%1: not an IP address of at most %2 characters").arg(what).arg(kMaxAddressLength);
    }
    return std::nullopt;
}

std::optional<QString> problemWithPort(std::optional<int> port) {
    if (port && !isValidPort(*port)) {
        return QStringLiteral("port outside 1-65535");
    }
    return std::nullopt;
}

std::optional<QString> firstProblem(std::initializer_list<std::optional<QString>> problems) {
    for (const auto& problem : problems) {
        if (problem) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemWithIds(const QStringList& ids, const QString& what) {
    // The length is tested before the loop, so an oversized list is refused without looking at its
    // entries.
    if (ids.size() > kMaxEntries) {
        return QStringLiteral("%1: more than %2 entries").arg(what).arg(kMaxEntries);
    }
    for (const QString& id : ids) {
        if (auto problem = problemWithId(id, what)) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemWithAddresses(const QStringList& addresses, const QString& what) {
    if (addresses.size() > kMaxEntries) {
        return QStringLiteral("%1: more than %2 entries").arg(what).arg(kMaxEntries);
    }
    for (const QString& address : addresses) {
        if (auto problem = problemWithAddress(address, what)) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemWithCounts(const std::optional<ProjectCounts>& counts, const QString& what) {
    if (!counts) {
        return std::nullopt;
    }
    // Only the project keys are bounded here; the counts themselves are not looked at.
    return problemWithIds(counts->keys(), what);
}

std::optional<QString> problemWithPins(const std::optional<ProjectPins>& pins, const QString& what) {
    if (!pins) {
        return std::nullopt;
    }
    if (auto problem = problemWithIds(pins->keys(), what)) {
        return problem;
    }
    // Keys are project ids and values are device ids, but both must meet the same id bound and
    // share one label in the text.
    return problemWithIds(pins->values(), what);
}

std::optional<QString> problemWithVectorClocks(const std::optional<ProjectVectorClocks>& clocks, const QString& what) {
    if (!clocks) {
        return std::nullopt;
    }
    if (auto problem = problemWithIds(clocks->keys(), what)) {
        return problem;
    }
    // The entry limit applies to the outer map and again to each inner map on its own, not to
    // their total.
    for (const auto& devices : *clocks) {
        if (auto problem = problemWithIds(devices.keys(), what)) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemWithAnnouncement(const DeviceAnnouncement& announcement) {
    // The braces evaluate every check before firstProblem picks one, so the order here decides
    // only which problem is reported.
    return firstProblem({problemWithId(announcement.deviceId, QStringLiteral("device id")),
                         problemWithAddress(announcement.ipAddress, QStringLiteral("address")),
                         problemWithPort(announcement.port),
                         problemWithAddresses(announcement.candidateIps, QStringLiteral("candidate addresses")),
                         problemWithAddresses(announcement.txtCandidateIps, QStringLiteral("TXT addresses")),
                         problemWithIds(announcement.projectIds, QStringLiteral("project ids")),
                         problemWithCounts(announcement.changelogCounts, QStringLiteral("counts")),
                         problemWithCounts(announcement.clLmax, QStringLiteral("local maxima")),
                         problemWithPins(announcement.pinnedDevicesByProject, QStringLiteral("pins")),
                         problemWithId(announcement.pinnedDeviceId, QStringLiteral("pinned device id"))});
}

} // namespace peer_bounds

bool PeerInputGuard::rejects(const QString& operation, const std::optional<QString>& problem) {
    if (!problem) {
        return false;
    }
    // The problem texts built above hold a label and a limit but not the offending value, so
    // different bad values of one kind share a key and the set does not grow with each message.
    const QString key = operation + QLatin1Char('|') + *problem;
    if (!m_logged.contains(key)) {
        m_logged.insert(key);
        m_log->w(QStringLiteral("Peer input out of bounds — ignored"),
                 Json::object({{"operation", operation}, {"problem", *problem}}));
    }
    return true;
}

} // namespace tovrin
