#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/project_maps.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/validation/peer_bounds.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>

namespace tovrin {

// The bounds of single values are in the core (peer_bounds.h); these check whole inputs against them.
namespace peer_bounds {

// What is wrong with an input, or none. Each names the first problem found.
std::optional<QString> problemWithId(const std::optional<QString>& id, const QString& what);
std::optional<QString> problemWithAddress(const QString& address, const QString& what);
std::optional<QString> problemWithPort(std::optional<int> port);
// The first of the problems, or none.
std::optional<QString> firstProblem(std::initializer_list<std::optional<QString>> problems);
std::optional<QString> problemWithIds(const QStringList& ids, const QString& what);
std::optional<QString> problemWithAddresses(const QStringList& addresses, const QString& what);
std::optional<QString> problemWithCounts(const std::optional<ProjectCounts>& counts, const QString& what);
std::optional<QString> problemWithPins(const std::optional<ProjectPins>& pins, const QString& what);
std::optional<QString> problemWithVectorClocks(const std::optional<ProjectVectorClocks>& clocks, const QString& what);
std::optional<QString> problemWithAnnouncement(const DeviceAnnouncement& announcement);

} // namespace peer_bounds

// Logs each kind of violation once per operation, so a flood of bad messages is one line each.
class PeerInputGuard {
public:
    explicit PeerInputGuard(std::shared_ptr<CategorizedLogger> log) : m_log(std::move(log)) {}

    // True when there is a problem: the call is to be ignored (logged the first time it happens).
    bool rejects(const QString& operation, const std::optional<QString>& problem);

private:
    std::shared_ptr<CategorizedLogger> m_log;
    QSet<QString> m_logged;
};

} // namespace tovrin
