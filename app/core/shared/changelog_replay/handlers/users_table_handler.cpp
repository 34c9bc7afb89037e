/*
 * Replays changes to user rows while shielding the row of this device's owner. refusal judges a
 * whole entry and gives a reason to reject it, while performFieldUpdate and performDelete hold
 * their own owner checks. These checks go through isOwner, which asks the owner storage each time.
 * Other rows are inserted and updated through the same conversions and field list as in the
 * sibling handlers.
 */
#include "core/shared/changelog_replay/handlers/users_table_handler.h"

#include "core/shared/changelog_replay/handlers/replay_values.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

TaggedLogger& usersLog() {
    // Created on first use; the static pointer keeps the logger alive, so the returned reference
    // stays valid.
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("UsersTableHandler"));
    return *logger;
}

} // namespace

const std::vector<ReplayFieldWriter<UsersTableHandler::Record>>& UsersTableHandler::writers() {
    using W = ReplayFieldWriter<Record>;
    static const std::vector<W> list = {
        W::text("name", &Record::name),
        W::text("nickname", &Record::nickname),
        W::text("email", &Record::email),
    };
    return list;
}

UsersTableHandler::UsersTableHandler(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                     std::shared_ptr<const WallClock> clock)
    : BaseTableHandler(database, Record::tableInfo(), fieldNames(writers())),
      m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_clock(std::move(clock)) {}

// Neither the project nor the author is used: a user row is identified by objectId alone.
std::optional<ReplayInsertRecord> UsersTableHandler::toCompanion(const ReplayFields& fields, const QString& objectId,
                                                                 const QString&, const QString&) {
    const db::UsersCompanion record =
        db::UsersCompanion::insert(objectId, ReplayValues::text(ReplayValues::field(fields, QStringLiteral("name"))),
                                   ReplayValues::text(ReplayValues::field(fields, QStringLiteral("nickname"))),
                                   ReplayValues::text(ReplayValues::field(fields, QStringLiteral("email"))),
                                   ReplayValues::insertTime(fields, QStringLiteral("createdAt"), *m_clock),
                                   ReplayValues::insertTime(fields, QStringLiteral("updatedAt"), *m_clock));
    return ReplayInsertRecord::of(record);
}

bool UsersTableHandler::performFieldUpdate(const QString& id, const QString& field,
                                           const std::optional<QString>& value) {
    // Only these two fields are held back here; a name, nickname or email for the owner row goes
    // on to writeField.
    if (isOwner(id) && (field == QLatin1String("id") || field == QLatin1String("createdAt"))) {
        Json data = Json::object();
        data["ownerUserId"] = id;
        data["field"] = field;
        usersLog().w(QStringLiteral("Ignored replay update on owner-row immutable field"), data);
        // True means handled. False would tell the caller that the field is unknown.
        return true;
    }
    return writeField(writers(), id, field, value, m_clock.get());
}

bool UsersTableHandler::performDelete(const QString& id) {
    if (isOwner(id)) {
        Json data = Json::object();
        data["ownerUserId"] = id;
        usersLog().w(QStringLiteral("Ignored replay delete on owner-row"), data);
        // Reports success although the row is kept, so the ignored delete does not look like a
        // failure.
        return true;
    }
    database().deleteWhere(database().users(), db::Where::eq(kIdColumn, id));
    return true;
}

// Returns none when the entry may be applied. With owner U1, an entry for U1 gives "owner row"
// whoever wrote it, one for U2 written by U3 gives "authored by another user", and one for U2
// written by U2 passes.
std::optional<QString> UsersTableHandler::refusal(const ChangelogEntry& entry) {
    if (isOwner(entry.objectId)) {
        return QStringLiteral("owner row");
    }
    // A user row may be changed only by the user it describes.
    if (entry.userId != entry.objectId) {
        return QStringLiteral("authored by another user");
    }
    return std::nullopt;
}

bool UsersTableHandler::isOwner(const QString& id) const {
    // Read afresh every time: the owner may be set after the registry was built.
    const std::optional<QString> owner = m_ownerUserIdStorage ? m_ownerUserIdStorage->getOwnerUserId() : std::nullopt;
    // Without a storage, or with no id or an empty id stored, no row counts as the owner's and the
    // owner checks let everything through.
    return owner && !owner->isEmpty() && *owner == id;
}

} // namespace tovrin
