/*
 * Flattens a user model into a field map for change records. Both times are converted to UTC
 * before they become ISO-8601 text, so the zone a time was held in does not show.
 */
#include "features/user/data/mappers/user_mapper.h"

namespace tovrin {

FieldMap UserMapper::userToMap(const UserModel& model) const {
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("name"), model.name()},
        {QStringLiteral("nickname"), model.nickname()},
        {QStringLiteral("email"), model.email()},
        {QStringLiteral("created_at"), model.createdAt().toUtc().toIso8601String()},
        {QStringLiteral("updated_at"), model.updatedAt().toUtc().toIso8601String()},
    };
}

} // namespace tovrin
