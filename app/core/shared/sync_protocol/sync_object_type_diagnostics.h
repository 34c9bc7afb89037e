#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/util/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tovrin {

// Counts of change records per object type and short batch ids, for sync and replay log lines.
class SyncObjectTypeDiagnostics {
public:
    // Object type -> count, sorted by type; empty types are not counted.
    using Counts = std::map<QString, qint64>;

    static Counts countFromEntries(const QList<ChangelogEntry>& entries);
    // Maps whose "object_type" is missing, empty or not text count nothing.
    static Counts countFromMaps(const QList<Json>& maps);
    // Each id counts under the type `typeById` gives it; ids it does not know count nothing.
    static Counts countFromIds(const QStringList& ids, const std::map<QString, QString>& typeById);
    static Counts merge(const QList<Counts>& counts);
    static Json toJson(const Counts& counts);

    // "c<number of ids>:<first id>:<last id>" over the non-empty ids; nothing when there is none.
    static std::optional<QString> correlationIdFromEntries(const QList<ChangelogEntry>& entries);
    static std::optional<QString> correlationIdFromMaps(const QList<Json>& maps);
    static std::optional<QString> correlationIdFromIds(const QStringList& ids);
};

} // namespace tovrin
