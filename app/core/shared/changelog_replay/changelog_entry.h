#pragma once

#include "core/shared/changelog/changelog_action_type.h"
#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

namespace db {
struct Changelog;
struct ChangelogsCompanion;
} // namespace db

// One change record in the form replay takes.
struct ChangelogEntry {
    QString id;
    QString projectId;
    QString userId;
    QString originDeviceId;
    ChangelogActionType actionType = ChangelogActionType::add;
    QString objectType;
    QString objectId;
    qint64 localIndex = 0;
    QString fieldName;
    std::optional<QString> beforeValue;
    std::optional<QString> afterValue;
    QString hash;
    DateTime createdAt; // UTC
    std::optional<DateTime> receivedAt;

    // "<origin device>:<local index left-padded with 0 to 10 digits>"; longer numbers are not cut.
    QString sortKey() const {
        return originDeviceId + QLatin1Char(':') + QStringLiteral("%1").arg(localIndex, 10, 10, QLatin1Char('0'));
    }

    QString toString() const {
        return QStringLiteral("ChangelogEntry(id: ") + id + QStringLiteral(", action: ") +
               changelogActionText(actionType) + QStringLiteral(", object: ") + objectType + QLatin1Char('/') +
               objectId + QStringLiteral(", field: ") + fieldName + QLatin1Char(')');
    }

    bool operator==(const ChangelogEntry&) const = default;

    // A stored change record as replay takes it (its time in UTC).
    static ChangelogEntry fromRow(const db::Changelog& row);
    // The row that stores this record as it came (its received time only when it has one).
    db::ChangelogsCompanion toRow() const;
};

} // namespace tovrin
